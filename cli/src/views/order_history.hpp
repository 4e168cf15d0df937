#pragma once
// order-history and probe-history: the broker answers a history request with Orders
// events on the event channel, which these handlers collect until their deadline.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "broker_state.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "error.hpp"
#include "model.hpp"

namespace orvane::cli {

// transactionTime, else issueTime, else the empty text.
std::string_view order_time_key(const Order& order);

// The orders in ascending order of their time key, compared byte by byte; stable, so equal
// keys keep arrival order. Points into `orders`.
std::vector<const Order*> sort_by_time(const std::vector<Order>& orders);
// The same over the orders of several events, in arrival order: batch by batch.
std::vector<const Order*> sort_by_time(std::span<const std::vector<Order>> batches);

std::string render_history_table(std::span<const Order* const> orders);
// RFC 4180 quoting for fields that hold a comma, a double quote, CR or LF.
std::string render_history_csv(std::span<const Order* const> orders);
// A two-space indented JSON array of the orders, with its trailing line feed.
std::string render_history_json(std::span<const Order* const> orders);

// Milliseconds since the epoch of a time key written as an ISO 8601 date and time with its
// zone: "2024-03-01T14:30:05Z", "2024-03-01T14:30:05.123Z", "2024-03-01 09:30:05-05:00".
// Nothing for any other text (a date alone, a time without its zone).
std::optional<std::int64_t> time_key_millis(std::string_view text);

// What belongs in a history: orders whose time key lies within From..To (both included), of
// the account asked for.
struct HistoryFilter {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  std::string account;  // empty: any account
};

// Takes out of `orders`, the orders of one Orders event for `event_account`, those that do not
// belong in the history, and returns how many went. An event that names no account passes
// the account test; an order whose time key is absent or unreadable stays, as nothing says
// it lies outside the range. The orders that stay keep their order.
std::size_t keep_in_history(std::vector<Order>& orders, std::string_view event_account, const HistoryFilter& filter);

// Sorts and renders in the format `output` names: "json", "csv", else the table.
std::string render_order_history(const std::vector<Order>& orders, std::string_view output);
// The same text, handed to `out` in pieces of about a megabyte as it is rendered, so a large
// history is never held whole in memory a second time.
void write_order_history(std::span<const std::vector<Order>> batches, std::string_view output, Output& out);

// Whether --account may name `id`: an account of the state's list (when the broker sent one),
// and a paper account unless `allow_live`. Checked before the platform's session is switched.
Status check_history_account(const BrokerState& state, const std::string& id, bool allow_live);

// Both return the process exit status (0 or 1). With --account, order-history selects the
// account that was current before once the history is printed or has failed, and fails
// (after the history) when that switch back fails.
int run_order_history(const command::OrderHistory& args, BrokerConnection& connection, HandlerContext& ctx);
int run_probe_history(BrokerConnection& connection, HandlerContext& ctx);

}  // namespace orvane::cli
