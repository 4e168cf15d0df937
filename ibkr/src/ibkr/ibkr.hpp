#pragma once
// Entry point of the IBKR connector (TWS / IB Gateway over the TWS API socket protocol).

#include "broker.hpp"
#include "config.hpp"
#include "timings.hpp"

namespace orvane::ibkr {

// Connects to TWS, takes the account, position, order and summary snapshots and returns
// the connection.
Result<BrokerConnection> connect(const Config& config, const Timings& timings = {});

}  // namespace orvane::ibkr
