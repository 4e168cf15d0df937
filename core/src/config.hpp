#pragma once
// config.toml: location, keys, defaults, loading with the credential migration, saving.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "error.hpp"

namespace orvane {

struct BrokerConfig {
  BrokerKind broker_type = BrokerKind::Dxtrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  // Only present between parsing and the credential migration; a loaded Config never holds them.
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;
  bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;
  bool operator==(const TuiConfig&) const = default;
};

// The per-user agent that keeps the session between commands. Without an [agent] table it
// is off, so a configuration written before it existed runs every command as before.
struct AgentConfig {
  bool enabled = false;
  // An agent that has served no command for this long ends.
  std::chrono::seconds idle_timeout = std::chrono::minutes(15);
  bool operator==(const AgentConfig&) const = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;
  bool operator==(const HotkeyBinding&) const = default;
};

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys;
  std::optional<std::string> theme;
  AgentConfig agent;
  bool operator==(const Config&) const = default;
};

// The six bindings used when the file has no `hotkeys` key.
std::vector<HotkeyBinding> default_hotkeys();

// "{APPDATA}/orvane/config.toml". Elsewhere than Windows, without APPDATA (or with an empty
// one): "$XDG_CONFIG_HOME/orvane/config.toml" when that is an absolute path, else
// "~/.config/orvane/config.toml". Config errors: "Cannot determine APPDATA directory" when
// APPDATA is unset on Windows or not valid Unicode; elsewhere "Cannot determine the
// configuration directory: ..." when no home directory is known either.
Result<std::string> default_config_path();

// Loads the file at `path` (or the default location) and applies defaults. Likely
// misspelt keys are pointed out on standard error (see parse_config_text). Plain-text
// credentials found in the file are moved into the credential store and the file is
// rewritten without them; that step never fails the load. The returned Config holds no
// credentials. Errors (configuration kind):
//   "Config file not found: {path}. Copy config.example.toml to {path}"
//   "Failed to read {path}: {reason}"   (unreadable, a directory, not UTF-8)
//   "Failed to parse {path}: {reason}"  (reason names the offending key or position)
Result<Config> load_config(const std::optional<std::string>& path);

// The file as load_config reads it, with the same errors, but nothing written: `config` still
// holds credentials found in the file, `warnings` the misspelt keys (written to standard error,
// as load_config writes them, only when the file then fails to parse).
struct ConfigFile {
  std::string path;
  std::string text;
  Config config;
  std::vector<std::string> warnings;
};
Result<ConfigFile> read_config(const std::optional<std::string>& path);

// Writes `config` as TOML (never the credentials) to `path`, or to the default location
// when `path` is absent or empty, creating parent directories. The file is replaced
// atomically (temporary file in the same directory, then rename) and is readable and
// writable by its owner only. Errors are of the configuration kind.
Status save_config(const Config& config, const std::optional<std::string>& path);

// Pure part of loading: TOML text to Config (credentials still inside), or a configuration
// error whose text follows "Failed to parse {path}: ". Unknown keys are ignored; with `warnings`, each
// unknown key that is at most two edits (case aside) from a key its table knows adds a line
// there, also when the text then fails to load:
//   "config: unknown key 'broker-type' in [broker]; did you mean 'broker_type'?"
Result<Config> parse_config_text(std::string_view text, std::vector<std::string>* warnings = nullptr);

// A key the configuration does not know: where it stands ("in [broker]", "at the top level")
// and, when it is at most two edits (case aside) from a key its table knows, that key.
struct UnknownKey {
  std::string name;
  std::string where;
  std::optional<std::string> meant;
  bool operator==(const UnknownKey&) const = default;
};
// Every key of the TOML text the configuration does not know, in the document's order; or the
// parse error, as parse_config_text words it.
Result<std::vector<UnknownKey>> unknown_config_keys(std::string_view text);
// "unknown key 'acount' at the top level; did you mean 'account'?", or without the question
// when no known key is near.
std::string unknown_key_text(const UnknownKey& key);

// Pure part of saving: the TOML text of `config` without credentials, or a configuration
// error saying why it cannot be written (a refresh_ms beyond what TOML integers hold).
Result<std::string> config_to_toml(const Config& config);

// An idle timeout as the configuration writes it: a number of seconds (a TOML integer, or
// digits in a string), or digits followed by "s", "m" or "h" ("90s", "15m", "2h"), at least
// one second and at most a year. Nothing when the text is none of these.
std::optional<std::chrono::seconds> parse_idle_timeout(std::string_view text);
// The shortest of those forms for `timeout`: "15m", "2h", "90s".
std::string idle_timeout_text(std::chrono::seconds timeout);

// `text` as a TOML basic string, double quotes included: quotes, backslashes and control
// characters escaped, everything else as it is. The one quoting of every TOML text the
// program writes.
std::string toml_basic_string(std::string_view text);

}  // namespace orvane
