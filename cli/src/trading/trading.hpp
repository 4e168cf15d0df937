#pragma once
// order buy|sell, order cancel and position close: the checks before anything is sent, the
// preview and its confirmation, the journal, sending each request exactly once, and waiting
// for the outcome in the broker's event stream.
//
// Exit statuses: 0 when the request did what it asked, 1 when it was refused, rejected, not
// confirmed, or could not be checked, 3 when it went out but its outcome is unknown (the
// connection failed after the request was written, or no status came in time): the order
// may have been placed, and sending it again could place it twice.

#include <optional>
#include <string>

#include "broker.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"

namespace orvane::cli {

inline constexpr int kUnknownOutcomeStatus = 3;

int run_order(const command::OrderPlace& args, BrokerConnection& connection, HandlerContext& ctx);
int run_cancel(const command::OrderCancel& args, BrokerConnection& connection, HandlerContext& ctx);
int run_close(const command::PositionClose& args, BrokerConnection& connection, HandlerContext& ctx);

}  // namespace orvane::cli
