#include "dxtrade/login.hpp"

#include <fmt/format.h>

#include "dxtrade/csrf.hpp"
#include "dxtrade/headers.hpp"
#include "json_text.hpp"

namespace orvane::dxtrade {

std::string login_body(const Credentials& credentials) {
  // Keys in ascending order, as nlohmann::json keeps them.
  return compact_json(nlohmann::json{{"password", credentials.password}, {"username", credentials.username}});
}

bool login_succeeded(const nlohmann::json& response) {
  if (!response.is_object()) return false;
  auto info = response.find("loginInfoTO");
  if (info == response.end() || !info->is_object()) return false;
  auto ok = info->find("successful");
  return ok != info->end() && ok->is_boolean() && ok->get<bool>();
}

Result<LoginSession> login(const std::string& base_url, const CredentialLoader& load_credentials,
                           HttpClientOptions http_options) {
  LoginSession session;
  session.http = std::make_unique<HttpClient>(std::move(http_options));

  auto credentials = load_credentials();
  if (!credentials) return fail(std::move(credentials.error()));

  auto page = send_checked(*session.http, {Method::Get, base_url, navigation_headers(), std::nullopt});
  if (!page) return fail(std::move(page.error()));
  session.csrf_token = extract_csrf_token(page->body);

  const std::string url = base_url + "/api/auth/login";
  std::string cookie = session.http->cookie_header(url);
  HttpRequest request{Method::Post, url, xhr_header_set({.base_url = base_url, .cookie = cookie}),
                      login_body(*credentials)};
  auto answer = session.http->send(request);
  if (!answer) return fail(std::move(answer.error()));
  if (answer->status >= 400) return fail(status_error(*answer));
  if (answer->body_error) return fail(CoreError::io(*answer->body_error));

  auto json = read_json_value(answer->body);
  if (!json) return fail(std::move(json.error()));
  if (!login_succeeded(*json)) return fail(CoreError::login(fmt::format("Login failed: {}", json->dump(2))));
  return session;
}

}  // namespace orvane::dxtrade
