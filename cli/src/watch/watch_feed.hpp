#pragma once
// What fills the live view's model: the lines of the account's changes (the lines `events`
// writes, views/event_lines.hpp) applied to a WatchModel, whether they came from the agent's
// stream or a session of the view's own, and the view's own orders from the key press that
// stages them to the broker's acknowledgement. Pure: times are values the runtime passes.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "views/event_lines.hpp"
#include "watch/watch_model.hpp"

namespace orvane::watch {

// An order that has ended stays in view this long with its final stage, then goes.
inline constexpr std::chrono::seconds kEndedOrderShownFor{10};

// The line of `events` output `text` (one JSON object, with or without its line end) as the
// EventLine it was written from; nothing for text that is no such line.
std::optional<cli::EventLine> parse_event_line(std::string_view text);

// The open P&L of `position` at `quote`: (last - cost basis) x quantity, from the midpoint of
// the bid and ask when no trade has come; nothing without a cost basis or a price.
std::optional<double> open_pl(const PositionRow& position, const Quote& quote);

// What `lookup SYMBOL -o json` said of a symbol: its borrow status and increments, written
// into the model's entry for each symbol of the document. False when `document` is none.
bool apply_lookup(WatchModel& model, std::string_view document);

class Feed {
 public:
  // Applies `line`, which came at `now`, to `model`: the header's figures, account and
  // connection state; the rows of positions (a quantity of 0 takes the row away), orders and
  // locates; the quotes; a fill or a rejection as the status line's notice. True when the
  // model changed.
  bool apply(WatchModel& model, const cli::EventLine& line, TimePoint now);

  // An order of the view's own, previewed and waiting for its yes: shown as staged at once
  // (its `own` set to the token returned, for the calls below). The broker's first line of an
  // order of the same symbol, side, quantity and price once it was sent names it.
  std::uint64_t stage(WatchModel& model, const OrderRow& order);
  // The yes was given and the order is on its way: sent, its acknowledgement time counted
  // from `now`.
  void sent(WatchModel& model, std::uint64_t token, TimePoint now);
  // The order was not sent (declined, refused) or its command failed: its row goes, unless
  // the broker's own line for it has come already.
  void dropped(WatchModel& model, std::uint64_t token);
  // The order's outcome is unknown (no answer in time, or the connection went after it was
  // sent): it may be working, so its row stays, counted as working, with the status UNKNOWN
  // until the broker's line for it comes.
  void unknown(WatchModel& model, std::uint64_t token);

  // Takes away the rows of orders that ended kEndedOrderShownFor before `now`; true when any
  // went. next_expiry: when the next goes.
  bool expire(WatchModel& model, TimePoint now);
  std::optional<TimePoint> next_expiry() const;

  // The record of each position's and order's symbol seen so far, in the order they came:
  // what the runtime asks the broker about (lookup) once each.
  const std::vector<std::string>& symbols() const { return symbols_; }

 private:
  bool apply_order(WatchModel& model, const Order& order, TimePoint now);
  void refresh_pl(WatchModel& model, std::string_view symbol);
  void saw_symbol(const std::string& symbol);

  std::map<std::string, TimePoint> ended_;   // an ended order's id, and when it ended
  std::set<std::string> gone_;               // ended orders no longer shown
  std::map<std::uint64_t, TimePoint> sent_;  // when each of the view's own orders was sent
  std::uint64_t next_token_ = 1;
  std::vector<std::string> symbols_;
};

}  // namespace orvane::watch
