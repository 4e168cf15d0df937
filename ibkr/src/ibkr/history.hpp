#pragma once
// Order history from what TWS keeps: its completed orders (reqCompletedOrders) and the
// executions it reports (reqExecutions, the current day by default). Pure: the records
// in, the orders out; the requests are made by IbkrClient::request_order_history.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"
#include "tws/messages.hpp"

namespace date {
class time_zone;
}

namespace orvane::ibkr {

// A time as TWS writes it in executions and completed orders, in milliseconds since the
// epoch: "20240301-14:30:05" (UTC), or "20240301 09:30:05" with one or two spaces and,
// optionally, a time zone after it: an IANA name ("US/Eastern", "America/New_York") or
// one of EST, EDT, CST, CDT, PST, PDT, GMT, UTC. A time without a zone is the local time
// of `local_zone` (UTC when null): TWS writes times in its own zone, and it runs beside
// the client, so the caller passes the machine's zone. Absent when the text does not read
// or names an unknown zone.
std::optional<std::int64_t> tws_time_ms(std::string_view text, const date::time_zone* local_zone);

// The orders of `account` whose time falls in [from_ms, to_ms]:
// - each completed order, its time the completion time, with the average fill price of
//   its executions where there are any;
// - then, in order of first appearance, each order that has executions of that account
//   but is not among the completed orders: it is still working, and shows its fills so
//   far (status WORKING, filled quantity and average price of its latest execution, time
//   of its latest execution; type, quantity, limit and time in force unknown).
// Orders are named by TWS's permanent id (orderId and orderChainId), which both records
// carry: completed orders have no API order id. An order whose time does not read cannot
// be placed in the range: it is left out of `orders` and listed in `unreadable`, for the
// caller to report.
struct UnreadableTime {
  std::int64_t perm_id = 0;
  std::string text;
  bool operator==(const UnreadableTime&) const = default;
};
struct History {
  std::vector<Order> orders;
  std::vector<UnreadableTime> unreadable;
};
History history_orders(const std::vector<tws::CompletedOrder>& completed,
                       const std::vector<tws::ExecDetails>& executions, std::string_view account, std::int64_t from_ms,
                       std::int64_t to_ms, const date::time_zone* local_zone);

}  // namespace orvane::ibkr
