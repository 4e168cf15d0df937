#include "dxtrade/http_client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <zlib.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <map>
#include <mutex>
#include <stdexcept>

#include "dxtrade/cookie_store.hpp"
#include "dxtrade/url.hpp"
#include "net/connect.hpp"
#include "net/tls.hpp"
#include "numbers.hpp"

namespace orvane::dxtrade {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

namespace {

constexpr int kMaxRedirects = 5;
// Large enough for the longest order histories.
constexpr std::uint64_t kBodyLimit = std::uint64_t{256} << 20;
constexpr std::uint32_t kHeaderLimit = 256u << 10;
// Idle connections kept for reuse: one per origin, and no more than this in all.
constexpr std::size_t kMaxIdleConnections = 100;

bool header_text_ok(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

enum class Inflated { Ok, Invalid, TooLarge };

// Inflates a gzip body (one or more members) into `out`, which never grows past `limit`.
Inflated gunzip(std::string_view in, std::string& out, std::uint64_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Inflated::Invalid;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::array<char, 16384> chunk{};
  int rc = Z_OK;
  Inflated result = Inflated::Invalid;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = chunk.size() - z.avail_out;
    if (out.size() + produced > limit) {
      result = Inflated::TooLarge;
      break;
    }
    out.append(chunk.data(), produced);
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) {
        result = Inflated::Ok;
        break;
      }
      inflateReset(&z);  // another gzip member follows
      continue;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  return result;
}

std::string body_too_large() {
  return fmt::format("error reading response body: larger than {} MiB", kBodyLimit >> 20);
}

std::string timed_out(std::string_view what, std::chrono::milliseconds limit) {
  return fmt::format("{} timed out after {} milliseconds", what, limit.count());
}

// A transport failure: the client's text, and the system's error number where the system
// reported it.
CoreError transport_error(std::string text, const error_code& cause = {}) {
  const std::optional<int> number = net::system_error_number(cause);
  return CoreError::http(std::move(text), number ? CoreError::Code(ErrorCode::system(*number)) : std::nullopt);
}

// The client's own wording of a failed connect.
std::string connect_failure_text(const net::ConnectFailure& failure, const HttpClientOptions& options,
                                 bool connect_timeout_first) {
  using Stage = net::ConnectFailure::Stage;
  if (failure.timed_out) {
    if (!connect_timeout_first) return timed_out("Operation", options.deadline);
    return timed_out(failure.stage == Stage::Resolve ? "Resolving" : "Connection", options.connect_timeout);
  }
  switch (failure.stage) {
    case Stage::Resolve:
      return fmt::format("Could not resolve host: {}", failure.host);
    case Stage::Connect:
      return fmt::format("Failed to connect to {} port {}: {}", failure.host, failure.port, failure.error.message());
    case Stage::Tls:
      break;
  }
  if (failure.wrong_name()) {
    return fmt::format("SSL certificate problem: the certificate does not name '{}'", failure.host);
  }
  if (failure.verify_result != X509_V_OK) {
    return fmt::format("SSL certificate problem: {}", X509_verify_cert_error_string(failure.verify_result));
  }
  return fmt::format("TLS handshake with {} failed: {}", failure.host, failure.error.message());
}

// One connection to one origin, plain or TLS. Its io_context runs only inside the calls of
// the one request using the connection, on that request's thread.
class Connection {
 public:
  Connection() = default;
  ~Connection() {
    error_code ec;
    if (tls_ || plain_) lowest().socket().close(ec);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects within the connect timeout and the request's deadline, whichever ends first.
  // A failure is of the HTTP kind, with the client's text and the system's error number.
  Status open(const Endpoint& ep, asio::ssl::context* tls_context, const HttpClientOptions& options,
              Clock::time_point deadline) {
    const auto connect_deadline = std::min(deadline, Clock::now() + options.connect_timeout);
    const net::Peer peer{ep.host, ep.port};
    const net::ConnectOptions connect{options.resolve};
    std::optional<net::ConnectFailure> failure;
    if (tls_context) {
      auto stream = net::connect_tls(ioc_, *tls_context, peer, connect_deadline, connect);
      if (stream) {
        tls_.emplace(std::move(*stream));
      } else {
        failure = std::move(stream.error());
      }
    } else {
      auto stream = net::connect_tcp(ioc_, peer, connect_deadline, connect);
      if (stream) {
        plain_.emplace(std::move(*stream));
      } else {
        failure = std::move(stream.error());
      }
    }
    if (!failure) return {};
    plain_.emplace(ioc_);  // a closed stream, so that the connection always has one
    return fail(transport_error(connect_failure_text(*failure, options, connect_deadline < deadline), failure->error));
  }

  beast::flat_buffer& buffer() { return buffer_; }
  bool reused() const { return reused_; }
  void mark_reused() { reused_ = true; }
  beast::tcp_stream& lowest() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }

  // Whether an idle connection can take another request: the server has not closed it and
  // sent nothing since its last answer (a peek that would block). A connection that fails
  // this is replaced before anything is written to it.
  bool still_open() {
    tcp::socket& s = lowest().socket();
    if (!s.is_open() || buffer_.size() != 0) return false;
    error_code ec;
    s.non_blocking(true, ec);
    if (ec) return false;
    char byte = 0;
    s.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
    const bool open = ec == asio::error::would_block;
    s.non_blocking(false, ec);
    return open && !ec;
  }

  // Runs one asynchronous operation on the stream, `start(stream, handler)`, to its end. The
  // stream's expiry (set by the caller) ends it with beast::error::timeout at the latest.
  template <class Start>
  error_code run(Start&& start, std::size_t* bytes = nullptr) {
    bool done = false;
    error_code ec;
    auto handler = [&](error_code e, std::size_t n) {
      ec = e;
      if (bytes) *bytes = n;
      done = true;
    };
    if (tls_) {
      start(*tls_, handler);
    } else {
      start(*plain_, handler);
    }
    try {
      net::run_until(ioc_, [&] { return done; });
    } catch (const std::length_error&) {
      // Beast's header fields hold at most 64 KiB each and throw beyond: a header too large.
      error_code ignored;
      lowest().socket().close(ignored);
      return http::error::header_limit;
    }
    return ec;
  }

 private:
  asio::io_context ioc_;  // first, so it outlives the streams
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls_;
  std::optional<beast::tcp_stream> plain_;
  beast::flat_buffer buffer_;  // bytes read past the last answer
  bool reused_ = false;
};

using Request = http::request<http::string_body>;

// The request as it goes on the wire: Host, User-Agent, the request's headers in their
// order, and Content-Length when there is a body or the method expects one (POST, PUT).
Request build_request(Method method, const Endpoint& ep, const Headers& headers,
                      const std::optional<std::string>& body) {
  Request req(http::string_to_verb(method_name(method)), ep.target, 11);
  req.set(http::field::host, ep.host_header());
  req.set(http::field::user_agent, kUserAgent);
  for (const auto& [name, value] : headers) req.insert(name, value);
  if (body) req.body() = *body;
  req.prepare_payload();
  return req;
}

// How one request and its answer on a connection ended.
struct RoundTrip {
  std::optional<HttpResponse> response;  // the status line and headers arrived
  std::optional<CoreError> error;        // transport failure (with `response`: while reading the body)
  bool nothing_received = false;         // failed before the first byte of an answer
  bool too_large = false;                // the body is larger than the limit: the request fails
  bool keep_open = false;                // the connection may serve another request
};

RoundTrip round_trip(Connection& conn, Request& request, const HttpClientOptions& options, Clock::time_point deadline) {
  RoundTrip out;
  auto timeout = [&] { return transport_error(timed_out("Operation", options.deadline)); };
  conn.lowest().expires_at(deadline);
  struct NoExpiry {
    Connection& conn;
    // Cancelling the timer throws only when the system refuses a timer operation.
    ~NoExpiry() { conn.lowest().expires_never(); }  // NOLINT(bugprone-exception-escape)
  } no_expiry{conn};

  error_code ec = conn.run([&](auto& stream, auto handler) { http::async_write(stream, request, handler); });
  if (ec == beast::error::timeout) {
    out.error = timeout();
    return out;
  }
  if (ec) {
    out.error = transport_error(fmt::format("Failed sending the request: {}", ec.message()), ec);
    out.nothing_received = true;
    return out;
  }

  // Interim 1xx answers are skipped.
  std::optional<http::response_parser<http::string_body>> parser;
  for (;;) {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(kBodyLimit);
    std::size_t bytes = 0;
    ec = conn.run([&](auto& stream, auto handler) { http::async_read_header(stream, conn.buffer(), *parser, handler); },
                  &bytes);
    if (ec == beast::error::timeout) {
      out.error = timeout();
      return out;
    }
    if (ec == http::error::body_limit) {
      out.error = transport_error(body_too_large());
      out.too_large = true;
      return out;
    }
    if (ec) {
      if (!parser->got_some()) {
        out.nothing_received = true;
        out.error = ec == http::error::end_of_stream || ec == asio::error::eof
                        ? transport_error("Empty reply from server")
                        : transport_error(fmt::format("Failed receiving the answer: {}", ec.message()), ec);
      } else {
        out.error = transport_error(fmt::format("Malformed HTTP answer: {}", ec.message()), ec);
      }
      return out;
    }
    // Beast's own header limit is approximate when the head arrives in pieces; this one is
    // exact: the status line, the fields and the blank line.
    if (bytes > kHeaderLimit) {
      out.error = transport_error("Malformed HTTP answer: header limit exceeded");
      return out;
    }
    const unsigned status = parser->get().result_int();
    if (status < 100 || status >= 200 || status == 101) break;
  }

  HttpResponse response;
  response.status = parser->get().result_int();
  for (const auto& field : parser->get()) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (!parser->is_done()) {
    ec = conn.run([&](auto& stream, auto handler) { http::async_read(stream, conn.buffer(), *parser, handler); });
  }
  if (ec == beast::error::timeout) {
    out.error = timeout();
  } else if (ec == http::error::body_limit) {
    out.error = transport_error(body_too_large());
    out.too_large = true;
  } else if (ec) {
    out.error = ec == http::error::partial_message ? transport_error("the connection closed before the end of the body")
                                                   : transport_error(ec.message(), ec);
  } else {
    response.body = std::move(parser->get().body());
    out.keep_open = parser->get().keep_alive() && !parser->need_eof();
  }
  out.response = std::move(response);
  return out;
}

// Inflates a gzip body in place; anything else stays as it came. A body that inflates past
// the body limit fails the request (a transport failure); one that is not gzip is a body
// error.
Status decode_gzip(HttpResponse& response) {
  auto encoding = response.header_values("Content-Encoding");
  if (response.body_error || encoding.size() != 1) return {};
  if (!beast::iequals(encoding.front(), "gzip") && !beast::iequals(encoding.front(), "x-gzip")) return {};
  std::string plain;
  switch (gunzip(response.body, plain, kBodyLimit)) {
    case Inflated::Ok:
      response.body = std::move(plain);
      return {};
    case Inflated::TooLarge:
      return fail(CoreError::http(fmt::format("error decoding response body: larger than {} MiB", kBodyLimit >> 20)));
    case Inflated::Invalid:
      break;
  }
  response.body.clear();
  response.body_error = "error decoding response body: invalid gzip data";
  return {};
}

// The URL with "/" as its path when it names none ("http://h?q" -> "http://h/?q"), as the
// answering URL is reported.
std::string with_path(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t end = url.find_first_of("/?#", scheme + 3);
  if (end != std::string_view::npos && url[end] == '/') return std::string(url);
  std::string out(url);
  out.insert(end == std::string_view::npos ? out.size() : end, "/");
  return out;
}

// Headers that carry the session: they never follow a redirect to another origin.
bool is_session_header(std::string_view name) {
  return beast::iequals(name, "Cookie") || beast::iequals(name, "X-CSRF-Token") ||
         beast::iequals(name, "X-Atmosphere-tracking-id");
}

// Headers that describe the body: they go when a redirect drops the body.
bool is_body_header(std::string_view name) {
  return beast::iequals(name, "Content-Type") || beast::iequals(name, "Content-Encoding") ||
         beast::iequals(name, "Content-Language") || beast::iequals(name, "Content-Location");
}

// A redirect from https to plain http, which is never followed.
bool leaves_tls(std::string_view from, std::string_view to) {
  auto a = parse_url(from), b = parse_url(to);
  return a && b && a->tls && !b->tls;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether following the redirect would send a POST, PUT or DELETE again as it was: 307 and 308
// keep every method, 301 and 302 keep PUT and DELETE (they turn only POST into GET).
bool repeats_request(Method method, long status) {
  if (method == Method::Get) return false;
  if (status == 307 || status == 308) return true;
  return (status == 301 || status == 302) && method != Method::Post;
}

}  // namespace

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (beast::iequals(n, name)) out.push_back(v);
  }
  return out;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  // The trust of every TLS connection: the system store and the extra authorities. Set up
  // once, by the first request to an https URL; a client that speaks plain HTTP only never
  // loads the trust store.
  std::once_flag tls_once;
  std::optional<asio::ssl::context> tls_context;
  std::string tls_context_error;

  asio::ssl::context* tls() {
    std::call_once(tls_once, [this] { make_tls_context(); });
    return tls_context ? &*tls_context : nullptr;
  }

  void make_tls_context() {
    try {
      tls_context.emplace(asio::ssl::context::tls_client);
      if (error_code ec = net::trust_authorities(*tls_context, options.extra_ca_pem)) {
        tls_context.reset();
        tls_context_error = fmt::format("SSL certificate problem: invalid extra authority: {}", ec.message());
      }
    } catch (const boost::system::system_error& e) {
      tls_context.reset();
      tls_context_error = fmt::format("TLS setup failed: {}", e.code().message());
    }
  }

  std::mutex mutex;                                         // guards `idle`
  std::map<std::string, std::unique_ptr<Connection>> idle;  // by origin

  CookieJar jar;  // the session's cookies: every Set-Cookie received, the Cookie of every request

  static std::string origin_key(const Endpoint& ep) {
    return fmt::format("{}://{}:{}", ep.tls ? "https" : "http", ascii_lower(ep.host), ep.port);
  }

  std::unique_ptr<Connection> take_idle(const std::string& origin) {
    std::lock_guard lock(mutex);
    auto it = idle.find(origin);
    if (it == idle.end()) return nullptr;
    auto conn = std::move(it->second);
    idle.erase(it);
    return conn;
  }

  void keep_idle(const std::string& origin, std::unique_ptr<Connection> conn) {
    conn->mark_reused();
    std::lock_guard lock(mutex);
    if (idle.size() >= kMaxIdleConnections && !idle.contains(origin)) return;
    // Another request to the same origin may have left its connection meanwhile; the newer
    // one stays.
    idle[origin] = std::move(conn);
  }

  // One request to one URL, without following redirects.
  // `written` is set once the request starts to go out on a connection.
  Result<HttpResponse> perform(Method method, const std::string& url, const Headers& headers,
                               const std::optional<std::string>& body, Clock::time_point deadline, bool& written);
};

Result<HttpResponse> HttpClient::Impl::perform(Method method, const std::string& url, const Headers& headers,
                                               const std::optional<std::string>& body, Clock::time_point deadline,
                                               bool& written) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return fail(CoreError::http("Malformed URL: no scheme"));
  const std::string_view scheme = std::string_view(url).substr(0, scheme_end);
  if (!beast::iequals(scheme, "http") && !beast::iequals(scheme, "https")) {
    return fail(CoreError::http(fmt::format("Protocol \"{}\" not supported", scheme)));
  }
  std::string reason;
  auto ep = parse_url(url, &reason);
  if (!ep) return fail(CoreError::http(fmt::format("Malformed URL: {}", reason)));
  asio::ssl::context* const tls_context = ep->tls ? tls() : nullptr;
  if (ep->tls && tls_context == nullptr) return fail(CoreError::http(tls_context_error));
  Request request = build_request(method, *ep, headers, body);
  const std::string origin = origin_key(*ep);

  // A kept connection the server has closed since its last answer is replaced before the
  // request is written. Once written, a request that fails is that request's failure: only a
  // GET on a kept connection that failed before any byte of an answer is sent once more, on
  // a fresh connection (the server may have closed it in the meantime). Any other method is
  // never resent: the server may have read it and acted on it.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> conn = attempt == 0 ? take_idle(origin) : nullptr;
    if (conn && !conn->still_open()) conn.reset();
    if (!conn) {
      conn = std::make_unique<Connection>();
      if (auto opened = conn->open(*ep, tls_context, options, deadline); !opened) {
        return fail(std::move(opened.error()));
      }
    }
    written = true;
    RoundTrip result = round_trip(*conn, request, options, deadline);
    if (!result.response) {
      if (method == Method::Get && conn->reused() && result.nothing_received && attempt == 0) continue;
      return fail(std::move(*result.error));
    }
    HttpResponse response = std::move(*result.response);
    response.url = url;
    if (result.error) {
      // The answer arrived but its body did not; a redirect is of no use without the rest.
      if (result.too_large || response.status < 200 || is_redirect(response.status)) {
        return fail(std::move(*result.error));
      }
      response.body.clear();
      response.body_error = fmt::format("error reading the response body: {}", result.error->message());
      return response;
    }
    if (result.keep_open) keep_idle(origin, std::move(conn));
    return response;
  }
}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

HttpClient::~HttpClient() = default;

std::string HttpClient::cookie_header(std::string_view url) const {
  const std::optional<Endpoint> endpoint = parse_url(url);
  return endpoint ? impl_->jar.header_for(*endpoint) : std::string();
}

void HttpClient::store_cookie(std::string_view url, std::string_view set_cookie) {
  if (const std::optional<Endpoint> endpoint = parse_url(url)) impl_->jar.receive(*endpoint, set_cookie);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, bool* written) const {
  bool any_written = false;
  struct Report {
    bool& any;
    bool* out;
    ~Report() {
      if (out) *out = any;
    }
  } report{any_written, written};
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !header_text_ok(name) || name.find(':') != std::string::npos || !header_text_ok(value)) {
      return fail(CoreError::http(fmt::format("Invalid request header: {}", name)));
    }
  }
  const Clock::time_point deadline = Clock::now() + impl_->options.deadline;
  Method method = request.method;
  std::string url = with_path(request.url);
  std::optional<std::string> body = request.body;
  bool body_headers = true;
  for (int redirects = 0;; ++redirects) {
    // The session's secrets go only to the origin of the first request; body headers only
    // with the body. The Cookie header is the jar's for this hop's URL: in the place the
    // request names one (also when empty), else last when any cookie applies.
    const bool home = redirects == 0 || same_origin(request.url, url);
    const std::optional<Endpoint> endpoint = parse_url(url);
    std::string jar_cookie;
    if (home && endpoint) jar_cookie = impl_->jar.header_for(*endpoint);
    Headers headers;
    bool cookie_placed = false;
    for (const auto& header : request.headers) {
      if (!home && is_session_header(header.first)) continue;
      if (!body_headers && is_body_header(header.first)) continue;
      if (beast::iequals(header.first, "Cookie")) {
        if (cookie_placed) continue;
        cookie_placed = true;
        headers.emplace_back(header.first, jar_cookie);
        continue;
      }
      headers.push_back(header);
    }
    if (!cookie_placed && !jar_cookie.empty()) headers.emplace_back("Cookie", std::move(jar_cookie));
    auto response = impl_->perform(method, url, headers, body, deadline, any_written);
    if (!response) return response;
    // Cookies of another origin are not taken: nothing is ever sent there.
    if (home && endpoint) {
      for (const std::string& value : response->header_values("Set-Cookie")) impl_->jar.receive(*endpoint, value);
    }
    std::optional<std::string> next;
    if (is_redirect(response->status)) {
      auto location = response->header_values("Location");
      if (!location.empty()) next = resolve_redirect(url, location.front());
    }
    if (!next) {
      if (auto decoded = decode_gzip(*response); !decoded) return fail(std::move(decoded.error()));
      return response;
    }
    // A redirect that keeps the method would write the request a second time: the first one
    // reached the platform, which may have acted on it.
    const long status = response->status;
    if (repeats_request(method, status)) {
      return fail(
          CoreError::http(fmt::format("Refused to follow the redirect of {} {} to {}: it would send the request again",
                                      method_name(method), url, *next)));
    }
    if (redirects == kMaxRedirects) {
      return fail(CoreError::http(fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
    }
    if (leaves_tls(url, *next)) {
      return fail(CoreError::http(
          fmt::format("Refused to follow the redirect from {} to {}: it leaves https for http", url, *next)));
    }
    // As a browser does: 303 turns every method into GET, 301 and 302 turn POST into GET,
    // each without the body; a GET is followed as it was.
    if ((status == 303 && method != Method::Get) || ((status == 301 || status == 302) && method == Method::Post)) {
      method = Method::Get;
      body.reset();
      body_headers = false;
    }
    url = std::move(*next);
  }
}

CoreError status_error(const HttpResponse& response) {
  return CoreError::http(fmt::format("HTTP {} from {}: {}", response.status, response.url, response.body),
                         ErrorCode::http(static_cast<int>(response.status)));
}

Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request, BrokenBody broken) {
  auto response = client.send(request);
  if (!response) return response;
  if (response->status >= 400) return fail(status_error(*response));
  if (response->body_error && broken == BrokenBody::Fails) return fail(CoreError::io(*response->body_error));
  return response;
}

CoreError json_read_error(std::string_view reader_message) {
  return CoreError::io(fmt::format("Failed to read JSON: {}", reader_message));
}

Result<nlohmann::json> read_json_value(std::string_view body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
      if (std::size_t close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return fail(json_read_error(text));
  }
}

}  // namespace orvane::dxtrade
