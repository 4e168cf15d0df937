#pragma once
// The lines of `orvane-cli events`: one JSON object per line for each change of the account
// the broker reports, for scripts that want the changes as they happen.
//
//   {"v":1,"seq":N,"ts":"2024-03-01T14:30:05.123Z","type":"order","account":"A1","data":{...}}
//
// `data` holds the record in the member names of the -o json views: the order of `orders`, the
// position of `positions`, the metrics of `status`, the quote of `quote`, the locate of
// `locate list`. Pure: the lines an event means are worked out from the state before it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "broker_state.hpp"
#include "model.hpp"

namespace orvane::cli {

struct EventLine {
  // "account", "position", "order", "fill", "quote", "locate", "rejection", "connection",
  // "heartbeat", "snapshot_end"
  std::string type;
  std::string account;  // the account the record belongs to; empty when none
  std::string data;     // a compact JSON object
  std::string symbol;   // the symbol of a quote, a position or an order (what quotes are chosen by)
  bool operator==(const EventLine&) const = default;
};

// The lines `event` means, given the state before it was applied: each record it changes or
// adds (an order that has ended comes once more with its final status; a position that is gone
// comes with quantity 0), a fill for each order whose filled quantity grew (the quantity of this
// fill, the order's average price), the account's metrics when they changed, a quote, a
// locate's change, a rejection. Nothing for what changes nothing a script sees.
std::vector<EventLine> event_lines(const BrokerState& before, const StateEvent& event);

// The lines that take a stream that saw `before` to `after` (the picture a new login reads
// after a gap): the account's metrics when they changed, each position and order that changed
// or came (and a fill for each filled quantity that grew), a position that is gone with quantity
// 0, a working order that is gone once more as last known, marked final (what became of it is
// not told by a login), each locate that changed.
std::vector<EventLine> change_lines(const BrokerState& before, const BrokerState& after);

// The current state as lines, one per record (the metrics, each position, order and locate),
// then a snapshot_end line.
std::vector<EventLine> snapshot_lines(const BrokerState& state);

// "connected", "session_ended", "logging_in" or "stopped", with why (empty: no reason), and
// whether the account is a paper account (null when unknown).
EventLine connection_line(std::string_view state, std::string_view reason, std::string_view account,
                          std::optional<bool> paper = std::nullopt);
// The same of the session whose state is `state`: its current account, and whether that is a
// paper account.
EventLine connection_line(std::string_view state, std::string_view reason, const BrokerState& session);
EventLine heartbeat_line();

// Which lines a stream writes: of the categories in `types` (all when empty), and of the
// quotes only those of `quotes` (symbols, upper case).
struct EventSelection {
  std::set<std::string> types;
  std::set<std::string> quotes;
  bool wants(const EventLine& line) const;
};

// The categories --types names, as written: account, positions, orders, fills, quotes,
// locates, rejections, connection, heartbeat (a singular form is taken too). Nothing for a
// word that names none.
std::optional<std::string> event_category(std::string_view word);
// The category of a line's type ("order" -> "orders").
std::string category_of(std::string_view type);

// The line as written, with its line end.
std::string event_line_text(std::uint64_t seq, std::chrono::system_clock::time_point at, const EventLine& line);

}  // namespace orvane::cli
