#pragma once
// What the front end takes from the operating system at start: its arguments as UTF-8 text,
// and the time-zone database the date library reads (prepare_time_zones, shared with the
// connectors through the core). platform_posix.cpp and platform_windows.cpp hold the calls,
// one of them picked by the build.

#include <string>
#include <vector>

#include "time_zones.hpp"

namespace orvane::cli {

// The command-line arguments after the program name, as UTF-8 text. On Windows they come
// from the UTF-16 command line, so names outside the ANSI code page arrive intact.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace orvane::cli
