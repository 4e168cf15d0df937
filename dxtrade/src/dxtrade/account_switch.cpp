#include "dxtrade/account_switch.hpp"

#include <fmt/format.h>

#include "diag.hpp"
#include "dxtrade/url.hpp"

namespace orvane::dxtrade {

Status switch_account_request(const HttpClient& http, std::string_view base_url, const std::string& csrf_token,
                              std::string_view account_id) {
  HttpRequest request;
  request.method = Method::Post;
  request.url = fmt::format("{}/api/accounts/switch?accountId={}", base_url, query_value(account_id));
  std::string cookie = http.cookie_header(request.url);
  request.headers = xhr_header_set({.base_url = base_url, .cookie = cookie, .csrf_token = &csrf_token});
  auto response = http.send(request);
  if (!response) return fail(std::move(response.error()));
  if (response->status >= 400) {
    diag_always("[auth] switch_account got {} for account {}: {}\n", response->status, account_id, response->body);
  }
  return {};
}

}  // namespace orvane::dxtrade
