#pragma once
// The keys of the live view as values: which key does what (the view's own keys and the
// configuration's hotkey bindings), the key list the help shows, and the order a hotkey
// press asks for, or why it asks for none. Pure: the runtime previews, confirms, journals
// and sends the order as the order commands do.
//
// The view's own keys: Up/Down and j/k select a row, ? shows the key list, q quits, a arms
// or disarms the hotkeys, c cancels the selected order and C every order of the selected
// row's symbol. A binding may not take the first of them (nor Esc and Ctrl+C, which the
// runtime keeps for closing the help, declining and ending the view), so no configuration can
// take away a way to quit, arm or cancel; it may take C, which then no longer cancels every
// order of the symbol: the default binding Shift+C (close half) does.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "broker.hpp"
#include "config.hpp"
#include "screen/keys.hpp"
#include "watch/watch_model.hpp"

namespace orvane::watch {

enum class HotkeyAction { LimitBuy, LimitSell, CloseHalf, ClosePosition };

// A binding of the configuration, checked.
struct Hotkey {
  screen::Key key;
  std::string name;  // the key as the configuration names it: "Shift+!"
  HotkeyAction action = HotkeyAction::LimitBuy;
  double quantity = 0;      // limit_buy and limit_sell: above 0
  double price_offset = 0;  // limit_buy and limit_sell: added to the ask, taken off the bid
};

enum class ViewKey { Up, Down, Help, Quit, Arm, CancelOrder, CancelSymbol };

struct KeyMap {
  std::vector<Hotkey> hotkeys;
  // One line for each binding left out, for the status line to name once:
  // "Hotkey 'Hyper+Q' ignored: Unknown key name 'Hyper+Q'".
  std::vector<std::string> problems;
};

// The checked bindings. A binding with an empty key is off and left out without a word. A
// binding is left out, with its line in `problems`, for: a key name parse_key_name does not
// know (its error), an action other than limit_buy, limit_sell, close_half and
// close_position ("Unknown action 'x' (limit_buy, limit_sell, close_half or
// close_position)"), a limit action without a quantity above 0 ("limit_buy needs a quantity
// above 0") or with a price_offset that is not a finite number ("limit_buy needs a finite
// price_offset"), a close with a quantity or price_offset ("close_half takes no quantity or
// price_offset": a close sells what is held, at the touch), a key of the view's own ("q is
// the view's own key (quit)"), and a key an earlier binding has ("Shift+! is bound already
// (limit buy 1 at the ask)").
KeyMap key_map(std::span<const HotkeyBinding> bindings);

// What pressing `key` does: a key of the view's own, a binding of `keys`, or nothing.
struct KeyPress {
  std::optional<ViewKey> view;
  const Hotkey* hotkey = nullptr;  // points into `keys`
};
KeyPress key_press(const KeyMap& keys, const screen::Key& key);

// What a binding does, as the key list says it: "limit buy 1 at the ask", "limit sell 2 at
// the bid - 0.05", "limit buy 1 at the ask - 0.02", "close half", "close the position".
std::string action_text(const Hotkey& hotkey);
// The key list: the view's own keys (C only when no binding takes it), then each binding.
std::vector<HelpLine> help_lines(const KeyMap& keys);

// Why nothing is sent while the connection is not up: "Not connected (session ended): not
// sent", "... (logging in again) ...", "... (stopped) ..."; nothing while it is up. For every
// key that sends (the hotkeys, the cancels).
std::optional<std::string> connection_refusal(const WatchModel& model);

// An order a hotkey asks for: the limit order the order commands send for
// `order buy|sell SYMBOL QTY --limit PRICE` (time in force DAY), and what it is in words
// for the status line and the preview: "limit BUY 1 AAPL at 189.27 (the ask)", "close half:
// limit SELL 50 AAPL at 189.25 (the bid)".
struct HotkeyOrder {
  OrderSpec order;
  std::string what;
};

// The order `hotkey` asks for at `now` on the selected row's symbol, or the status line's
// reason for sending nothing, checked in this order:
// - "Hotkeys are off: press a to arm them";
// - "Not connected (session ended): not sent", "... (logging in again) ...", "... (stopped) ...";
// - "Select a position or an order first";
// - a close without a position in the symbol: "No position in AAPL to close";
// - a quote older than kQuoteFreshFor or none: "No fresh quote for AAPL: not sent"; one
//   without the side the order is priced from: "No ask for AAPL: not sent";
// - close_half: half the position, rounded down to the quantity increment, less than one
//   increment: "Half of the AAPL position (1) is less than one quantity increment (1): not
//   sent";
// - a close when the working orders of the other side already close all that is held:
//   "Working orders close the whole AAPL position already: not sent";
// - a limit price of 0 or less: "The limit price for AAPL would be -0.03: not sent".
// limit_buy buys `quantity` at the ask + price_offset, limit_sell sells it at the bid −
// price_offset. close_half and close_position send the opposite side of the position at the
// touch (a long sells at the bid, a short buys at the ask): half of it, or all of it; never
// more than the position less what working orders of that side (staged, sent or
// acknowledged, not yet filled) close already, so pressing a close twice cannot turn the
// position around.
std::expected<HotkeyOrder, std::string> hotkey_order(const Hotkey& hotkey, const WatchModel& model, TimePoint now);

}  // namespace orvane::watch
