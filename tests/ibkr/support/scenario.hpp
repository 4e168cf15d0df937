#pragma once
// A small TWS world shared by the IBKR tests: a paper and a live account, positions in
// both, two open orders, summary rows, P&L, symbol samples and one contract.

#include "tws/messages.hpp"
#include "tws_gateway/gateway.hpp"

namespace orvane::testing_ibkr {

sandbox::tws::Scenario demo_scenario();

// A stock symbol on SMART in USD, as the client sends it and as the gateway holds it.
tws::Contract stock(std::int64_t con_id, const std::string& symbol);
sandbox::tws::Contract gateway_stock(std::int64_t con_id, const std::string& symbol);

// The gateway's contract details in the client's record, member for member, to compare
// with what the client decoded.
tws::ContractDetails client_details(const sandbox::tws::ContractDetails& d);

}  // namespace orvane::testing_ibkr
