#pragma once
// The three snapshots (positions, open orders, account summary) and the three threads
// that keep the front end informed after start_events: position polling, the order
// stream and the P&L stream.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "ibkr/client.hpp"
#include "model.hpp"
#include "tws/client.hpp"

namespace orvane::ibkr {

// A snapshot either finishes or fails. It fails (IO kind) when the request cannot be made,
// TWS answers it with an error ("TWS error {code}: {text}", with TWS's code), a message of
// the answer cannot be read (a partial list would pass for the whole one), the connection
// ends, or no end marker arrives within `timeout` of the request ("no end marker within
// 30 s").

// Positions of `account` that are not flat, in arrival order. A failure is also written
// as "[ibkr] failed to fetch positions: {reason}".
Result<std::vector<Position>> position_snapshot(tws::Client& client, std::string_view account,
                                                std::chrono::milliseconds timeout);
// Open orders of every account. A failure is also written as "[ibkr] failed to fetch
// open orders: {reason}".
Result<std::vector<Order>> open_order_snapshot(tws::Client& client, std::chrono::milliseconds timeout);

// The open orders as TWS sent them, by order id: the order stream needs them to turn a later
// orderStatus of one of them (the answer to its cancel, say) into an order.
struct KnownOrders {
  std::map<std::int32_t, tws::OpenOrder> open;
  std::map<std::int32_t, tws::OrderStatus> statuses;
};
// open_order_snapshot that also keeps what TWS sent in `known`.
Result<std::vector<Order>> open_order_snapshot(tws::Client& client, std::chrono::milliseconds timeout,
                                               KnownOrders& known);
// Balances of `account` from the account summary; nothing when no row of that account
// had a number. The summary's subscription is cancelled however the answer ends.
Result<std::optional<AccountMetrics>> account_summary(tws::Client& client, std::string_view account,
                                                      std::chrono::milliseconds timeout);

// A wait as the failure texts name it: "30 s", or "250 ms" when not whole seconds.
std::string wait_text(std::chrono::milliseconds wait);

// What the order stream makes of the order messages TWS sends, one at a time. Pure (it writes
// nothing itself), so that TWS's message sequences can be tested as they come.
//
// - openOrder and orderStatus: the order as it now is, as an Orders event of that one order
//   (an orderStatus only once its order's openOrder is known). A message that answers a
//   request for the open orders (`answer`) is taken in but gives nothing, unless it is about
//   an order this client placed or asked to cancel and tells something new of it (none of the
//   versions of it seen so far, however old): an answer is no change, and only those orders
//   are waited for here.
// - An error TWS sends for an order, by its code (tws::code_meaning): a rejection (201, 203,
//   ...) or a refused cancel (10147, ...) is an OrderRejection event with TWS's text; the
//   confirmation of a cancel (202) gives nothing; any other code is a notice, written as the
//   line "[ibkr] order {id}: TWS notice {code}: {text}", and the order goes on. A notice is the
//   reason of a rejection when TWS then ends the order (Cancelled, ApiCancelled, Inactive)
//   without ever having taken it (PreSubmitted, Submitted, a fill), unless this client asked to
//   cancel it: the OrderRejection follows the order's event.
class OrderBook {
 public:
  explicit OrderBook(KnownOrders known = {});

  struct Taken {
    std::vector<StateEvent> events;
    std::vector<std::string> lines;  // diagnostic lines, each ending in "\n"
  };
  // `account` is the one the events name; `sent` what this client placed and asked to cancel.
  Taken take(const tws::Message& message, bool answer, std::string_view account, const SentRequests& sent);

 private:
  struct Facts {
    std::optional<tws::OpenOrder> open;
    std::optional<tws::OrderStatus> status;
    std::vector<tws::OpenOrder> seen_opens;  // the versions seen, the latest last
    std::vector<tws::OrderStatus> seen_statuses;
    bool taken = false;                 // TWS took the order: PreSubmitted, Submitted, Filled, a fill
    bool ended = false;                 // Cancelled, ApiCancelled or Inactive
    std::optional<std::string> notice;  // the latest notice before TWS took the order
    bool rejected = false;              // its rejection was sent
  };
  static void note_state(Facts& facts, std::string_view status, double filled);
  // An order whose outcome a command of this client may wait for: one it placed, or one whose
  // cancel it asked for.
  static bool awaited(std::int32_t id, const SentRequests& sent);
  void reject_on_end(std::int32_t id, Facts& facts, const SentRequests& sent, Taken& out);

  std::map<std::int32_t, Facts> orders_;
};

// The rows of a position subscription as they come in, first the whole list, then each change:
// a row replaces the one of its account and contract in place, a new one goes last, a flat one
// goes away (the order TWS lists them in when asked again).
class PositionRows {
 public:
  void take(const tws::PositionData& row);
  const std::vector<tws::PositionData>& rows() const { return rows_; }
  // The positions of `account`, converted, in that order.
  std::vector<Position> of(std::string_view account) const;

 private:
  std::vector<tws::PositionData> rows_;
};

// What start_events owns until it starts the threads.
struct EventBundle {
  tws::Subscription order_updates;
  tws::Subscription pnl;
  std::shared_ptr<IbkrClient> client;
  ShutdownFlag shutdown;
  KnownOrders known_orders;  // from the connect's snapshot
};

// Starts the position thread (which starts the other two) and returns the receiving end of the
// event channel with that thread's handle. The position thread polls the positions every ten
// ticks, or with `options.kept_open` keeps the position subscription open and reports each
// change as TWS sends it. Every thread ends when the TWS connection closes, and once all have
// ended the channel reports its end (Disconnected).
EventStream start_event_threads(EventBundle bundle, const EventOptions& options = {});

}  // namespace orvane::ibkr
