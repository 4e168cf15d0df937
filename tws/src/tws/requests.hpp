#pragma once
// Encoders of the requests this client sends, each returning the framed message, in the
// layout the server expects at protocol version 176. Pure: no socket here.
//
// Every encoder refuses text holding a NUL character (it would split a field in two on
// the wire) with an error naming the field's position.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace orvane::tws {

// Message ids to the server.
namespace out {
inline constexpr int kReqMktData = 1;
inline constexpr int kCancelMktData = 2;
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqExecutions = 7;
inline constexpr int kReqIds = 8;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqMarketDataType = 59;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
inline constexpr int kReqCompletedOrders = 99;
}  // namespace out

// The order fields a caller may set. Everything else placeOrder carries is sent at the
// protocol's defaults (unset numbers empty, flags off, transmit on).
struct OrderRequest {
  std::string action;  // "BUY" or "SELL"
  double total_quantity = 0;
  std::string order_type;  // "MKT", "LMT", ...
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif;  // "DAY", "GTC", "IOC", ...
  std::string account;
  std::string order_ref;
  bool outside_rth = false;
  bool transmit = true;
  std::int32_t parent_id = 0;
  bool operator==(const OrderRequest&) const = default;
};

// Which executions reqExecutions reports; empty texts and client id 0 do not filter.
struct ExecutionFilter {
  std::int32_t client_id = 0;
  std::string account;
  std::string time;  // "yyyymmdd hh:mm:ss": executions after it
  std::string symbol;
  std::string sec_type;
  std::string exchange;
  std::string side;
  bool operator==(const ExecutionFilter&) const = default;
};

// Market data types for reqMarketDataType.
inline constexpr std::int32_t kMarketDataLive = 1;
// Delayed data for what the account has no live subscription for, live data otherwise.
inline constexpr std::int32_t kMarketDataDelayed = 3;

// The opening bytes: "API\0" and the announced version range "v176..176".
std::string encode_handshake();
Result<std::string> encode_start_api(std::int32_t client_id, std::string_view optional_capabilities = "");
Result<std::string> encode_req_ids(std::int32_t num_ids = 1);
Result<std::string> encode_req_managed_accts();
Result<std::string> encode_req_positions();
Result<std::string> encode_cancel_positions();
Result<std::string> encode_req_all_open_orders();
Result<std::string> encode_req_account_summary(std::int32_t req_id, std::string_view group, std::string_view tags);
Result<std::string> encode_cancel_account_summary(std::int32_t req_id);
Result<std::string> encode_req_pnl(std::int32_t req_id, std::string_view account, std::string_view model_code);
Result<std::string> encode_cancel_pnl(std::int32_t req_id);
Result<std::string> encode_place_order(std::int32_t order_id, const Contract& contract, const OrderRequest& order);
// The manual cancel time is sent empty unless given.
Result<std::string> encode_cancel_order(std::int32_t order_id, std::string_view manual_cancel_time = "");
Result<std::string> encode_req_matching_symbols(std::int32_t req_id, std::string_view pattern);
Result<std::string> encode_req_contract_details(std::int32_t req_id, const Contract& contract);
// Streaming (not a snapshot) unless `snapshot`; `generic_ticks` is the comma-separated
// generic tick list ("236" for shortability).
Result<std::string> encode_req_mkt_data(std::int32_t ticker_id, const Contract& contract,
                                        std::string_view generic_ticks, bool snapshot);
Result<std::string> encode_cancel_mkt_data(std::int32_t ticker_id);
Result<std::string> encode_req_market_data_type(std::int32_t type);
// `api_only` false asks for the orders of every client, TWS's own included.
Result<std::string> encode_req_completed_orders(bool api_only);
Result<std::string> encode_req_executions(std::int32_t req_id, const ExecutionFilter& filter);

}  // namespace orvane::tws
