#pragma once
// The messages the simulated gateway sends, as fields in the version 176 layouts, and
// the reader of the placeOrder requests it receives. Tests use these to build the raw
// frames of hostile replies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tws_gateway/scenario.hpp"
#include "tws_gateway/wire.hpp"

namespace orvane::sandbox::tws {

Fields hello(int server_version, const std::string& connection_time);
Fields next_valid_id(std::int32_t order_id);
Fields managed_accounts(const std::vector<std::string>& accounts);
Fields position(const PositionRow& row);
Fields position_end();
Fields open_order(const OpenOrderRow& row);
Fields order_status(std::int32_t order_id, const OrderStatusRow& status);
Fields open_order_end();
Fields account_summary(std::int32_t req_id, const SummaryRow& row);
Fields account_summary_end(std::int32_t req_id);
Fields pnl(std::int32_t req_id, std::optional<double> daily, std::optional<double> unrealized,
           std::optional<double> realized);
Fields symbol_samples(std::int32_t req_id, const std::vector<SymbolSample>& samples);
Fields contract_data(std::int32_t req_id, const ContractDetails& details);
Fields contract_data_end(std::int32_t req_id);
Fields error(std::int32_t id, std::int32_t code, const std::string& message);
Fields tick_generic(std::int32_t ticker_id, std::int32_t tick_type, double value);
Fields tick_size(std::int32_t ticker_id, std::int32_t tick_type, double size);
// tickPrice with the size TWS sends beside it and an attribute mask of 0.
Fields tick_price(std::int32_t ticker_id, std::int32_t tick_type, double price, double size);
Fields tick_string(std::int32_t ticker_id, std::int32_t tick_type, const std::string& value);
// `time` is the completion time as written (the gateway fills in relative times).
Fields completed_order(const CompletedOrderRow& row, const std::string& time);
Fields completed_orders_end();
Fields exec_details(std::int32_t req_id, const ExecutionRow& row, const std::string& time);
Fields exec_details_end(std::int32_t req_id);

// What a placeOrder request asked for.
struct PlacedOrder {
  std::int32_t order_id = 0;
  Contract contract;
  std::string action;
  double total_quantity = 0;
  std::string order_type;
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif;
  std::string account;
  bool transmit = false;
};

// Reads a placeOrder request (contract not a combo, no conditional order attributes);
// fails when the fields do not have that layout.
Result<PlacedOrder> read_place_order(const Fields& fields);

}  // namespace orvane::sandbox::tws
