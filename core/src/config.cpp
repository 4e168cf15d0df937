#include "config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "numbers.hpp"
#include "spelling.hpp"
#include "toml.hpp"

namespace orvane {

namespace {

// ---------------------------------------------------------------------------------------------
// Reading the TOML document into Config. Every error names the dotted key and, where the
// document has one, the position of the offending value.

using ParseResult = Status;

std::unexpected<CoreError> config_error(std::string text) { return fail(CoreError::config(std::move(text))); }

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

std::unexpected<CoreError> wrong_type(std::string_view key, std::string_view expected, const toml::node& node,
                                      std::string_view advice = {}) {
  return config_error(
      fmt::format("{}: expected {}, found {}{}{}", key, expected, type_phrase(node.type()), advice, position(node)));
}

std::unexpected<CoreError> missing(std::string_view key, const toml::node& parent) {
  return config_error(fmt::format("missing key {}{}", key, position(parent)));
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
Result<const toml::table*> read_table(const toml::table& parent, std::string_view key) {
  const toml::node* node = parent.get(key);
  if (node == nullptr) return nullptr;
  const auto* table = node->as_table();
  if (table == nullptr) return wrong_type(key, "a table", *node);
  return table;
}

ParseResult read_broker(const toml::table& root, BrokerConfig& broker) {
  auto table = read_table(root, "broker");
  if (!table) return std::unexpected(table.error());
  if (*table == nullptr) return fail(CoreError::config("missing table [broker]"));
  const toml::table& t = **table;

  std::optional<std::string> kind_text;
  if (auto r = read_string(t, "broker", "broker_type", kind_text); !r) return r;
  if (kind_text) {
    auto kind = parse_broker_kind(*kind_text);
    if (!kind) {
      return config_error(fmt::format(R"(broker.broker_type: unknown broker type "{}", expected "dxtrade" or "ibkr"{})",
                                      *kind_text, position(*t.get("broker_type"))));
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
      return config_error(fmt::format("broker.client_id: {} does not fit in a 32-bit signed integer{}", *client_id,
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
      return config_error(fmt::format("tui.refresh_ms: {} is negative, expected a non-negative integer{}", *refresh_ms,
                                      position(*refresh_node)));
    }
    tui.refresh_ms = static_cast<std::uint64_t>(*refresh_ms);
  }
  return read_string(t, "tui", "debug_log", tui.debug_log);
}

ParseResult read_agent(const toml::table& root, AgentConfig& agent) {
  auto table = read_table(root, "agent");
  if (!table) return std::unexpected(table.error());
  if (*table == nullptr) return {};
  const toml::table& t = **table;
  if (auto r = read_bool(t, "agent", "enabled", agent.enabled); !r) return r;
  const toml::node* node = t.get("idle_timeout");
  if (node == nullptr) return {};
  std::optional<std::chrono::seconds> timeout;
  if (const auto* text = node->as_string()) {
    timeout = parse_idle_timeout(text->get());
  } else if (const auto* number = node->as_integer()) {
    if (number->get() > 0) timeout = parse_idle_timeout(std::to_string(number->get()));
  } else {
    return wrong_type("agent.idle_timeout", "a string or an integer", *node);
  }
  if (!timeout) {
    return config_error(fmt::format(
        "agent.idle_timeout: expected seconds, \"Nm\" or \"Nh\" (for example \"15m\"), at least 1 second and at "
        "most a year{}",
        position(*node)));
  }
  agent.idle_timeout = *timeout;
  return {};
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

// ---------------------------------------------------------------------------------------------
// Misspelt keys. Unknown keys are ignored, but one that is a small slip away from a key the
// table knows is most likely that key, and ignoring it silently changes the run (a
// misspelt broker_type connects to the default broker).

struct KnownKeys {
  std::string_view table;  // its key in the document
  std::string_view where;  // how the warning names it
  std::vector<std::string_view> keys;
};

// The known key `key` is most likely a slip for: at most two edits away, case aside, and
// fewer edits than the known key has letters (so not every two-letter word is taken for "id").
std::optional<std::string_view> meant_key(std::string_view key, const std::vector<std::string_view>& known) {
  std::optional<std::string_view> best;
  std::size_t best_distance = 3;
  const std::string folded_key = ascii_lower(key);
  for (std::string_view candidate : known) {
    const std::size_t d = edit_distance(folded_key, ascii_lower(candidate));
    if (d < best_distance && d < candidate.size()) {
      best_distance = d;
      best = candidate;
    }
  }
  return best;
}

// A key the configuration does not know and where it stands in the document, so the findings
// come in its order (a table holds its keys sorted).
struct Located {
  toml::source_position at;
  UnknownKey key;
};

void check_keys(const toml::table& table, const KnownKeys& known, std::vector<Located>& found) {
  for (auto&& [key, value] : table) {
    const std::string_view name = key.str();
    if (std::find(known.keys.begin(), known.keys.end(), name) != known.keys.end()) continue;
    UnknownKey unknown{std::string(name), std::string(known.where), std::nullopt};
    if (auto meant = meant_key(name, known.keys)) unknown.meant = std::string(*meant);
    found.push_back({key.source().begin, std::move(unknown)});
  }
}

std::vector<UnknownKey> unknown_keys(const toml::table& root) {
  std::vector<Located> found;
  check_keys(root, {"", "at the top level", {"broker", "account", "tui", "hotkeys", "theme", "agent"}}, found);
  const KnownKeys tables[] = {
      {"broker", "in [broker]", {"broker_type", "base_url", "gateway_address", "client_id", "username", "password"}},
      {"account", "in [account]", {"id", "allow_live"}},
      {"tui", "in [tui]", {"refresh_ms", "debug_log"}},
      {"agent", "in [agent]", {"enabled", "idle_timeout"}},
  };
  for (const KnownKeys& known : tables) {
    if (const toml::table* table = root[known.table].as_table()) check_keys(*table, known, found);
  }
  if (const toml::array* hotkeys = root["hotkeys"].as_array()) {
    const KnownKeys binding{"hotkeys", "in [[hotkeys]]", {"key", "action", "quantity", "price_offset"}};
    for (const toml::node& element : *hotkeys) {
      if (const toml::table* table = element.as_table()) check_keys(*table, binding, found);
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Located& a, const Located& b) {
    return std::pair(a.at.line, a.at.column) < std::pair(b.at.line, b.at.column);
  });
  std::vector<UnknownKey> keys;
  keys.reserve(found.size());
  for (Located& located : found) keys.push_back(std::move(located.key));
  return keys;
}

}  // namespace

std::string unknown_key_text(const UnknownKey& key) {
  if (!key.meant) return fmt::format("unknown key '{}' {}", key.name, key.where);
  return fmt::format("unknown key '{}' {}; did you mean '{}'?", key.name, key.where, *key.meant);
}

Result<std::vector<UnknownKey>> unknown_config_keys(std::string_view text) {
  try {
    return unknown_keys(toml::parse(text));
  } catch (const toml::parse_error& e) {
    return config_error(
        fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line, e.source().begin.column));
  }
}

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

Result<Config> parse_config_text(std::string_view text, std::vector<std::string>* warnings) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return config_error(
        fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line, e.source().begin.column));
  }
  if (warnings != nullptr) {
    for (const UnknownKey& key : unknown_keys(root)) {
      if (key.meant) warnings->push_back("config: " + unknown_key_text(key));
    }
  }
  Config config;
  if (auto r = read_broker(root, config.broker); !r) return std::unexpected(r.error());
  if (auto r = read_account(root, config.account); !r) return std::unexpected(r.error());
  if (auto r = read_tui(root, config.tui); !r) return std::unexpected(r.error());
  if (auto r = read_hotkeys(root, config.hotkeys); !r) return std::unexpected(r.error());
  if (auto r = read_string(root, "", "theme", config.theme); !r) return std::unexpected(r.error());
  if (auto r = read_agent(root, config.agent); !r) return std::unexpected(r.error());
  return config;
}

namespace {
constexpr std::int64_t kMaxIdleSeconds = 366LL * 24 * 3600;
}

std::optional<std::chrono::seconds> parse_idle_timeout(std::string_view text) {
  std::int64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 's':
        text.remove_suffix(1);
        break;
      case 'm':
        unit = 60;
        text.remove_suffix(1);
        break;
      case 'h':
        unit = 3600;
        text.remove_suffix(1);
        break;
      default:
        break;
    }
  }
  // Digits only, few enough that the product cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::int64_t count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
  }
  const std::int64_t seconds = count * unit;
  if (seconds < 1 || seconds > kMaxIdleSeconds) return std::nullopt;
  return std::chrono::seconds(seconds);
}

std::string idle_timeout_text(std::chrono::seconds timeout) {
  const std::int64_t s = timeout.count();
  if (s % 3600 == 0) return fmt::format("{}h", s / 3600);
  if (s % 60 == 0) return fmt::format("{}m", s / 60);
  return fmt::format("{}s", s);
}

}  // namespace orvane
