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

// What start_events owns until it starts the threads.
struct EventBundle {
  tws::Subscription order_updates;
  tws::Subscription pnl;
  std::shared_ptr<IbkrClient> client;
  ShutdownFlag shutdown;
  KnownOrders known_orders;  // from the connect's snapshot
};

// Starts the position polling thread (which starts the other two) and returns the
// receiving end of the event channel with that thread's handle.
EventStream start_event_threads(EventBundle bundle);

}  // namespace orvane::ibkr
