#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cli/support/screen_print.hpp"
#include "watch/hotkeys.hpp"

namespace orvane::watch {
namespace {

using namespace std::chrono_literals;
using screen::Key;
using screen::KeyCode;

const TimePoint kNow = TimePoint{} + 480000h;

Key alt(char32_t c) {
  Key key = Key::character(c);
  key.alt = true;
  return key;
}

TEST(WatchHotkeys, TheDefaultBindings) {
  const KeyMap keys = key_map(default_hotkeys());
  EXPECT_EQ(keys.problems, std::vector<std::string>{});
  std::vector<std::string> shown;
  for (const Hotkey& hotkey : keys.hotkeys) shown.push_back(screen::key_name(hotkey.key) + " " + action_text(hotkey));
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "! limit buy 1 at the ask", "@ limit buy 2 at the ask", "Alt+1 limit sell 1 at the bid - 0.05",
                       "Alt+2 limit sell 2 at the bid - 0.05", "Shift+C close half", "Shift+X close the position"}));
  EXPECT_EQ(help_lines(keys), (std::vector<HelpLine>{
                                  {"Up/Down j/k", "select a position or an order"},
                                  {"?", "show or hide this list"},
                                  {"q", "quit"},
                                  {"a", "arm or disarm the hotkeys"},
                                  {"c", "cancel the selected order"},
                                  // C is Shift+C's: close half.
                                  {"Shift+!", "limit buy 1 at the ask"},
                                  {"Shift+@", "limit buy 2 at the ask"},
                                  {"Alt+1", "limit sell 1 at the bid - 0.05"},
                                  {"Alt+2", "limit sell 2 at the bid - 0.05"},
                                  {"Shift+C", "close half"},
                                  {"Shift+X", "close the position"},
                              }));
}

TEST(WatchHotkeys, WhatAKeyDoes) {
  const KeyMap defaults = key_map(default_hotkeys());
  EXPECT_EQ(key_press(defaults, Key::named(KeyCode::Up)).view, ViewKey::Up);
  EXPECT_EQ(key_press(defaults, Key::character(U'k')).view, ViewKey::Up);
  EXPECT_EQ(key_press(defaults, Key::named(KeyCode::Down)).view, ViewKey::Down);
  EXPECT_EQ(key_press(defaults, Key::character(U'j')).view, ViewKey::Down);
  EXPECT_EQ(key_press(defaults, Key::character(U'?')).view, ViewKey::Help);
  EXPECT_EQ(key_press(defaults, Key::character(U'q')).view, ViewKey::Quit);
  EXPECT_EQ(key_press(defaults, Key::character(U'a')).view, ViewKey::Arm);
  EXPECT_EQ(key_press(defaults, Key::character(U'c')).view, ViewKey::CancelOrder);
  EXPECT_EQ(key_press(defaults, Key::character(U'!')).hotkey, &defaults.hotkeys[0]);
  EXPECT_EQ(key_press(defaults, alt(U'2')).hotkey, &defaults.hotkeys[3]);
  EXPECT_EQ(key_press(defaults, Key::character(U'C')).hotkey, &defaults.hotkeys[4]);
  EXPECT_EQ(key_press(defaults, Key::character(U'C')).view, std::nullopt);
  const KeyPress nothing = key_press(defaults, Key::character(U'z'));
  EXPECT_EQ(nothing.view, std::nullopt);
  EXPECT_EQ(nothing.hotkey, nullptr);
  // Esc and Ctrl+C are the runtime's: no binding and no view key here.
  EXPECT_EQ(key_press(defaults, Key::named(KeyCode::Escape)).view, std::nullopt);
  EXPECT_EQ(key_press(defaults, Key::named(KeyCode::Escape)).hotkey, nullptr);

  // Without a binding on it, C cancels every order of the symbol, and the key list says so.
  const KeyMap none = key_map({});
  EXPECT_EQ(key_press(none, Key::character(U'C')).view, ViewKey::CancelSymbol);
  EXPECT_EQ(help_lines(none).back(), (HelpLine{"C", "cancel every order of the symbol"}));
}

TEST(WatchHotkeys, ConfigurationMistakesAreNamedOnceAndTheBindingIgnored) {
  const std::vector<HotkeyBinding> bindings = {
      {"Hyper+Q", "limit_buy", 1.0, std::nullopt},
      {"", "limit_buy", 1.0, std::nullopt},  // off, without a word
      {"F5", "buy_more", 1.0, std::nullopt},
      {"F6", "limit_sell", std::nullopt, 0.05},
      {"F7", "limit_buy", -1.0, std::nullopt},
      {"F8", "limit_buy", 1.0, std::numeric_limits<double>::infinity()},
      {"F9", "close_half", 10.0, std::nullopt},
      {"q", "limit_buy", 1.0, std::nullopt},
      {"Ctrl+c", "close_position", std::nullopt, std::nullopt},
      {"Down", "limit_buy", 1.0, std::nullopt},
      {"Shift+!", "limit_buy", 3.0, -0.02},
      {"!", "close_position", std::nullopt, std::nullopt},
      {"F10", "limit_sell", 100.0, -0.1},
  };
  const KeyMap keys = key_map(bindings);
  EXPECT_EQ(keys.problems,
            (std::vector<std::string>{
                "Hotkey 'Hyper+Q' ignored: Unknown key name 'Hyper+Q'",
                "Hotkey 'F5' ignored: Unknown action 'buy_more' (limit_buy, limit_sell, close_half or close_position)",
                "Hotkey 'F6' ignored: limit_sell needs a quantity above 0",
                "Hotkey 'F7' ignored: limit_buy needs a quantity above 0",
                "Hotkey 'F8' ignored: limit_buy needs a finite price_offset",
                "Hotkey 'F9' ignored: close_half takes no quantity or price_offset",
                "Hotkey 'q' ignored: q is the view's own key (quit)",
                "Hotkey 'Ctrl+c' ignored: Ctrl+C is the view's own key (end the view)",
                "Hotkey 'Down' ignored: Down is the view's own key (select the row below)",
                "Hotkey '!' ignored: Shift+! is bound already (limit buy 3 at the ask - 0.02)",
            }));
  ASSERT_EQ(keys.hotkeys.size(), 2u);
  EXPECT_EQ(action_text(keys.hotkeys[0]), "limit buy 3 at the ask - 0.02");
  EXPECT_EQ(action_text(keys.hotkeys[1]), "limit sell 100 at the bid + 0.1");
  EXPECT_EQ(help_lines(keys).back(), (HelpLine{"F10", "limit sell 100 at the bid + 0.1"}));
}

// AAPL long 100 (bid 189.25, ask 189.27, quoted 0.4 s ago), TSLA short 50, armed, with the
// AAPL row selected.
WatchModel armed_model() {
  WatchModel m;
  m.header.account_id = "1234567";
  m.positions = {{"AAPL", 100, 185.20, 406.00}, {"TSLA", -50, 250.00, 242.50}, {"MSFT", 1, 400.00, std::nullopt}};
  m.symbols["AAPL"] = {{189.25, 189.27, 189.26, 300, 200, kNow - 400ms}, "ETB", 1, 0.01};
  m.symbols["TSLA"] = {{245.10, 245.20, 245.15, 100, 100, kNow - 1s}, "HTB", 1, 0.01};
  m.symbols["MSFT"] = {{410.10, 410.20, 410.15, 100, 100, kNow - 1s}, "", 1, 0.01};
  m.status.armed = true;
  m.selected = Selection{Section::Positions, 0};
  return m;
}

Hotkey binding(std::string name, std::string action, std::optional<double> quantity = std::nullopt,
               std::optional<double> offset = std::nullopt) {
  const KeyMap keys = key_map(std::vector<HotkeyBinding>{{std::move(name), std::move(action), quantity, offset}});
  EXPECT_EQ(keys.problems, std::vector<std::string>{});
  return keys.hotkeys.at(0);
}

std::string outcome(const Hotkey& hotkey, const WatchModel& model, TimePoint now = kNow) {
  const auto order = hotkey_order(hotkey, model, now);
  return order ? order->what : "refused: " + order.error();
}

TEST(WatchHotkeys, EachActionAsAnOrder) {
  const WatchModel m = armed_model();
  const auto order = hotkey_order(binding("Shift+!", "limit_buy", 1.0), m, kNow);
  ASSERT_TRUE(order.has_value()) << order.error();
  EXPECT_EQ(order->order, (OrderSpec{.symbol = "AAPL",
                                     .side = "BUY",
                                     .order_type = "LIMIT",
                                     .quantity = 1,
                                     .limit_price = 189.27,
                                     .time_in_force = "DAY"}));
  EXPECT_EQ(order->what, "limit BUY 1 AAPL at 189.27 (the ask)");

  const auto sell = hotkey_order(binding("Alt+1", "limit_sell", 2.0, 0.05), m, kNow);
  ASSERT_TRUE(sell.has_value());
  EXPECT_EQ(sell->order.limit_price, 189.2);  // exactly: not 189.20000000000002
  EXPECT_EQ(sell->order.side, "SELL");
  // The price sent is the one shown: on the increment, so the broker takes it.
  const auto off_step = hotkey_order(binding("F1", "limit_sell", 1.0, 0.006), m, kNow);
  ASSERT_TRUE(off_step.has_value());
  EXPECT_EQ(off_step->order.limit_price, 189.24);

  WatchModel tsla = armed_model();
  tsla.selected = Selection{Section::Positions, 1};
  WatchModel by_order = armed_model();
  by_order.orders = {
      {.id = "5550001", .symbol = "TSLA", .side = "BUY", .quantity = 5, .filled = 5, .stage = Stage::Filled}};
  by_order.selected = Selection{Section::Orders, 0};
  WatchModel fractional = armed_model();
  fractional.positions[0].quantity = 0.5;
  fractional.symbols["AAPL"].quantity_increment = 0.1;

  struct Case {
    const char* name;
    Hotkey hotkey;
    const WatchModel& model;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"sell at the bid - offset", binding("Alt+1", "limit_sell", 2.0, 0.05), m,
       "limit SELL 2 AAPL at 189.20 (the bid 189.25 - 0.05)"},
      {"buy at the ask + offset", binding("F1", "limit_buy", 10.0, 0.03), m,
       "limit BUY 10 AAPL at 189.30 (the ask 189.27 + 0.03)"},
      {"a negative offset buys below the ask", binding("F1", "limit_buy", 10.0, -0.07), m,
       "limit BUY 10 AAPL at 189.20 (the ask 189.27 - 0.07)"},
      {"an offset off the price increment ends on the nearest step", binding("F1", "limit_buy", 10.0, 0.004), m,
       "limit BUY 10 AAPL at 189.27 (the ask 189.27 + 0.004)"},
      {"close half of a long: sell at the bid", binding("Shift+C", "close_half"), m,
       "close half: limit SELL 50 AAPL at 189.25 (the bid)"},
      {"close half of a short: buy at the ask", binding("Shift+C", "close_half"), tsla,
       "close half: limit BUY 25 TSLA at 245.20 (the ask)"},
      {"half rounded down to the increment", binding("Shift+C", "close_half"), fractional,
       "close half: limit SELL 0.2 AAPL at 189.25 (the bid)"},
      {"close a long", binding("Shift+X", "close_position"), m,
       "close the position: limit SELL 100 AAPL at 189.25 (the bid)"},
      {"close a short", binding("Shift+X", "close_position"), tsla,
       "close the position: limit BUY 50 TSLA at 245.20 (the ask)"},
      {"the symbol of a selected order", binding("Shift+X", "close_position"), by_order,
       "close the position: limit BUY 50 TSLA at 245.20 (the ask)"},
      {"a limit order on the symbol of a selected order", binding("Alt+1", "limit_sell", 1.0), by_order,
       "limit SELL 1 TSLA at 245.10 (the bid)"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.hotkey, c.model), c.what) << c.name;
}

TEST(WatchHotkeys, AClosePressedTwiceCannotTurnThePosition) {
  WatchModel m = armed_model();
  const Hotkey close = binding("Shift+X", "close_position");
  const Hotkey half = binding("Shift+C", "close_half");
  // The first close is staged: a second one finds nothing left to close.
  m.orders = {{.symbol = "AAPL", .side = "SELL", .type = "LIMIT", .quantity = 100, .stage = Stage::Staged}};
  EXPECT_EQ(outcome(close, m), "refused: Working orders close the whole AAPL position already: not sent");
  EXPECT_EQ(outcome(half, m), "refused: Working orders close the whole AAPL position already: not sent");
  // A working sell of 60, 20 of them filled (the position is still 100 until the fill shows):
  // 40 more close the rest.
  m.orders = {
      {.id = "9", .symbol = "AAPL", .side = "SELL", .quantity = 60, .filled = 20, .stage = Stage::Acknowledged}};
  EXPECT_EQ(outcome(close, m), "close the position: limit SELL 60 AAPL at 189.25 (the bid)");
  m.orders[0].filled = 0;
  EXPECT_EQ(outcome(close, m), "close the position: limit SELL 40 AAPL at 189.25 (the bid)");
  EXPECT_EQ(outcome(half, m), "close half: limit SELL 40 AAPL at 189.25 (the bid)");
  // Orders of the same side as the position, of another symbol, or no longer working do not count.
  m.orders = {{.symbol = "AAPL", .side = "BUY", .quantity = 100, .stage = Stage::Sent},
              {.symbol = "TSLA", .side = "SELL", .quantity = 100, .stage = Stage::Sent},
              {.symbol = "AAPL", .side = "SELL", .quantity = 100, .stage = Stage::Cancelled},
              {.symbol = "AAPL", .side = "SELL", .quantity = 100, .filled = 100, .stage = Stage::Filled}};
  EXPECT_EQ(outcome(close, m), "close the position: limit SELL 100 AAPL at 189.25 (the bid)");
}

TEST(WatchHotkeys, RefusalsSayWhyInTheStatusLine) {
  const Hotkey buy = binding("Shift+!", "limit_buy", 1.0);
  const Hotkey sell = binding("Alt+1", "limit_sell", 1.0, 0.05);
  const Hotkey half = binding("Shift+C", "close_half");
  const Hotkey close = binding("Shift+X", "close_position");

  WatchModel off = armed_model();
  off.status.armed = false;
  WatchModel ended = armed_model();
  ended.header.connection = Connection::SessionEnded;
  WatchModel logging_in = armed_model();
  logging_in.header.connection = Connection::LoggingIn;
  WatchModel unselected = armed_model();
  unselected.selected.reset();
  WatchModel past_the_rows = armed_model();
  past_the_rows.selected = Selection{Section::Orders, 0};
  WatchModel flat = armed_model();
  flat.orders = {{.id = "1", .symbol = "NVDA", .side = "BUY", .quantity = 1}};
  flat.positions.push_back({"NVDA", 0});
  flat.selected = Selection{Section::Orders, 0};
  WatchModel unquoted = flat;
  WatchModel one_share = armed_model();
  one_share.selected = Selection{Section::Positions, 2};
  WatchModel no_ask = armed_model();
  no_ask.symbols["AAPL"].quote.ask.reset();
  WatchModel no_ask_short = armed_model();
  no_ask_short.selected = Selection{Section::Positions, 1};
  no_ask_short.symbols["TSLA"].quote.ask.reset();
  WatchModel no_bid = armed_model();
  no_bid.symbols["AAPL"].quote.bid.reset();
  WatchModel penny = armed_model();
  penny.symbols["AAPL"].quote.bid = 0.03;

  struct Case {
    const char* name;
    const Hotkey& hotkey;
    const WatchModel& model;
    TimePoint now;
    std::string refusal;
  };
  const WatchModel m = armed_model();
  const std::vector<Case> cases = {
      {"not armed", buy, off, kNow, "Hotkeys are off: press a to arm them"},
      {"session ended", buy, ended, kNow, "Not connected (session ended): not sent"},
      {"logging in", close, logging_in, kNow, "Not connected (logging in again): not sent"},
      {"no selection", buy, unselected, kNow, "Select a position or an order first"},
      {"a selection past the rows", buy, past_the_rows, kNow, "Select a position or an order first"},
      {"a close without a position", close, flat, kNow, "No position in NVDA to close"},
      {"half without a position", half, flat, kNow, "No position in NVDA to close"},
      {"no quote", buy, unquoted, kNow, "No fresh quote for NVDA: not sent"},
      {"a quote 5 s old is fresh, older is not", buy, m, kNow + 4601ms, "No fresh quote for AAPL: not sent"},
      {"no ask to buy at", buy, no_ask, kNow, "No ask for AAPL: not sent"},
      {"no ask to close a short at", close, no_ask_short, kNow, "No ask for TSLA: not sent"},
      {"a long closes at the bid, so not without one", close, no_bid, kNow, "No bid for AAPL: not sent"},
      {"half of one share", half, one_share, kNow,
       "Half of the MSFT position (1) is less than one quantity increment (1): not sent"},
      {"a price below zero", sell, penny, kNow, "The limit price for AAPL would be -0.02: not sent"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.hotkey, c.model, c.now), "refused: " + c.refusal) << c.name;
  // The edge of freshness: 5 s exactly still prices the order.
  EXPECT_EQ(outcome(buy, m, kNow + 4600ms), "limit BUY 1 AAPL at 189.27 (the ask)");
  // A short closes at the ask: a missing bid does not stop it.
  WatchModel short_no_bid = armed_model();
  short_no_bid.selected = Selection{Section::Positions, 1};
  short_no_bid.symbols["TSLA"].quote.bid.reset();
  EXPECT_EQ(outcome(close, short_no_bid), "close the position: limit BUY 50 TSLA at 245.20 (the ask)");
}

}  // namespace
}  // namespace orvane::watch
