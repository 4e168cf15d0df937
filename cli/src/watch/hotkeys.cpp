#include "watch/hotkeys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "numbers.hpp"
#include "watch/figures.hpp"

namespace orvane::watch {
namespace {

using screen::Key;
using screen::KeyCode;

struct OwnKey {
  Key key;
  std::string_view name;        // as the messages and the key list write it
  std::optional<ViewKey> does;  // nothing: kept for the runtime (Esc, Ctrl+C)
  std::string_view what;
};

constexpr Key ctrl(char32_t c) {
  Key key = Key::character(c);
  key.ctrl = true;
  return key;
}

// The keys no binding may take.
constexpr std::array kOwnKeys = {
    OwnKey{Key::named(KeyCode::Up), "Up", ViewKey::Up, "select the row above"},
    OwnKey{Key::named(KeyCode::Down), "Down", ViewKey::Down, "select the row below"},
    OwnKey{Key::character(U'k'), "k", ViewKey::Up, "select the row above"},
    OwnKey{Key::character(U'j'), "j", ViewKey::Down, "select the row below"},
    OwnKey{Key::character(U'?'), "?", ViewKey::Help, "show or hide the key list"},
    OwnKey{Key::character(U'q'), "q", ViewKey::Quit, "quit"},
    OwnKey{Key::character(U'a'), "a", ViewKey::Arm, "arm or disarm the hotkeys"},
    OwnKey{Key::character(U'c'), "c", ViewKey::CancelOrder, "cancel the selected order"},
    OwnKey{Key::named(KeyCode::Escape), "Esc", std::nullopt, "close the key list, decline"},
    OwnKey{ctrl(U'c'), "Ctrl+C", std::nullopt, "end the view"},
};
// The one a binding may take.
constexpr Key kCancelSymbolKey = Key::character(U'C');

constexpr std::string_view kActionNames[] = {"limit_buy", "limit_sell", "close_half", "close_position"};

std::optional<HotkeyAction> action_named(std::string_view name) {
  if (name == "limit_buy") return HotkeyAction::LimitBuy;
  if (name == "limit_sell") return HotkeyAction::LimitSell;
  if (name == "close_half") return HotkeyAction::CloseHalf;
  if (name == "close_position") return HotkeyAction::ClosePosition;
  return std::nullopt;
}

bool is_limit(HotkeyAction action) { return action == HotkeyAction::LimitBuy || action == HotkeyAction::LimitSell; }

// Why `binding` (whose key is `key`) cannot be taken, given the bindings taken before it.
std::optional<std::string> binding_mistake(const HotkeyBinding& binding, const Key& key,
                                           const std::vector<Hotkey>& taken) {
  const std::optional<HotkeyAction> action = action_named(binding.action);
  if (!action) {
    return fmt::format("Unknown action '{}' ({}, {}, {} or {})", binding.action, kActionNames[0], kActionNames[1],
                       kActionNames[2], kActionNames[3]);
  }
  if (is_limit(*action)) {
    if (!binding.quantity || !std::isfinite(*binding.quantity) || !(*binding.quantity > 0)) {
      return fmt::format("{} needs a quantity above 0", binding.action);
    }
    if (binding.price_offset && !std::isfinite(*binding.price_offset)) {
      return fmt::format("{} needs a finite price_offset", binding.action);
    }
  } else if (binding.quantity || binding.price_offset) {
    return fmt::format("{} takes no quantity or price_offset", binding.action);
  }
  for (const OwnKey& own : kOwnKeys) {
    if (own.key == key) return fmt::format("{} is the view's own key ({})", own.name, own.what);
  }
  for (const Hotkey& earlier : taken) {
    if (earlier.key == key) return fmt::format("{} is bound already ({})", earlier.name, action_text(earlier));
  }
  return std::nullopt;
}

std::string offset_words(std::string_view touch, double offset, bool add) {
  if (offset == 0) return fmt::format("at the {}", touch);
  const bool plus = add == (offset > 0);
  return fmt::format("at the {} {} {}", touch, plus ? '+' : '-', shortest_decimal(std::abs(offset)));
}

// What the working orders of `side` in `symbol` still close: their quantity less what filled.
double working_quantity(const WatchModel& model, std::string_view symbol, std::string_view side) {
  double total = 0;
  for (const OrderRow& order : model.orders) {
    if (order.symbol == symbol && order.side == side && order.working()) {
      total += std::max(0.0, order.quantity - order.filled);
    }
  }
  return total;
}

std::string connection_words(Connection connection) {
  switch (connection) {
    case Connection::Connected:
      break;
    case Connection::SessionEnded:
      return "session ended";
    case Connection::LoggingIn:
      return "logging in again";
    case Connection::Stopped:
      return "stopped";
  }
  return "connected";
}

}  // namespace

KeyMap key_map(std::span<const HotkeyBinding> bindings) {
  KeyMap map;
  for (const HotkeyBinding& binding : bindings) {
    if (binding.key.empty()) continue;
    const auto ignored = [&](std::string_view why) {
      map.problems.push_back(fmt::format("Hotkey '{}' ignored: {}", binding.key, why));
    };
    const std::expected<Key, std::string> key = screen::parse_key_name(binding.key);
    if (!key) {
      ignored(key.error());
      continue;
    }
    if (auto mistake = binding_mistake(binding, *key, map.hotkeys)) {
      ignored(*mistake);
      continue;
    }
    Hotkey hotkey{*key, binding.key, *action_named(binding.action)};
    if (is_limit(hotkey.action)) {
      hotkey.quantity = *binding.quantity;
      hotkey.price_offset = binding.price_offset.value_or(0);
    }
    map.hotkeys.push_back(std::move(hotkey));
  }
  return map;
}

KeyPress key_press(const KeyMap& keys, const Key& key) {
  for (const OwnKey& own : kOwnKeys) {
    if (own.key == key) return {own.does, nullptr};
  }
  for (const Hotkey& hotkey : keys.hotkeys) {
    if (hotkey.key == key) return {std::nullopt, &hotkey};
  }
  if (key == kCancelSymbolKey) return {ViewKey::CancelSymbol, nullptr};
  return {};
}

std::string action_text(const Hotkey& hotkey) {
  switch (hotkey.action) {
    case HotkeyAction::LimitBuy:
      return fmt::format("limit buy {} {}", quantity_text(hotkey.quantity),
                         offset_words("ask", hotkey.price_offset, true));
    case HotkeyAction::LimitSell:
      return fmt::format("limit sell {} {}", quantity_text(hotkey.quantity),
                         offset_words("bid", hotkey.price_offset, false));
    case HotkeyAction::CloseHalf:
      return "close half";
    case HotkeyAction::ClosePosition:
      return "close the position";
  }
  return "";
}

std::vector<HelpLine> help_lines(const KeyMap& keys) {
  std::vector<HelpLine> lines = {
      {"Up/Down j/k", "select a position or an order"},
      {"?", "show or hide this list"},
      {"q", "quit"},
      {"a", "arm or disarm the hotkeys"},
      {"c", "cancel the selected order"},
  };
  if (!key_press(keys, kCancelSymbolKey).hotkey) lines.push_back({"C", "cancel every order of the symbol"});
  for (const Hotkey& hotkey : keys.hotkeys) lines.push_back({hotkey.name, action_text(hotkey)});
  return lines;
}

std::optional<std::string> connection_refusal(const WatchModel& model) {
  if (model.header.connection == Connection::Connected) return std::nullopt;
  return fmt::format("Not connected ({}): not sent", connection_words(model.header.connection));
}

std::expected<HotkeyOrder, std::string> hotkey_order(const Hotkey& hotkey, const WatchModel& model, TimePoint now) {
  const auto refused = [](std::string text) { return std::unexpected(std::move(text)); };
  if (!model.status.armed) return refused("Hotkeys are off: press a to arm them");
  if (auto down = connection_refusal(model)) {
    return refused(*down);
  }
  const std::string* selected = model.selected_symbol();
  if (selected == nullptr) return refused("Select a position or an order first");
  const std::string& symbol = *selected;

  const PositionRow* position = model.position_of(symbol);
  const bool close = !is_limit(hotkey.action);
  if (close && position == nullptr) return refused(fmt::format("No position in {} to close", symbol));

  const bool buy = close ? position->quantity < 0 : hotkey.action == HotkeyAction::LimitBuy;
  const std::string side = buy ? "BUY" : "SELL";
  const SymbolInfo* info = model.symbol_info(symbol);
  if (info == nullptr || !fresh(info->quote, now))
    return refused(fmt::format("No fresh quote for {}: not sent", symbol));
  const std::optional<double> touch = buy ? info->quote.ask : info->quote.bid;
  if (!touch) return refused(fmt::format("No {} for {}: not sent", buy ? "ask" : "bid", symbol));

  double quantity = hotkey.quantity;
  if (close) {
    const double held = std::abs(position->quantity);
    const double increment =
        info->quantity_increment && *info->quantity_increment > 0 ? *info->quantity_increment : 1.0;
    quantity = held;
    if (hotkey.action == HotkeyAction::CloseHalf) {
      quantity = floor_to_increment(held / 2, increment);
      if (quantity <= 0) {
        return refused(fmt::format("Half of the {} position ({}) is less than one quantity increment ({}): not sent",
                                   symbol, quantity_text(held), quantity_text(increment)));
      }
    }
    // What is not closed yet by working orders; a remainder off the increment is not sent.
    const double open = held - working_quantity(model, symbol, side);
    quantity = std::min(quantity, floor_to_increment(std::max(0.0, open), increment));
    if (quantity <= 0)
      return refused(fmt::format("Working orders close the whole {} position already: not sent", symbol));
  }

  const double offset = close ? 0.0 : hotkey.price_offset;
  // On the instrument's price increment where it has one (an offset off the increment would
  // make an order the broker refuses), else through eight decimals, so that 189.27 + 0.05 is
  // 189.32 and not 189.32000000000002.
  const double raw = buy ? *touch + offset : *touch - offset;
  const double price =
      info->price_increment ? round_to_increment(raw, *info->price_increment) : std::round(raw * 1e8) / 1e8;
  const std::string price_words = price_text(price, info->price_increment);
  if (price <= 0) return refused(fmt::format("The limit price for {} would be {}: not sent", symbol, price_words));

  HotkeyOrder out;
  out.order.symbol = symbol;
  out.order.side = side;
  out.order.order_type = "LIMIT";
  out.order.quantity = quantity;
  out.order.limit_price = price;
  out.order.time_in_force = "DAY";
  const std::string touch_words =
      offset == 0 ? fmt::format("the {}", buy ? "ask" : "bid")
                  : fmt::format("the {} {} {} {}", buy ? "ask" : "bid", price_text(*touch, info->price_increment),
                                (buy == (offset > 0)) ? '+' : '-', shortest_decimal(std::abs(offset)));
  const std::string_view prefix = hotkey.action == HotkeyAction::CloseHalf       ? "close half: "
                                  : hotkey.action == HotkeyAction::ClosePosition ? "close the position: "
                                                                                 : "";
  out.what = fmt::format("{}limit {} {} {} at {} ({})", prefix, side, quantity_text(quantity), symbol, price_words,
                         touch_words);
  return out;
}

}  // namespace orvane::watch
