#include "config.hpp"

namespace orvane {

std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},  {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},           {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt}, {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<std::string> default_config_path() { return fail(CoreError::config("Cannot determine APPDATA directory")); }

Result<Config> load_config(const std::optional<std::string>&) {
  return fail(CoreError::config("configuration loading is not available in this build"));
}

Status save_config(const Config&, const std::optional<std::string>&) {
  return fail(CoreError::config("configuration saving is not available in this build"));
}

std::expected<Config, std::string> parse_config_text(std::string_view) {
  return std::unexpected(std::string("configuration parsing is not available in this build"));
}

std::string config_to_toml(const Config&) { return {}; }

}  // namespace orvane
