#pragma once
// The one HTTP client of a DXtrade session (HTTP/1.1 over Boost.Beast, kept out of this
// header). Fixed configuration: the browser user agent, connect timeout and overall
// deadline, at most 5 redirects (methods, bodies and the cookie as a browser treats them,
// see url.hpp), no proxy, gzip decoding only, one kept-alive connection per origin. It
// connects through the shared connect step (net/connect.hpp: SNI, verified peers and one
// host-name rule). Safe to use from several threads at once.
//
// The client sends exactly the headers a request names, in their order, after Host and
// User-Agent, followed by Content-Length when there is a body or the method is POST.
//
// Cookies: the client keeps a store of its own (cookie_store.hpp) that records every
// Set-Cookie of every answer, redirect hops included. A request that names no Cookie header
// gets the store's cookies for its URL as its last header (the start page and its hops);
// one that names its own (every XHR, from the session cookie map) goes with that one alone.
//
// Redirects: Cookie, X-CSRF-Token and X-Atmosphere-tracking-id go only to the origin of the
// first request, and a redirect from https to http is refused.
//
// Never twice: a request is written once. A kept connection the server has closed is
// replaced before anything is written; a request that fails after it was written fails,
// except a GET on a kept connection that got no byte of an answer, which is sent once more
// on a fresh connection. POST, PUT and DELETE are never resent.
//
// Bounds of what is read: the status line and headers 256 KiB (a header field 64 KiB), the
// body 256 MiB as it comes and 256 MiB once inflated; past a bound the request fails.
//
// Transport failure texts: "Could not resolve host: {host}", "Failed to connect to {host}
// port {port}: {reason}", "SSL certificate problem: {reason}", "{Resolving|Connection|
// Operation} timed out after {limit} milliseconds", "Empty reply from server", "Malformed
// HTTP answer: {reason}", "Maximum (5) redirects followed", "Refused to follow the redirect
// from {https URL} to {http URL}: it leaves https for http", "error reading response body:
// larger than 256 MiB", "error decoding response body: larger than 256 MiB".

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/headers.hpp"
#include "dxtrade/json_read.hpp"
#include "error.hpp"
#include "net/connect.hpp"
#include "timings.hpp"

namespace orvane::dxtrade {

enum class Method { Get, Post, Put, Delete };
std::string_view method_name(Method method);

struct HttpRequest {
  Method method = Method::Get;
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // sent as is; absent sends no body (POST: empty body)
};

struct HttpResponse {
  long status = 0;
  std::string url;  // the URL that answered, after redirects
  Headers headers;  // of the final response, in order
  std::string body;
  // Set when the answer arrived but its body could not be read in full; `body` is then empty.
  std::optional<std::string> body_error;

  // Values of every header with this name (case-insensitive), in order.
  std::vector<std::string> header_values(std::string_view name) const;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout = Timings{}.http_connect_timeout;
  std::chrono::milliseconds deadline = Timings{}.http_deadline;
  // PEM certificates trusted in addition to the system store. Set only in-process (tests
  // against a local platform with a generated certificate); never from outside input.
  std::string extra_ca_pem;
  // Where names are resolved: the system when empty. Set only in-process, by tests.
  net::Resolver resolve;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs the request. A transport failure (resolution, connect, TLS, timeout, too many
  // redirects, malformed answer) is an HTTP-kind error with the client's own text, and the
  // system's error number as its code where the system reported the failure. An answer
  // whose body fails half-way is returned with `body_error` set. Statuses are not checked
  // here (see send_checked). With `written`, it tells whether anything of the request (of any
  // hop) started to go out on a connection: a failure after that may have reached the server,
  // which may have acted on the request.
  Result<HttpResponse> send(const HttpRequest& request, bool* written = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "HTTP {} from {}: {}" (status, URL, body text), with the status as its code.
CoreError status_error(const HttpResponse& response);

// send(), then a status of 400 or above becomes status_error, and an unreadable body the IO
// error with the client's text.
Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request);

// The reader's message, for "Failed to read JSON: {}".
CoreError json_read_error(std::string_view reader_message);

// The body as one JSON document (white space around it allowed, nothing else), or the IO
// error "Failed to read JSON: {}".
Result<nlohmann::json> read_json_value(std::string_view body);

// The body as one record by the record reading rules, or the same IO error.
template <class T>
Result<T> read_json_record(std::string_view body) {
  auto record = json::read_text<T>(body);
  if (!record) return fail(json_read_error(record.error().message()));
  return std::move(*record);
}

}  // namespace orvane::dxtrade
