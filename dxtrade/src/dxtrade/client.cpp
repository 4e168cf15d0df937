#include "dxtrade/client.hpp"

#include "dxtrade/account_switch.hpp"

namespace orvane::dxtrade {

DxTradeClient::DxTradeClient(ClientFields f)
    : base_url_(std::move(f.base_url)),
      csrf_token_(std::move(f.csrf_token)),
      tracking_id_(std::move(f.tracking_id)),
      default_stock_route_(std::move(f.default_stock_route)),
      http_(f.http ? std::move(f.http) : std::make_unique<HttpClient>()),
      account_id_(std::move(f.account_id)),
      allow_live_(f.allow_live) {}

std::optional<std::string> DxTradeClient::account_id() const {
  std::lock_guard lock(account_mutex_);
  return account_id_;
}

Headers DxTradeClient::xhr_headers() const {
  std::lock_guard lock(session_mutex_);
  std::string cookie = http_->cookie_header(base_url_ + "/");
  return xhr_header_set(
      {.base_url = base_url_, .cookie = cookie, .csrf_token = &csrf_token_, .tracking_id = &tracking_id_});
}

Result<HttpResponse> DxTradeClient::rest_call(Method method, const std::string& url,
                                              std::optional<std::string> body) const {
  HttpRequest request{method, url, xhr_headers(), std::move(body)};
  return send_checked(*http_, request);
}

Result<std::string> DxTradeClient::rest_text(Method method, const std::string& url,
                                             std::optional<std::string> body) const {
  auto response = rest_call(method, url, std::move(body));
  if (!response) return fail(std::move(response.error()));
  return std::move(response->body);
}

Result<nlohmann::json> DxTradeClient::rest_json_value(Method method, const std::string& url,
                                                      std::optional<std::string> body) const {
  auto text = rest_text(method, url, std::move(body));
  if (!text) return fail(std::move(text.error()));
  return read_json_value(*text);
}

Status DxTradeClient::switch_account(std::string_view account_id) {
  {
    // The session lock is held for the whole request: requests that need the Cookie header
    // wait until the switch answer's cookies are in the jar.
    std::lock_guard lock(session_mutex_);
    auto switched = switch_account_request(*http_, base_url_, csrf_token_, account_id);
    if (!switched) return switched;
  }
  std::lock_guard lock(account_mutex_);
  account_id_ = std::string(account_id);
  return {};
}

// Positions and orders arrive only as push events.
Result<std::vector<Position>> DxTradeClient::fetch_positions() { return std::vector<Position>{}; }
Result<std::vector<Order>> DxTradeClient::fetch_orders() { return std::vector<Order>{}; }

std::string_view DxTradeClient::name() const { return "dxtrade"; }

void DxTradeClient::disconnect() {}

}  // namespace orvane::dxtrade
