#pragma once
// The one place the front end meets the connectors: a connection to the broker of a kind, for
// a configuration. The front end includes no header of the connectors but this one, and its
// build target links them only through this one.

#include "broker.hpp"
#include "config.hpp"

namespace orvane::connectors {

// Connects to the broker `kind` names as `config` says (DXtrade: the login and the push
// channel; IBKR: the TWS connection), with the connector's own failures.
Result<BrokerConnection> connect(BrokerKind kind, const Config& config);

}  // namespace orvane::connectors
