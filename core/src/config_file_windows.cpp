// Where the configuration file lives on Windows.
#include <optional>

#include "config_file.hpp"
#include "environment.hpp"

namespace orvane::config_file {

Result<std::string> config_home() {
  std::optional<std::string> appdata = environment_variable("APPDATA");
  if (!appdata) return fail(CoreError::config("Cannot determine APPDATA directory"));
  return *appdata;
}

}  // namespace orvane::config_file
