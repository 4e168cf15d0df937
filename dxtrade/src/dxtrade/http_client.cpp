#include "dxtrade/http_client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <zlib.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "dxtrade/tls.hpp"
#include "dxtrade/url.hpp"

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

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto la = static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]);
    auto lb = static_cast<char>(b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i]);
    if (la != lb) return false;
  }
  return true;
}

bool header_text_ok(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// Inflates a gzip body (one or more members). False when the data is not valid gzip.
bool gunzip(std::string_view in, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::array<char, 16384> chunk{};
  int rc = Z_OK;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - z.avail_out);
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      inflateReset(&z);  // another gzip member follows
      continue;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

std::string timed_out(std::string_view what, std::chrono::milliseconds limit) {
  return fmt::format("{} timed out after {} milliseconds", what, limit.count());
}

// Name resolution runs on a thread of its own: the system resolver cannot be interrupted,
// and a request that runs out of time must not wait for it. The thread finishes on its own.
struct Resolution {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  error_code ec;
  tcp::resolver::results_type results;
};

std::shared_ptr<Resolution> start_resolving(const std::string& host, const std::string& port) {
  auto state = std::make_shared<Resolution>();
  std::thread([state, host, port] {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    error_code ec;
    auto results = resolver.resolve(host, port, ec);
    std::lock_guard lock(state->mutex);
    state->ec = ec;
    state->results = std::move(results);
    state->done = true;
    state->ready.notify_all();
  }).detach();
  return state;
}

// One connection to one origin, plain or TLS. Its io_context runs only inside the calls of
// the one request using the connection, on that request's thread.
class Connection {
 public:
  explicit Connection(asio::ssl::context* tls_context) {
    if (tls_context) {
      tls_.emplace(ioc_, *tls_context);
    } else {
      plain_.emplace(ioc_);
    }
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  beast::flat_buffer& buffer() { return buffer_; }
  bool reused() const { return reused_; }
  void mark_reused() { reused_ = true; }

  void close() {
    error_code ec;
    socket().close(ec);
  }

  // Runs handlers until `done` or the deadline. True when `done`.
  bool run_until(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
      if (ioc_.stopped()) ioc_.restart();
      if (ioc_.run_one_until(deadline) == 0) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
      }
    }
    return true;
  }

  // After a timeout: closes the socket and lets the aborted operation finish.
  void abandon(const std::function<bool()>& done) {
    close();
    run_until(done, Clock::now() + std::chrono::seconds(1));
  }

  // Connects, and for TLS performs the handshake with SNI and peer and host-name
  // verification. Empty on success, else the failure text.
  std::optional<std::string> open(const Endpoint& ep, const HttpClientOptions& options, Clock::time_point deadline) {
    const auto started = Clock::now();
    const auto connect_deadline = std::min(deadline, started + options.connect_timeout);
    auto expired = [&](std::string_view what) {
      return connect_deadline < deadline ? timed_out(what, options.connect_timeout)
                                         : timed_out("Operation", options.deadline);
    };

    tcp::resolver::results_type endpoints;
    error_code ec;
    const auto literal = asio::ip::make_address(ep.host, ec);
    const bool ip_literal = !ec;
    if (ip_literal) {
      endpoints = tcp::resolver::results_type::create(tcp::endpoint(literal, port_number(ep.port)), ep.host, ep.port);
    } else {
      auto resolution = start_resolving(ep.host, ep.port);
      std::unique_lock lock(resolution->mutex);
      if (!resolution->ready.wait_until(lock, connect_deadline, [&] { return resolution->done; })) {
        return expired("Resolving");
      }
      if (resolution->ec || resolution->results.empty()) return fmt::format("Could not resolve host: {}", ep.host);
      endpoints = resolution->results;
    }

    bool done = false;
    asio::async_connect(socket(), endpoints, [&](error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (!run_until([&] { return done; }, connect_deadline)) {
      abandon([&] { return done; });
      return expired("Connection");
    }
    if (ec) return fmt::format("Failed to connect to {} port {}: {}", ep.host, ep.port, ec.message());
    error_code ignored;
    socket().set_option(tcp::no_delay(true), ignored);

    if (!tls_) return std::nullopt;
    SSL* ssl = tls_->native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (ip_literal) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, ep.host.c_str()) != 1) return "TLS: cannot set the peer address";
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (X509_VERIFY_PARAM_set1_host(param, ep.host.c_str(), 0) != 1 ||
          SSL_set_tlsext_host_name(ssl, ep.host.c_str()) != 1) {
        return "TLS: cannot set the server name";
      }
    }
    tls_->set_verify_mode(asio::ssl::verify_peer);
    done = false;
    tls_->async_handshake(asio::ssl::stream_base::client, [&](error_code e) {
      ec = e;
      done = true;
    });
    if (!run_until([&] { return done; }, connect_deadline)) {
      abandon([&] { return done; });
      return expired("Connection");
    }
    if (!ec) return std::nullopt;
    long verified = SSL_get_verify_result(ssl);
    if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      return fmt::format("SSL certificate problem: the certificate does not name '{}'", ep.host);
    }
    if (verified != X509_V_OK)
      return fmt::format("SSL certificate problem: {}", X509_verify_cert_error_string(verified));
    return fmt::format("TLS handshake with {} failed: {}", ep.host, ec.message());
  }

  // Runs one asynchronous operation on the stream: `start(stream, handler)`.
  template <class Start>
  bool run(Start&& start, error_code& ec, std::size_t& bytes, Clock::time_point deadline) {
    bool done = false;
    auto handler = [&](error_code e, std::size_t n) {
      ec = e;
      bytes = n;
      done = true;
    };
    if (tls_) {
      start(*tls_, handler);
    } else {
      start(*plain_, handler);
    }
    if (run_until([&] { return done; }, deadline)) return true;
    abandon([&] { return done; });
    return false;
  }

 private:
  static unsigned short port_number(const std::string& port) {
    unsigned long n = 0;
    for (char c : port) n = n * 10 + static_cast<unsigned long>(c - '0');
    return static_cast<unsigned short>(n);
  }

  tcp::socket& socket() { return tls_ ? beast::get_lowest_layer(*tls_).socket() : plain_->socket(); }

  asio::io_context ioc_;  // first, so it outlives the streams
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls_;
  std::optional<beast::tcp_stream> plain_;
  beast::flat_buffer buffer_;  // bytes read past the last answer
  bool reused_ = false;
};

// The wire form of one request: the request line, Host, User-Agent, the request's headers
// in their order, and Content-Length when there is a body or the method is POST.
std::string request_text(Method method, const Endpoint& ep, const Headers& headers,
                         const std::optional<std::string>& body) {
  std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: {}\r\n", method_name(method), ep.target,
                                ep.host_header(), kUserAgent);
  for (const auto& [name, value] : headers) {
    out += name;
    out += value.empty() ? ":" : ": ";
    out += value;
    out += "\r\n";
  }
  if (body || method == Method::Post) out += fmt::format("Content-Length: {}\r\n", body ? body->size() : 0);
  out += "\r\n";
  if (body) out += *body;
  return out;
}

// How one exchange on a connection ended.
struct Exchange {
  std::optional<HttpResponse> response;  // the status line and headers arrived
  std::optional<std::string> error;      // transport failure (with `response`: while reading the body)
  bool nothing_received = false;         // failed before the first byte of an answer
  bool keep_open = false;                // the connection may serve another request
};

Exchange exchange(Connection& conn, const std::string& request, const HttpClientOptions& options,
                  Clock::time_point deadline) {
  Exchange out;
  error_code ec;
  std::size_t bytes = 0;
  auto timeout = [&] { return timed_out("Operation", options.deadline); };

  bool finished =
      conn.run([&](auto& stream, auto handler) { asio::async_write(stream, asio::buffer(request), handler); }, ec,
               bytes, deadline);
  if (!finished) {
    out.error = timeout();
    return out;
  }
  if (ec) {
    out.error = fmt::format("Failed sending the request: {}", ec.message());
    out.nothing_received = true;
    return out;
  }

  // Interim 1xx answers are skipped.
  std::optional<http::response_parser<http::string_body>> parser;
  for (;;) {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(kBodyLimit);
    finished =
        conn.run([&](auto& stream, auto handler) { http::async_read_header(stream, conn.buffer(), *parser, handler); },
                 ec, bytes, deadline);
    if (!finished) {
      out.error = timeout();
      return out;
    }
    if (ec) {
      if (!parser->got_some()) {
        out.nothing_received = true;
        out.error = ec == http::error::end_of_stream || ec == asio::error::eof
                        ? std::string("Empty reply from server")
                        : fmt::format("Failed receiving the answer: {}", ec.message());
      } else {
        out.error = fmt::format("Malformed HTTP answer: {}", ec.message());
      }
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
  finished = parser->is_done() ||
             conn.run([&](auto& stream, auto handler) { http::async_read(stream, conn.buffer(), *parser, handler); },
                      ec, bytes, deadline);
  if (!finished) {
    out.error = timeout();
  } else if (ec) {
    out.error = ec == http::error::partial_message ? std::string("the connection closed before the end of the body")
                                                   : ec.message();
  } else {
    response.body = std::move(parser->get().body());
    out.keep_open = parser->get().keep_alive() && !parser->need_eof();
  }
  out.response = std::move(response);
  return out;
}

// Inflates a gzip body in place; anything else stays as it came.
void decode_gzip(HttpResponse& response) {
  auto encoding = response.header_values("Content-Encoding");
  if (response.body_error || encoding.size() != 1) return;
  if (!iequals(encoding.front(), "gzip") && !iequals(encoding.front(), "x-gzip")) return;
  std::string plain;
  if (gunzip(response.body, plain)) {
    response.body = std::move(plain);
  } else {
    response.body.clear();
    response.body_error = "error decoding response body: invalid gzip data";
  }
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

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) out.push_back(v);
  }
  return out;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  // The trust of every TLS connection: the system store and the extra authorities.
  std::optional<asio::ssl::context> tls_context;
  std::string tls_context_error;

  std::mutex mutex;                                         // guards `idle`
  std::map<std::string, std::unique_ptr<Connection>> idle;  // by origin

  static std::string origin_key(const Endpoint& ep) {
    std::string host;
    for (char c : ep.host) host += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return fmt::format("{}://{}:{}", ep.tls ? "https" : "http", host, ep.port);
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
  Result<HttpResponse> perform(Method method, const std::string& url, const Headers& headers,
                               const std::optional<std::string>& body, Clock::time_point deadline);
};

Result<HttpResponse> HttpClient::Impl::perform(Method method, const std::string& url, const Headers& headers,
                                               const std::optional<std::string>& body, Clock::time_point deadline) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return fail(CoreError::http("Malformed URL: no scheme"));
  const std::string_view scheme = std::string_view(url).substr(0, scheme_end);
  if (!iequals(scheme, "http") && !iequals(scheme, "https")) {
    return fail(CoreError::http(fmt::format("Protocol \"{}\" not supported", scheme)));
  }
  std::string reason;
  auto ep = parse_url(url, &reason);
  if (!ep) return fail(CoreError::http(fmt::format("Malformed URL: {}", reason)));
  if (ep->tls && !tls_context) return fail(CoreError::http(tls_context_error));
  const std::string request = request_text(method, *ep, headers, body);
  const std::string origin = origin_key(*ep);

  // A kept connection may have been closed by the server since its last answer. A request
  // on it that fails before any byte of an answer arrives is sent once more on a fresh
  // connection: the server cannot have acted on it.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> conn = attempt == 0 ? take_idle(origin) : nullptr;
    if (!conn) {
      conn = std::make_unique<Connection>(ep->tls ? &*tls_context : nullptr);
      if (auto failure = conn->open(*ep, options, deadline)) return fail(CoreError::http(*failure));
    }
    Exchange result = exchange(*conn, request, options, deadline);
    if (!result.response) {
      if (conn->reused() && result.nothing_received && attempt == 0) continue;
      return fail(CoreError::http(*result.error));
    }
    HttpResponse response = std::move(*result.response);
    response.url = url;
    if (result.error) {
      // The answer arrived but its body did not; a redirect is of no use without the rest.
      if (response.status < 200 || is_redirect(response.status)) return fail(CoreError::http(*result.error));
      response.body.clear();
      response.body_error = fmt::format("error reading the response body: {}", *result.error);
      return response;
    }
    if (result.keep_open) keep_idle(origin, std::move(conn));
    return response;
  }
}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  try {
    impl_->tls_context.emplace(asio::ssl::context::tls_client);
    if (error_code ec = trust_authorities(*impl_->tls_context, impl_->options.extra_ca_pem)) {
      impl_->tls_context.reset();
      impl_->tls_context_error = fmt::format("SSL certificate problem: invalid extra authority: {}", ec.message());
    }
  } catch (const boost::system::system_error& e) {
    impl_->tls_context.reset();
    impl_->tls_context_error = fmt::format("TLS setup failed: {}", e.code().message());
  }
}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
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
    // The session cookie goes only to the origin of the first request; body headers only
    // with the body.
    Headers headers;
    const bool cookie = redirects == 0 || same_origin(request.url, url);
    for (const auto& header : request.headers) {
      if (!cookie && iequals(header.first, "Cookie")) continue;
      if (!body_headers && (iequals(header.first, "Content-Type") || iequals(header.first, "Content-Encoding") ||
                            iequals(header.first, "Content-Language") || iequals(header.first, "Content-Location"))) {
        continue;
      }
      headers.push_back(header);
    }
    auto response = impl_->perform(method, url, headers, body, deadline);
    if (!response) return response;
    std::optional<std::string> next;
    if (is_redirect(response->status)) {
      auto location = response->header_values("Location");
      if (!location.empty()) next = resolve_redirect(url, location.front());
    }
    if (!next) {
      decode_gzip(*response);
      return response;
    }
    if (redirects == kMaxRedirects) {
      return fail(CoreError::http(fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
    }
    // As a browser does: 303 turns every method into GET, 301 and 302 turn POST into GET,
    // each without the body; 307 and 308 repeat the request as it was.
    const long status = response->status;
    if ((status == 303 && method != Method::Get) || ((status == 301 || status == 302) && method == Method::Post)) {
      method = Method::Get;
      body.reset();
      body_headers = false;
    }
    url = std::move(*next);
  }
}

CoreError status_error(const HttpResponse& response) {
  return CoreError::http(fmt::format("HTTP {} from {}: {}", response.status, response.url, response.body));
}

Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request) {
  auto response = client.send(request);
  if (!response) return response;
  if (response->status >= 400) return fail(status_error(*response));
  if (response->body_error) return fail(CoreError::io(*response->body_error));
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
