// POSIX systems: the date library reads the system's zoneinfo by itself.
#include "time_zones.hpp"

namespace orvane {

void prepare_time_zones() {}

}  // namespace orvane
