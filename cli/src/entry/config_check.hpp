#pragma once
// config check: what a run would use, read from the configuration without connecting, and
// what would make a run fail or act on a guess.

#include <optional>
#include <string>
#include <vector>

#include "commands/handler_context.hpp"
#include "config.hpp"
#include "credentials.hpp"

namespace orvane::cli {

// Where a run would take the broker credentials from.
struct CredentialFinding {
  enum class Kind {
    Stored,       // both entries are in the credential store
    InFile,       // still in the configuration file: the next run moves them into the store
    Environment,  // ORVANE_USERNAME with ORVANE_PASSWORD_FILE or ORVANE_PASSWORD
    NotNeeded,    // IBKR logs in without them
    Missing,      // `detail`: "user name and password" or "password"
    Unreadable,   // `detail`: why
  };
  Kind kind = Kind::Stored;
  std::string detail;
};

struct ConfigCheckReport {
  std::string report;  // for standard output
  int status = 0;      // 1 when a run would fail or act on a guess
};

// The report of a configuration that parsed: `config` (with `--broker` applied when
// `broker_flag`), the keys it does not know, and where the credentials would come from.
ConfigCheckReport check_configuration(const std::string& path, const Config& config, bool broker_flag,
                                      const std::vector<UnknownKey>& unknown, const CredentialFinding& credentials);

// config check [-c PATH] [-b BROKER]: the exit status.
int run_config_check(const std::optional<std::string>& config_path, const std::optional<std::string>& broker,
                     HandlerContext& ctx, CredentialBackend& backend = system_credential_backend());

}  // namespace orvane::cli
