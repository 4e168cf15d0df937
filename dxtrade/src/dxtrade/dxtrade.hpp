#pragma once
// Entry point of the DXtrade connector.

#include "broker.hpp"
#include "config.hpp"
#include "timings.hpp"

namespace orvane::dxtrade {

// Logs in, opens the push channel, switches to the configured account and returns the
// connection. Runs entirely on the calling thread.
Result<BrokerConnection> connect(const Config& config, const Timings& timings = {});

}  // namespace orvane::dxtrade
