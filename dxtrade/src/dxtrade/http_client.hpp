#pragma once
// The one HTTP client of a DXtrade session (HTTP/1.1 over Boost.Beast, kept out of this
// header). Fixed configuration: the browser user agent, connect timeout and overall
// deadline, at most 5 redirects (methods, bodies and the session as a browser treats them,
// see url.hpp, except that a write is never repeated), no proxy, gzip decoding only, one
// kept-alive connection per origin. It connects through the shared connect step
// (net/connect.hpp: SNI, verified peers and one host-name rule). Safe to use from several
// threads at once.
//
// The client sends exactly the headers a request names, in their order, after Host and
// User-Agent, followed by Content-Length when there is a body or the method is POST.
//
// Cookies: the client holds the session's one cookie jar (cookie_store.hpp, RFC 6265). It
// takes every Set-Cookie of every answer, redirect hops included, and gives every request
// its Cookie header, made afresh for the URL of each hop: in the place where the request
// names a Cookie header (whose value is replaced, and which is sent empty when no cookie
// applies, as the web client's XHRs do), or else as the last header when any cookie applies
// (the start page and its hops). The push channel's handshake takes its Cookie header from
// the same jar (cookie_header).
//
// Redirects: Cookie, X-CSRF-Token and X-Atmosphere-tracking-id go only to the origin of the
// first request, and the jar takes no cookie from another origin's answer; a redirect from
// https to http is refused. A redirect that would send a POST, PUT or DELETE again (307 or
// 308 to any of them, 301 or 302 to a PUT or DELETE) ends the request as its failure; a
// 301, 302 or 303 to a POST (and a 303 to a PUT or DELETE) is followed as a GET without the
// body.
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
// from {https URL} to {http URL}: it leaves https for http", "Refused to follow the redirect
// of {METHOD} {URL} to {target URL}: it would send the request again", "error reading
// response body: larger than 256 MiB", "error decoding response body: larger than 256 MiB".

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

  // The jar's Cookie header value for a request to `url` (http, https, ws or wss: wss counts
  // as secure); empty when no cookie applies or the URL does not parse.
  std::string cookie_header(std::string_view url) const;

  // Records one Set-Cookie value as the answer of a request to `url` would.
  void store_cookie(std::string_view url, std::string_view set_cookie);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "HTTP {} from {}: {}" (status, URL, body text), with the status as its code.
CoreError status_error(const HttpResponse& response);

// What send_checked makes of an answer whose body broke off half-way.
enum class BrokenBody {
  Fails,  // the IO error with the client's text
  Kept,   // the answer, with body_error set and an empty body: for callers that only read the
          // body for a log line or a refusal it may hold
};

// send(), then a status of 400 or above becomes status_error, and an unreadable body is
// taken as `broken` says. Every REST request of the connector goes through here but the
// trade requests, which need send()'s `written`.
Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request,
                                  BrokenBody broken = BrokenBody::Fails);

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
