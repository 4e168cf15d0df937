#pragma once
// The three snapshots (positions, open orders, account summary) and the three threads
// that keep the front end informed after start_events: position polling, the order
// stream and the P&L stream.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "ibkr/client.hpp"
#include "ibkr/tws/client.hpp"
#include "model.hpp"

namespace orvane::ibkr {

// Positions of `account` that are not flat, in arrival order. Never fails: a request
// that cannot be made or whose answer breaks is logged and gives an empty list.
std::vector<Position> position_snapshot(tws::Client& client, std::string_view account);
// Open orders of every account. Never fails, like position_snapshot.
std::vector<Order> open_order_snapshot(tws::Client& client);
// Balances of `account` from the account summary, or nothing.
std::optional<AccountMetrics> account_summary(tws::Client& client, std::string_view account);

// What start_events owns until it starts the threads.
struct EventBundle {
  tws::Subscription order_updates;
  tws::Subscription pnl;
  std::shared_ptr<IbkrClient> client;
  ShutdownFlag shutdown;
};

// Starts the position polling thread (which starts the other two) and returns the
// receiving end of the event channel with that thread's handle.
EventStream start_event_threads(EventBundle bundle);

}  // namespace orvane::ibkr
