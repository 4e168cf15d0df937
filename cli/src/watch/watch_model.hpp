#pragma once
// What the live view shows, as plain values: the runtime fills a WatchModel from the broker's
// records and the keys pressed, and draw_watch (view.hpp) builds each frame from it alone.
// Nothing here reaches a connection, a terminal or a clock: times are values the runtime
// stamps, and every rule that depends on the time takes `now`.
//
// The helpers below the model turn the core's records into rows, so the runtime fills the
// model the same way from an agent's events or a connection of its own. (The file is not
// model.hpp so that the core's model.hpp, which it includes, is not shadowed by it.)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"

namespace orvane::watch {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// A quote older than this is stale: drawn dimmed, and no hotkey prices an order from it.
inline constexpr std::chrono::seconds kQuoteFreshFor{5};

enum class Connection { Connected, SessionEnded, LoggingIn, Stopped };

struct Header {
  std::string account_id;
  bool live = false;
  std::optional<double> equity, cash, available, open_pl;
  std::optional<TimePoint> updated;  // when the broker last sent anything
  Connection connection = Connection::Connected;
  std::string connection_text;  // why the session ended or stopped, as the runtime words it
};

// The touch of a symbol. `time` is when the quote last arrived, on the local clock (the
// runtime stamps it): a quote is fresh by when it came, not by a broker's time stamp.
struct Quote {
  std::optional<double> bid, ask, last, bid_size, ask_size;
  std::optional<TimePoint> time;
};

// Whether `quote` came at most kQuoteFreshFor before `now`.
bool fresh(const Quote& quote, TimePoint now);

// What the view knows of a symbol beside its rows: its quote, its borrow status ("ETB",
// "HTB", "NONE" when it cannot be borrowed, or "" when unknown) and the instrument's increments (absent when unknown:
// prices then show in their shortest form with at least two decimals, and quantities step by 1).
struct SymbolInfo {
  Quote quote;
  std::string borrow;
  std::optional<double> quantity_increment, price_increment;
};

struct PositionRow {
  std::string symbol;
  double quantity = 0;  // negative for a short position
  std::optional<double> cost_basis;
  std::optional<double> open_pl;
  std::string uid;  // the broker's id of the position; empty when it sends none
};

// Where an order is, as far as this program knows: a hotkey order is staged (previewed,
// waiting for its yes), then sent, then acknowledged by the broker; every order ends filled,
// cancelled or rejected.
// Ended: the broker no longer lists the order as working, but has not said how it ended (it
// went while the session was logging in again).
enum class Stage { Staged, Sent, Acknowledged, Filled, Cancelled, Rejected, Ended };
std::string_view stage_text(Stage stage);  // "staged", "sent", "acknowledged", ...

struct OrderRow {
  std::string id;  // the chain id `order cancel` takes; empty until the broker names one
  std::string symbol;
  std::string side;  // "BUY" or "SELL"
  std::string type;  // "LIMIT", "MARKET", ...
  double quantity = 0, filled = 0;
  std::optional<double> price;  // the limit price, or a stop order's stop price
  std::string status;           // the broker's own word, e.g. "WORKING"
  Stage stage = Stage::Acknowledged;
  std::optional<std::chrono::milliseconds> ack_time;  // from sending to the acknowledgement
  // An order of the view's own that the broker has not named yet: the runtime's token for it.
  std::uint64_t own = 0;

  // Whether the order may still fill: staged, sent or acknowledged.
  bool working() const { return stage == Stage::Staged || stage == Stage::Sent || stage == Stage::Acknowledged; }
  bool operator==(const OrderRow&) const = default;
};

struct LocateRow {
  std::string id, symbol;
  double quantity = 0;
  std::string status;  // "Pending", "Quoted", ...
  std::optional<double> available, rate;
};

struct StatusLine {
  bool armed = false;  // hotkey orders are on
  // A notice, a refusal's reason, or a question (`question` true) waiting for its answer;
  // `answer` is what has been typed so far (a live account's id).
  std::string text;
  bool question = false;
  std::string answer;
};

enum class Section { Positions, Orders };
struct Selection {
  Section section = Section::Positions;
  std::size_t index = 0;
  bool operator==(const Selection&) const = default;
};

// One line of the key list: the keys as the configuration names them, what they do.
struct HelpLine {
  std::string keys, what;
  bool operator==(const HelpLine&) const = default;
};

enum class Theme { Dark, Light };

struct WatchModel {
  Header header;
  std::vector<PositionRow> positions;
  std::vector<OrderRow> orders;
  std::vector<LocateRow> locates;  // the section shows only when there are any
  std::map<std::string, SymbolInfo, std::less<>> symbols;
  StatusLine status;
  std::optional<Selection> selected;
  bool help = false;  // the key list shows over the view
  std::vector<HelpLine> help_lines;
  // Lines shown in a box above the status line while its question waits (an order's
  // preview); none otherwise.
  std::vector<std::string> dialog;
  Theme theme = Theme::Dark;
  bool color = true;  // false under NO_COLOR: changes show in bold, reverse and ▲▼

  // The symbol's entry in `symbols`, or nullptr.
  const SymbolInfo* symbol_info(std::string_view symbol) const;
  // The selected row's symbol; nullptr without a selection or when it points past the rows.
  const std::string* selected_symbol() const;
  // The first position row of `symbol` with a quantity other than 0, or nullptr.
  const PositionRow* position_of(std::string_view symbol) const;
};

// The selection `delta` rows down (negative: up), positions first, then orders, stopping at
// either end; the first row when nothing was selected; nothing when there are no rows.
std::optional<Selection> move_selection(const WatchModel& model, int delta);
// `model.selected` kept inside the rows after they changed: its section's last row when the
// index is past it, the other section's when its own has none, nothing when there are no rows.
std::optional<Selection> clamp_selection(const WatchModel& model);
// What the selected row is (a position by its uid, else its symbol; an order by the view's
// own token, else its id), so that it stays selected when rows before it come or go.
struct RowKey {
  Section section = Section::Positions;
  std::string id;
  std::uint64_t own = 0;
  bool operator==(const RowKey&) const = default;
};
std::optional<RowKey> selected_key(const WatchModel& model);
// The row `key` names where it is now; `clamp_selection` when it is gone or there is no key.
std::optional<Selection> reselect(const WatchModel& model, const std::optional<RowKey>& key);

// The theme the configuration's `theme` names ("dark" or "light", any case; absent: dark),
// and what the status line says once about a name it does not know.
struct ThemeChoice {
  Theme theme = Theme::Dark;
  std::optional<std::string> problem;  // "Unknown theme 'blue': the dark theme is used"
};
ThemeChoice theme_choice(const std::optional<std::string>& name);

// The rows of the core's records. A position's symbol is its symbol, else its position code,
// else "?"; an order's id its chain id, else its order id; its quantity and price those of its
// first leg where it has them (as the orders view shows them), its side its own or the sign
// of its quantity, its stage from its status (FILLED and COMPLETED: filled; CANCELLED,
// CANCELED, EXPIRED and INACTIVE: cancelled; REJECTED: rejected; any other: acknowledged).
PositionRow position_row(const Position& position);
OrderRow order_row(const Order& order);
Stage stage_of(const Order& order);
LocateRow locate_row(const ShortLocateRequest& request);
// The header's figures from the account's metrics: equity, cash (cashWithoutLoan),
// available funds and open P&L; each absent member keeps what the header had.
void apply_metrics(Header& header, const AccountMetrics& metrics);
// `quote` after `update` arrived at `received`: the members the update carries replace
// those of the quote, the others stay (a trade's update brings only the last price).
void apply_price(Quote& quote, const PriceUpdate& update, TimePoint received);

}  // namespace orvane::watch
