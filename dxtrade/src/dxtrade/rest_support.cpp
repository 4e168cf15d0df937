#include "dxtrade/rest_support.hpp"

namespace orvane::dxtrade {

Result<HttpResponse> send_request(const HttpClient& http, Method method, const std::string& url, const Headers& headers,
                                  std::optional<std::string> body) {
  auto response = http.send(HttpRequest{method, url, headers, std::move(body)});
  if (!response) return response;
  if (response->status >= 400) return fail(status_error(*response));
  return response;
}

Result<std::string> body_text(HttpResponse&& response) {
  if (response.body_error) return fail(CoreError::io(*response.body_error));
  return std::move(response.body);
}

std::string body_or_empty(HttpResponse&& response) {
  if (response.body_error) return {};
  return std::move(response.body);
}

}  // namespace orvane::dxtrade
