#pragma once
// The machine's time zone, and the time-zone database the date library reads.
// time_zones_posix.cpp and time_zones_windows.cpp hold the platform's part, one of them picked
// by the build.

namespace date {
class time_zone;
}

namespace orvane {

// Points the date library at its time-zone database before the first zone is looked up; safe
// to call more than once, from any thread. POSIX systems: the system's zoneinfo, nothing to do.
// Windows: the IANA data shipped in the "tzdata" folder beside the program, with CLDR's mapping
// from Windows zone names to IANA names for the machine's own zone.
void prepare_time_zones();

// The machine's zone as the C library takes it: the zone TZ names ("Asia/Tokyo" or
// ":Asia/Tokyo"), else the system's setting (/etc/localtime; on Windows the current zone under
// its IANA name), else UTC. Looked up once; never null.
const date::time_zone* machine_zone();

// The same rule for a TZ value given as text (nullptr: TZ unset). Never null.
const date::time_zone* zone_for_tz(const char* tz);

// For a process that runs commands for other processes (the agent), one at a time: the zone
// machine_zone() gives from now on, the one the command's own TZ names.
void set_machine_zone(const date::time_zone* zone);

}  // namespace orvane
