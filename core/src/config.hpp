#pragma once
// config.toml: location, keys, defaults, loading with the credential migration, saving.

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
  bool operator==(const Config&) const = default;
};

// The six bindings used when the file has no `hotkeys` key.
std::vector<HotkeyBinding> default_hotkeys();

// "{APPDATA}/orvane/config.toml", or the config error "Cannot determine APPDATA directory"
// when APPDATA is unset or not valid Unicode.
Result<std::string> default_config_path();

// Loads the file at `path` (or the default location) and applies defaults. Plain-text
// credentials found in the file are moved into the credential store and the file is
// rewritten without them; that step never fails the load. The returned Config holds no
// credentials. Errors (configuration kind):
//   "Config file not found: {path}. Copy config.example.toml to {path}"
//   "Failed to read {path}: {reason}"   (unreadable, a directory, not UTF-8)
//   "Failed to parse {path}: {reason}"  (reason names the offending key or position)
Result<Config> load_config(const std::optional<std::string>& path);

// Writes `config` as TOML (never the credentials) to `path`, or to the default location
// when `path` is absent or empty, creating parent directories. The file is replaced
// atomically (temporary file in the same directory, then rename) and is readable and
// writable by its owner only. Errors are of the configuration kind.
Status save_config(const Config& config, const std::optional<std::string>& path);

// Pure part of loading: TOML text to Config (credentials still inside), or the text
// that follows "Failed to parse {path}: ".
std::expected<Config, std::string> parse_config_text(std::string_view text);

// Pure part of saving: the TOML text of `config` without credentials, or why it cannot
// be written (a refresh_ms beyond what TOML integers hold).
std::expected<std::string, std::string> config_to_toml(const Config& config);

}  // namespace orvane
