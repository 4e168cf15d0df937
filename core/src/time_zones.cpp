#include "time_zones.hpp"

#include <date/tz.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace orvane {

namespace {
std::atomic<const date::time_zone*> chosen_zone{nullptr};
}

const date::time_zone* zone_for_tz(const char* tz) {
  prepare_time_zones();
  // The date library's own idea of the current zone reads /etc/localtime only; TZ, when set,
  // is what every other program on the machine follows.
  if (tz && *tz) {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch)
      // Not a zone name (a POSIX rule string, say): use the system's setting.
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

const date::time_zone* machine_zone() {
  if (const date::time_zone* zone = chosen_zone.load()) return zone;
  static const date::time_zone* const own = zone_for_tz(std::getenv("TZ"));
  return own;
}

void set_machine_zone(const date::time_zone* zone) { chosen_zone.store(zone); }

}  // namespace orvane
