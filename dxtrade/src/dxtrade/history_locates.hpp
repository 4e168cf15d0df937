#pragma once
// Order-history and short-locate requests: their addresses and the check of a locate
// answer for an explicit rejection. Pure functions; DxTradeClient's request_order_history
// and *_short_locate operations send the (empty-bodied) POSTs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::dxtrade {

// Every query value is percent-encoded.
std::string order_history_url(std::string_view base_url, std::int64_t from_ms, std::int64_t to_ms);
std::string short_locate_issue_url(std::string_view base_url, std::string_view account_id, std::string_view symbol,
                                   std::int64_t quantity);
std::string short_locate_accept_url(std::string_view base_url, std::string_view account_id, std::string_view locate_id);
std::string short_locate_decline_url(std::string_view base_url, std::string_view account_id,
                                     std::string_view locate_id);

// The platform's reason when a locate answer is a JSON object whose `status` is exactly
// "FAILED" or "ERROR": its `message` text, or "unknown error". Anything else (another
// status, no status, not JSON, empty) is no rejection.
std::optional<std::string> locate_rejection(std::string_view body);

}  // namespace orvane::dxtrade
