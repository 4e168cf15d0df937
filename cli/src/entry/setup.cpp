#include "entry/setup.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "config.hpp"
#include "credentials.hpp"
#include "files.hpp"
#include "private_file.hpp"
#include "terminal_input.hpp"

namespace orvane::cli {

namespace {

std::string store_failure(std::string_view what, const CredentialError& error) {
  return fmt::format("{}: {} \u2014 {}\n", what, error.display(), credential_hint(error.kind));
}

// How messages name an entry.
std::string_view entry_words(std::string_view entry) { return entry == "username" ? "user name" : "password"; }

// The user name: --username, else typed after a prompt (or the first line of the input).
std::optional<std::string> user_name(const command::Login& args, Output& output) {
  if (args.username) return args.username;
  if (args.password_stdin) return std::nullopt;  // the input holds the password alone
  if (console::stdin_is_terminal()) output.err("User name: ");
  return console::read_input_line(false);
}

}  // namespace

int run_login(const command::Login& args, HandlerContext& ctx, CredentialBackend& backend) {
  Output& output = ctx.output;
  if (args.password_stdin && !args.username) {
    output.err("--password-stdin needs the user name in --username.\n");
    return 1;
  }
  const std::optional<std::string> username = user_name(args, output);
  if (!username || username->empty()) {
    output.err("The user name is empty; nothing was stored.\n");
    return 1;
  }
  if (!args.password_stdin && console::stdin_is_terminal()) output.err("Password: ");
  const std::optional<std::string> password = console::read_input_line(!args.password_stdin);
  if (!password) {
    output.err(args.password_stdin ? "No password on standard input; nothing was stored.\n"
                                   : "The password is empty; nothing was stored.\n");
    return 1;
  }
  if (password->empty()) {
    output.err("The password is empty; nothing was stored.\n");
    return 1;
  }
  // Both or neither: should the second write fail, the store gets its earlier pair back.
  if (auto stored = store_credential_pair(Credentials{*username, *password}, backend); !stored) {
    const PairStoreFailure& failure = stored.error();
    if (failure.reading) {
      output.err(store_failure("Failed to store the user name and password", failure.error));
      output.err("Nothing was stored.\n");
      return 1;
    }
    output.err(store_failure(fmt::format("Failed to store the {}", entry_words(failure.entry)), failure.error));
    if (failure.restore_failure) {
      output.err(fmt::format(
          "The earlier {} could not be put back: {}; run `orvane-cli logout`, then `orvane-cli login` again.\n",
          entry_words(failure.restore_failure->first), failure.restore_failure->second.display()));
    } else {
      output.err("Nothing was stored; the credential store holds what it held before.\n");
    }
    return 1;
  }
  output.out(fmt::format("Stored the user name and password in {}.\n", credential_store_name()));
  return 0;
}

int run_logout(HandlerContext& ctx, CredentialBackend& backend) {
  Output& output = ctx.output;
  bool removed_any = false;
  for (const char* entry : {"username", "password"}) {
    auto removed = backend.remove(entry);
    if (!removed) {
      output.err(store_failure(fmt::format("Failed to remove the {}", entry_words(entry)), removed.error()));
      return 1;
    }
    removed_any = removed_any || *removed;
  }
  output.out(removed_any ? fmt::format("Removed the user name and password from {}.\n", credential_store_name())
                         : fmt::format("No user name or password was stored in {}.\n", credential_store_name()));
  return 0;
}

std::string starting_configuration(const std::string& broker, const std::optional<std::string>& base_url) {
  std::string text =
      "# orvane-cli configuration, written by `orvane-cli config init`.\n"
      "# The user name and password belong in the credential store: `orvane-cli login`.\n"
      "\n"
      "[broker]\n"
      "# \"dxtrade\" or \"ibkr\".\n";
  text += fmt::format("broker_type = {}\n", toml_basic_string(broker));
  text += "# The DXtrade platform's address, scheme included. Required for both broker types.\n";
  text += fmt::format("base_url = {}\n", toml_basic_string(base_url.value_or("https://trade.example-broker.com")));
  text +=
      "# TWS / IB Gateway address (host:port) and TWS API client id; IBKR only.\n"
      "# gateway_address = \"127.0.0.1:4002\"\n"
      "# client_id = 2001\n"
      "\n"
      "[account]\n"
      "# The account to work on, in quotes; without it, the platform's current account.\n"
      "# id = \"1234567\"\n"
      "# Live (non-paper) accounts are refused unless this is true.\n"
      "allow_live = false\n"
      "\n"
      "[agent]\n"
      "# A per-user agent keeps the session between commands, so that later commands are\n"
      "# answered at once instead of logging in again; `orvane-cli agent stop` ends it, and\n"
      "# --no-agent runs one command without it. false (or no [agent] table) turns it off.\n"
      "enabled = true\n"
      "# An agent that has served no command for this long ends: seconds, \"15m\" or \"2h\".\n"
      "idle_timeout = \"15m\"\n";
  return text;
}

int run_config_init(const command::ConfigInit& args, const std::optional<std::string>& config_path,
                    HandlerContext& ctx) {
  Output& output = ctx.output;
  if (args.base_url && !args.base_url->starts_with("https://") && !args.base_url->starts_with("http://")) {
    output.err(fmt::format("The base URL must start with https:// or http://: {}\n", *args.base_url));
    return 1;
  }
  Result<std::string> path = config_path ? Result<std::string>(*config_path) : default_config_path();
  if (!path) {
    output.err(fmt::format("Error: {}\n", path.error().display()));
    return 1;
  }
  const std::filesystem::path target = files::to_path(*path);
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) {
    output.err(fmt::format("Cannot create the folder of {}: {}\n", *path, ec.message()));
    return 1;
  }
  const std::string text = starting_configuration(args.broker.value_or("dxtrade"), args.base_url);
  if (auto created = create_private_file(target, text); !created) {
    output.err(created.error().exists ? fmt::format("{} already exists; it was left as it is.\n", *path)
                                      : fmt::format("Cannot write {}: {}\n", *path, created.error().reason));
    return 1;
  }
  output.out(fmt::format("Wrote {}\n", *path));
  if (!args.base_url) output.err("Set base_url in it to your platform's address before connecting.\n");
  return 0;
}

int run_config_path(const std::optional<std::string>& config_path, HandlerContext& ctx) {
  if (config_path) {
    ctx.output.out(*config_path + "\n");
    return 0;
  }
  auto path = default_config_path();
  if (!path) {
    ctx.output.err(fmt::format("Error: {}\n", path.error().display()));
    return 1;
  }
  ctx.output.out(*path + "\n");
  return 0;
}

}  // namespace orvane::cli
