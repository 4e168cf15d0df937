#pragma once
// Order entry on the platform: the JSON texts of a single-leg order and of a position
// close, the cancel address, and the reading of the buying-power pre-check answer. Pure
// functions; DxTradeClient's trade requests (order_entry.cpp) send them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "dxtrade/http_client.hpp"

namespace orvane::dxtrade {

struct OrderPayloadInput {
  std::string_view account_id;  // empty when the connector has no current account
  std::optional<std::string_view> default_stock_route;
  std::string_view symbol;
  std::string_view side;        // "SELL" makes the quantity negative; any other text keeps it positive
  std::string_view order_type;  // "MARKET", "LIMIT", "STOP_MARKET", "STOP_LIMIT"
  double quantity = 0;
  std::optional<double> limit_price;  // sent for LIMIT and STOP_LIMIT only
  std::optional<double> stop_price;   // sent for STOP_MARKET and STOP_LIMIT only
  std::string_view time_in_force;
  std::optional<std::string_view> position_effect;  // "OPENING" when absent
  std::optional<std::string_view> instrument_id;    // sent only when it reads as a signed 64-bit integer
  std::string_view request_id;
};

// The order as compact JSON with its keys in ascending order.
std::string order_payload(const OrderPayloadInput& order);

// The signed quantity as JSON: an integer when the quantity is not zero and the signed
// value is whole (saturating at the 64-bit limits), otherwise the float form (0 -> 0.0).
std::string signed_quantity_json(std::string_view side, double quantity);

// {"positionKey":{"accountId":...,"positionCode":...,"symbol":...},"requestId":...};
// accountId is null when the connector has no current account.
std::string close_position_body(const std::optional<std::string>& account_id, std::string_view position_code,
                                std::string_view symbol, std::string_view request_id);

// "{base}/api/orders/cancel?accountId={}&orderChainId={}" with both values percent-encoded.
std::string cancel_order_url(std::string_view base_url, std::string_view account_id, std::string_view order_chain_id);

// The diagnostic line for a pre-check answer: the buying-power summary when the answer is
// a JSON object with a numeric resultingBP, otherwise the first 500 characters of the text.
std::string precheck_line(std::string_view body);

// The pre-check answer as the preview shows it: resultingBP, estimatedBPEffect (0 when
// absent) and metrics.potentialDayTrader (false when absent) of a JSON object; an answer
// without a numeric resultingBP keeps only its text.
OrderPrecheck read_precheck(std::string_view body);

// The ids a trade request's answer names: its orderChainId and orderId (text or integer), in
// that order; none when the answer is not a JSON object.
std::vector<std::string> answer_ids(std::string_view answer);

// How an order request's HTTP exchange ended, for the trade requests: a transport failure
// after the request started to go out, and a 502 or 504 from a gateway in front of the
// platform, leave the outcome unknown; any other failure or status of 400 and above is a
// refusal (each with its error); other answers are the platform's answer, with the ids it
// names (a body that broke off half-way: an empty answer, with the IO error).
SendOutcome send_outcome(const Result<HttpResponse>& response, bool written);

}  // namespace orvane::dxtrade
