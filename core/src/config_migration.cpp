#include "config_migration.hpp"

#include <optional>
#include <utility>

#include "credentials.hpp"
#include "diag.hpp"
#include "files.hpp"
#include "private_file.hpp"

namespace orvane {

namespace {

// The file keeps its text but becomes readable by its owner only: it is written anew
// through the same private replacement the rewrite uses. Returns whether that worked.
bool make_private(const std::string& path) {
  const auto target = files::to_path(path);
  auto bytes = files::read_file_bytes(target);
  return bytes && replace_private_file(target, *bytes).has_value();
}

}  // namespace

void migrate_credentials(Config& config, const std::string& path) {
  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  if (!username || !password || username->empty() || password->empty()) return;
  // Both or neither: a store that takes the user name and then refuses the password gets
  // its earlier pair back.
  auto stored = store_credential_pair(Credentials{std::move(*username), std::move(*password)});
  if (stored) {
    (void)save_config(config, path);
    return;
  }
  const bool made_private = make_private(path);
  const CredentialError& error = stored.error().error;
  diag_always("Could not move the user name and password from {} into {}: {} \u2014 {}\n", path,
              credential_store_name(), error.display(), credential_hint(error.kind));
  if (const auto& restore = stored.error().restore_failure) {
    diag_always("The earlier {} in {} could not be put back: {}\n", restore->first, credential_store_name(),
                restore->second.display());
  }
  if (made_private) {
    diag_always("The password is still in {}, which is now readable by you only.\n", path);
  } else {
    diag_always("The password is still in {}; it could not be made readable by you only.\n", path);
  }
}

}  // namespace orvane
