// Start-up calls on POSIX systems: arguments are already bytes, and the date library reads
// the system's zoneinfo by itself.
#include "platform.hpp"

namespace orvane::cli {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_time_zones() {}

}  // namespace orvane::cli
