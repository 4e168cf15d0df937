#include "config.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "toml.hpp"

namespace orvane {

namespace {

// ---------------------------------------------------------------------------------------------
// Reading the TOML document into Config. Every error names the dotted key and, where the
// document has one, the position of the offending value.

using ParseResult = std::expected<void, std::string>;

std::string position(const toml::node& node) {
  const toml::source_region& source = node.source();
  if (source.begin.line == 0) return {};
  return fmt::format(" (line {}, column {})", source.begin.line, source.begin.column);
}

std::string_view type_phrase(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

std::unexpected<std::string> wrong_type(std::string_view key, std::string_view expected, const toml::node& node,
                                        std::string_view advice = {}) {
  return std::unexpected(
      fmt::format("{}: expected {}, found {}{}{}", key, expected, type_phrase(node.type()), advice, position(node)));
}

std::unexpected<std::string> missing(std::string_view key, const toml::node& parent) {
  return std::unexpected(fmt::format("missing key {}{}", key, position(parent)));
}

std::string join_key(std::string_view table, std::string_view key) {
  return table.empty() ? std::string(key) : fmt::format("{}.{}", table, key);
}

// Readers of one member of `table`: absent keys leave `out` untouched.
ParseResult read_string(const toml::table& table, std::string_view table_key, std::string_view key,
                        std::optional<std::string>& out, std::string_view advice = {}) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* value = node->as_string();
  if (value == nullptr) return wrong_type(join_key(table_key, key), "a string", *node, advice);
  out = value->get();
  return {};
}

ParseResult read_required_string(const toml::table& table, std::string_view table_key, std::string_view key,
                                 std::string& out) {
  std::optional<std::string> value;
  if (auto r = read_string(table, table_key, key, value); !r) return r;
  if (!value) return missing(join_key(table_key, key), table);
  out = std::move(*value);
  return {};
}

ParseResult read_bool(const toml::table& table, std::string_view table_key, std::string_view key, bool& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* value = node->as_boolean();
  if (value == nullptr) return wrong_type(join_key(table_key, key), "a boolean", *node);
  out = value->get();
  return {};
}

ParseResult read_integer(const toml::table& table, std::string_view table_key, std::string_view key,
                         std::optional<std::int64_t>& out, const toml::node*& node_out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* value = node->as_integer();
  if (value == nullptr) return wrong_type(join_key(table_key, key), "an integer", *node);
  out = value->get();
  node_out = node;
  return {};
}

// A float member also accepts an integer, read as a float.
ParseResult read_number(const toml::table& table, std::string_view table_key, std::string_view key,
                        std::optional<double>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  if (const auto* f = node->as_floating_point()) {
    out = f->get();
  } else if (const auto* i = node->as_integer()) {
    out = static_cast<double>(i->get());
  } else {
    return wrong_type(join_key(table_key, key), "a number", *node);
  }
  return {};
}

// The table under `key`, or nullptr when the key is absent.
std::expected<const toml::table*, std::string> read_table(const toml::table& parent, std::string_view key) {
  const toml::node* node = parent.get(key);
  if (node == nullptr) return nullptr;
  const auto* table = node->as_table();
  if (table == nullptr) return wrong_type(key, "a table", *node);
  return table;
}

ParseResult read_broker(const toml::table& root, BrokerConfig& broker) {
  auto table = read_table(root, "broker");
  if (!table) return std::unexpected(table.error());
  if (*table == nullptr) return std::unexpected(std::string("missing table [broker]"));
  const toml::table& t = **table;

  std::optional<std::string> kind_text;
  if (auto r = read_string(t, "broker", "broker_type", kind_text); !r) return r;
  if (kind_text) {
    auto kind = parse_broker_kind(*kind_text);
    if (!kind) {
      return std::unexpected(
          fmt::format(R"(broker.broker_type: unknown broker type "{}", expected "dxtrade" or "ibkr"{})", *kind_text,
                      position(*t.get("broker_type"))));
    }
    broker.broker_type = *kind;
  }
  if (auto r = read_required_string(t, "broker", "base_url", broker.base_url); !r) return r;
  if (auto r = read_string(t, "broker", "gateway_address", broker.gateway_address); !r) return r;

  std::optional<std::int64_t> client_id;
  const toml::node* client_id_node = nullptr;
  if (auto r = read_integer(t, "broker", "client_id", client_id, client_id_node); !r) return r;
  if (client_id) {
    if (*client_id < std::numeric_limits<std::int32_t>::min() ||
        *client_id > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(fmt::format("broker.client_id: {} does not fit in a 32-bit signed integer{}", *client_id,
                                         position(*client_id_node)));
    }
    broker.client_id = static_cast<std::int32_t>(*client_id);
  }
  if (auto r = read_string(t, "broker", "username", broker.username); !r) return r;
  if (auto r = read_string(t, "broker", "password", broker.password); !r) return r;
  return {};
}

ParseResult read_account(const toml::table& root, AccountConfig& account) {
  auto table = read_table(root, "account");
  if (!table) return std::unexpected(table.error());
  if (*table == nullptr) return {};
  const toml::table& t = **table;
  // Account ids are often all digits; a bare number would lose leading zeros, so it must be quoted.
  if (auto r = read_string(t, "account", "id", account.id, "; write the account id in quotes"); !r) return r;
  return read_bool(t, "account", "allow_live", account.allow_live);
}

ParseResult read_tui(const toml::table& root, TuiConfig& tui) {
  auto table = read_table(root, "tui");
  if (!table) return std::unexpected(table.error());
  if (*table == nullptr) return {};
  const toml::table& t = **table;
  std::optional<std::int64_t> refresh_ms;
  const toml::node* refresh_node = nullptr;
  if (auto r = read_integer(t, "tui", "refresh_ms", refresh_ms, refresh_node); !r) return r;
  if (refresh_ms) {
    if (*refresh_ms < 0) {
      return std::unexpected(fmt::format("tui.refresh_ms: {} is negative, expected a non-negative integer{}",
                                         *refresh_ms, position(*refresh_node)));
    }
    tui.refresh_ms = static_cast<std::uint64_t>(*refresh_ms);
  }
  return read_string(t, "tui", "debug_log", tui.debug_log);
}

ParseResult read_hotkeys(const toml::table& root, std::vector<HotkeyBinding>& hotkeys) {
  const toml::node* node = root.get("hotkeys");
  if (node == nullptr) {
    hotkeys = default_hotkeys();
    return {};
  }
  const auto* array = node->as_array();
  if (array == nullptr) return wrong_type("hotkeys", "an array of tables", *node);
  hotkeys.clear();
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    std::string key = fmt::format("hotkeys[{}]", i);
    const auto* t = element.as_table();
    if (t == nullptr) return wrong_type(key, "a table", element);
    HotkeyBinding binding;
    if (auto r = read_required_string(*t, key, "key", binding.key); !r) return r;
    if (auto r = read_required_string(*t, key, "action", binding.action); !r) return r;
    if (auto r = read_number(*t, key, "quantity", binding.quantity); !r) return r;
    if (auto r = read_number(*t, key, "price_offset", binding.price_offset); !r) return r;
    hotkeys.push_back(std::move(binding));
  }
  return {};
}

}  // namespace

std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

std::expected<Config, std::string> parse_config_text(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(
        fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line, e.source().begin.column));
  }
  Config config;
  if (auto r = read_broker(root, config.broker); !r) return std::unexpected(r.error());
  if (auto r = read_account(root, config.account); !r) return std::unexpected(r.error());
  if (auto r = read_tui(root, config.tui); !r) return std::unexpected(r.error());
  if (auto r = read_hotkeys(root, config.hotkeys); !r) return std::unexpected(r.error());
  if (auto r = read_string(root, "", "theme", config.theme); !r) return std::unexpected(r.error());
  return config;
}

}  // namespace orvane
