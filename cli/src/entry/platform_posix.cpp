// Start-up calls on POSIX systems: arguments are already bytes.
#include "entry/platform.hpp"

namespace orvane::cli {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace orvane::cli
