#pragma once
// The four account views (status, positions, orders, accounts): pure renderings of the
// state snapshot taken at the end of connect. Each returns the whole standard-output text.

#include <optional>
#include <string>
#include <vector>

#include "broker_state.hpp"
#include "model.hpp"

namespace orvane::cli {

std::string render_status(const BrokerState& state);
std::string render_positions(const std::vector<Position>& positions);
// Qty and Price come from the first leg; an order without legs, or whose first leg lacks
// the member, shows its own quantity / limitPrice instead (0 when those are absent too).
std::string render_orders(const std::vector<Order>& orders);
std::string render_accounts(const std::vector<Account>& accounts, const std::optional<std::string>& current_id);

}  // namespace orvane::cli
