#include "views/connect_lines.hpp"

#include <fmt/format.h>

namespace orvane::cli {

std::string connecting_line(const Config& config) {
  return fmt::format("Connecting to {} ({})...\n", config.broker.base_url,
                     broker_kind_debug(config.broker.broker_type));
}

std::string connection_failed_lines(const CoreError& error) {
  std::string lines = fmt::format("Connection failed: {}\n", error.display());
  if (error.code() == ErrorCode::no_credentials()) lines += "Run 'orvane-cli login' to store them.\n";
  return lines;
}

}  // namespace orvane::cli
