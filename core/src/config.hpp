#pragma once
// config.toml: location, keys, defaults, loading with the credential migration, saving.

#include <cstdint>
#include <optional>
#include <string>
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
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;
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
};

std::vector<HotkeyBinding> default_hotkeys();

// "{APPDATA}/orvane/config.toml", or the config error "Cannot determine APPDATA directory".
Result<std::string> default_config_path();

// Loads the file at `path` (or the default location), applies defaults, and moves plain-text
// credentials into the credential store. Errors are of the configuration kind.
Result<Config> load_config(const std::optional<std::string>& path);

// Writes `config` as TOML (without credentials) to `path` or the default location,
// creating parent directories; the file is readable and writable by its owner only.
Status save_config(const Config& config, const std::optional<std::string>& path);

// Pure part of loading: TOML text to Config (credentials still inside), or the TOML
// reader's error text. Exposed for tests and fuzzing.
std::expected<Config, std::string> parse_config_text(std::string_view text);
// Pure part of saving.
std::string config_to_toml(const Config& config);

}  // namespace orvane
