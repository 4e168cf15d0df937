#include "config_migration.hpp"

#include <optional>
#include <utility>

#include "credentials.hpp"

namespace orvane {

void migrate_credentials(Config& config, const std::string& path) {
  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  if (username && password && !username->empty() && !password->empty()) {
    if (store_credential("username", *username) && store_credential("password", *password)) {
      (void)save_config(config, path);
    }
  }
}

}  // namespace orvane
