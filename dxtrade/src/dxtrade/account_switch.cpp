#include "dxtrade/account_switch.hpp"

#include <fmt/format.h>

#include "diag.hpp"
#include "dxtrade/url.hpp"

namespace orvane::dxtrade {

Status switch_account_request(const HttpClient& http, std::string_view base_url, const std::string& csrf_token,
                              std::string_view account_id, CookieMap& cookies) {
  HttpRequest request;
  request.method = Method::Post;
  request.url = fmt::format("{}/api/accounts/switch?accountId={}", base_url, query_value(account_id));
  std::string cookie = cookie_header(cookies);
  request.headers = xhr_header_set({.base_url = base_url, .cookie = cookie, .csrf_token = &csrf_token});
  auto response = http.send(request);
  if (!response) return fail(std::move(response.error()));
  store_set_cookies(cookies, response->header_values("Set-Cookie"));
  if (response->status >= 400) {
    diag_always("[auth] switch_account got {} for account {}: {}\n", response->status, account_id, response->body);
  }
  return {};
}

}  // namespace orvane::dxtrade
