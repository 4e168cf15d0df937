#pragma once
// What the front end takes from the operating system at start: its arguments as UTF-8 text,
// and the time-zone database the date library reads. platform_posix.cpp and
// platform_windows.cpp hold the calls, one of them picked by the build.

#include <string>
#include <vector>

namespace orvane::cli {

// The command-line arguments after the program name, as UTF-8 text. On Windows they come
// from the UTF-16 command line, so names outside the ANSI code page arrive intact.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Points the date library at its time-zone database before the first zone is looked up;
// safe to call more than once. POSIX systems: the system's zoneinfo, nothing to do. Windows:
// the IANA data shipped in the "tzdata" folder beside the program, with the mapping from
// Windows zone names to IANA names for the machine's own zone.
void prepare_time_zones();

}  // namespace orvane::cli
