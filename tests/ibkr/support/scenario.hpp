#pragma once
// A small TWS world shared by the IBKR tests: a paper and a live account, positions in
// both, two open orders, summary rows, P&L, symbol samples and one contract.

#include "tws/gateway.hpp"

namespace orvane::testing_ibkr {

sandbox::tws::Scenario demo_scenario();

// The scenario's contract for a stock symbol on SMART in USD.
ibkr::tws::Contract stock(std::int64_t con_id, const std::string& symbol);

}  // namespace orvane::testing_ibkr
