// Writing Config as TOML. Written by hand so that floats keep their shortest form and text
// stays readable UTF-8; the result always reads back into the same Config.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "config.hpp"
#include "numbers.hpp"

namespace orvane {

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{:04X}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

std::string toml_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return float_form(value);
}

}  // namespace

Result<std::string> config_to_toml(const Config& config) {
  if (config.tui.refresh_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(CoreError::config(
        fmt::format("tui.refresh_ms {} is larger than a TOML integer can hold", config.tui.refresh_ms)));
  }
  std::string out;
  // Plain top-level keys must come before the first table.
  if (config.theme) out += fmt::format("theme = {}\n", toml_basic_string(*config.theme));
  if (config.hotkeys.empty()) out += "hotkeys = []\n";
  if (!out.empty()) out += '\n';

  const BrokerConfig& broker = config.broker;
  out += "[broker]\n";
  out += fmt::format("broker_type = {}\n", toml_basic_string(broker_kind_name(broker.broker_type)));
  out += fmt::format("base_url = {}\n", toml_basic_string(broker.base_url));
  if (broker.gateway_address) out += fmt::format("gateway_address = {}\n", toml_basic_string(*broker.gateway_address));
  if (broker.client_id) out += fmt::format("client_id = {}\n", *broker.client_id);

  out += "\n[account]\n";
  if (config.account.id) out += fmt::format("id = {}\n", toml_basic_string(*config.account.id));
  out += fmt::format("allow_live = {}\n", config.account.allow_live);

  out += "\n[tui]\n";
  out += fmt::format("refresh_ms = {}\n", config.tui.refresh_ms);
  if (config.tui.debug_log) out += fmt::format("debug_log = {}\n", toml_basic_string(*config.tui.debug_log));

  // Written only where it says more than its absence would.
  if (config.agent != AgentConfig{}) {
    out += "\n[agent]\n";
    out += fmt::format("enabled = {}\n", config.agent.enabled);
    out += fmt::format("idle_timeout = {}\n", toml_basic_string(idle_timeout_text(config.agent.idle_timeout)));
  }

  for (const HotkeyBinding& binding : config.hotkeys) {
    out += "\n[[hotkeys]]\n";
    out += fmt::format("key = {}\n", toml_basic_string(binding.key));
    out += fmt::format("action = {}\n", toml_basic_string(binding.action));
    if (binding.quantity) out += fmt::format("quantity = {}\n", toml_float(*binding.quantity));
    if (binding.price_offset) out += fmt::format("price_offset = {}\n", toml_float(*binding.price_offset));
  }
  return out;
}

}  // namespace orvane
