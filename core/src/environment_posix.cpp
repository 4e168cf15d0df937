// Environment variables on POSIX systems.
#include <cstdlib>

#include "environment.hpp"

namespace orvane {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace orvane
