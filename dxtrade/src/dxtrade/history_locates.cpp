#include "dxtrade/history_locates.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "diag.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/url.hpp"
#include "numbers.hpp"

namespace orvane::dxtrade {

std::string order_history_url(std::string_view base_url, std::int64_t from_ms, std::int64_t to_ms) {
  return fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url, query_value(std::to_string(from_ms)),
                     query_value(std::to_string(to_ms)));
}

std::string short_locate_issue_url(std::string_view base_url, std::string_view account_id, std::string_view symbol,
                                   std::int64_t quantity) {
  return fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base_url, query_value(account_id),
                     query_value(symbol), query_value(std::to_string(quantity)));
}

std::string short_locate_accept_url(std::string_view base_url, std::string_view account_id,
                                    std::string_view locate_id) {
  return fmt::format("{}/api/shortlocate/accept?accountId={}&shortLocateOrderId={}", base_url, query_value(account_id),
                     query_value(locate_id));
}

std::string short_locate_decline_url(std::string_view base_url, std::string_view account_id,
                                     std::string_view locate_id) {
  return fmt::format("{}/api/shortlocate/decline?accountId={}&locateId={}", base_url, query_value(account_id),
                     query_value(locate_id));
}

std::optional<std::string> locate_rejection(std::string_view body) {
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  auto status = answer.find("status");
  if (status == answer.end() || !status->is_string()) return std::nullopt;
  const auto& text = status->get_ref<const std::string&>();
  if (text != "FAILED" && text != "ERROR") return std::nullopt;
  auto message = answer.find("message");
  if (message == answer.end() || !message->is_string()) return "unknown error";
  return message->get<std::string>();
}

namespace {

// What distinguishes the three locate operations.
struct LocateCall {
  std::string_view label;     // " (accept)", or empty for the issue request
  std::string_view verb;      // "issue", "accept", "decline"
  bool log_response = false;  // only the issue request logs the answer
};

Status locate_call(const DxTradeClient& client, const std::string& url, const LocateCall& call) {
  diag_debug("[sls] POST {}{}\n", url, call.label);
  auto response =
      send_checked(client.http(), {Method::Post, url, client.xhr_headers(), std::string()}, BrokenBody::Kept);
  if (!response) {
    const std::string& why = response.error().message();
    diag_debug("[sls] {} failed: {}\n", call.verb, why);
    return fail(CoreError::http(fmt::format("Short locate {} failed: {}", call.verb, why), response.error().code()));
  }
  const std::string& text = response->body;
  if (call.log_response) diag_debug("[sls] issue response: {}\n", truncate_chars(text, 500));
  if (auto reason = locate_rejection(text)) {
    return fail(CoreError::http(fmt::format("Short locate {} rejected: {}", call.verb, *reason)));
  }
  return {};
}

}  // namespace

Status DxTradeClient::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  // The history arrives as ORDERS push messages; a failed request only shows in the log.
  std::string url = order_history_url(base_url(), from_ms, to_ms);
  diag_debug("[orders] POST {}\n", url);
  auto response = send_checked(http(), {Method::Post, url, xhr_headers(), std::string()}, BrokenBody::Kept);
  if (response) {
    diag_debug("[orders] historyToOrders request accepted\n");
  } else {
    diag_debug("[orders] historyToOrders failed: {}\n", response.error().message());
  }
  return {};
}

Status DxTradeClient::request_short_locate(std::string_view symbol, std::int64_t quantity, std::string_view) {
  // The platform's locate request names no destination: the argument is not sent.
  std::string account = account_id().value_or(std::string());
  return locate_call(*this, short_locate_issue_url(base_url(), account, symbol, quantity), {"", "issue", true});
}

Status DxTradeClient::accept_short_locate(std::string_view locate_id) {
  std::string account = account_id().value_or(std::string());
  return locate_call(*this, short_locate_accept_url(base_url(), account, locate_id), {" (accept)", "accept", false});
}

Status DxTradeClient::decline_short_locate(std::string_view locate_id) {
  std::string account = account_id().value_or(std::string());
  return locate_call(*this, short_locate_decline_url(base_url(), account, locate_id), {" (decline)", "decline", false});
}

}  // namespace orvane::dxtrade
