#pragma once
// Market-data subscription bodies: compact JSON, keys in ascending order, symbol lists in
// the caller's order with duplicates kept. Pure functions; DxTradeClient's subscribe_*
// operations send them.

#include <string>

#include "broker.hpp"

namespace orvane::dxtrade {

// {"instruments":[...]}
std::string instrument_subscription_body(TextList symbols);
// {"symbolsToAdd":[...],"symbolsToRemove":[]}
std::string quote_subscription_body(TextList symbols);
// Two entries per symbol: {"modelFilter":"ORDER","symbol":s}, then "COMPOSITE_REGIONAL".
std::string depth_subscription_body(TextList symbols_to_add, TextList symbols_to_remove);
// Plain symbol strings in both lists.
std::string time_and_sales_subscription_body(TextList symbols_to_add, TextList symbols_to_remove);

}  // namespace orvane::dxtrade
