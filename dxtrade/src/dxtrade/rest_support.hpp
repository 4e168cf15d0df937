#pragma once
// Small pieces shared by the connector's REST operations: sending with a prepared header
// set, and the two ways an answer's body is taken (a body that cannot be read is an error
// for the operations that return it, and the empty text for those that only log it).

#include <optional>
#include <string>

#include "dxtrade/headers.hpp"
#include "dxtrade/http_client.hpp"
#include "error.hpp"

namespace orvane::dxtrade {

// Sends the request. Status 400 or above is the "HTTP {} from {}: {}" error, a transport
// failure the client's own error; an answer whose body failed half-way is returned with
// its body_error set.
Result<HttpResponse> send_request(const HttpClient& http, Method method, const std::string& url, const Headers& headers,
                                  std::optional<std::string> body);

// The body text, or the IO error when it could not be read.
Result<std::string> body_text(HttpResponse&& response);

// The body text, or the empty text when it could not be read.
std::string body_or_empty(HttpResponse&& response);

}  // namespace orvane::dxtrade
