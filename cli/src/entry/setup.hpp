#pragma once
// The commands that set the program up without connecting: login and logout (the
// credentials in the operating system's store) and config init / config path.

#include <optional>
#include <string>

#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "credentials.hpp"

namespace orvane::cli {

// Each returns the process exit status (0 or 1). `config_path` is --config when given;
// `backend` is the credential store (the operating system's, or a test's).
int run_login(const command::Login& args, HandlerContext& ctx,
              CredentialBackend& backend = system_credential_backend());
int run_logout(HandlerContext& ctx, CredentialBackend& backend = system_credential_backend());
int run_config_init(const command::ConfigInit& args, const std::optional<std::string>& config_path,
                    HandlerContext& ctx);
int run_config_path(const std::optional<std::string>& config_path, HandlerContext& ctx);

// The commented starting configuration that config init writes.
std::string starting_configuration(const std::string& broker, const std::optional<std::string>& base_url);

}  // namespace orvane::cli
