#include "dxtrade/ws_socket.hpp"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "dxtrade/url.hpp"
#include "net/connect.hpp"
#include "net/tls.hpp"

namespace orvane::dxtrade {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr std::size_t kMessageLimit = kPushMessageLimit;

bool header_value_ok(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

// The io_context belongs to the socket and runs only inside its calls, on the caller's
// thread, so asynchronous operations may stay pending between calls.
struct PushSocket::Impl {
  asio::io_context ioc;
  virtual ~Impl() = default;

  // Runs handlers until `done` or the deadline. True when `done`.
  bool run_until(const std::function<bool()>& done, Clock::time_point deadline) {
    return net::run_until(ioc, done, deadline);
  }

  virtual WsRead read(std::chrono::milliseconds timeout) = 0;
  virtual Status send_text(const std::string& text, std::chrono::milliseconds timeout) = 0;
  virtual void close(std::chrono::milliseconds wait) = 0;
};

namespace {

template <class Next>
struct SocketImpl final : PushSocket::Impl {
  std::unique_ptr<asio::ssl::context> ssl_ctx;  // TLS only; declared first so it outlives the stream
  // The connected stream: set by attempt_handshake once the connect step succeeded.
  std::optional<websocket::stream<Next>> socket;
  // The message being read, and the buffer Beast reads it through (it refers to `incoming`);
  // a message that would grow past the limit fails the read.
  std::string incoming;
  std::optional<asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> incoming_buffer;
  bool read_pending = false;
  std::optional<WsRead> completed;
  std::optional<WsRead> terminal;  // Closed or Error: every later read answers the same

  SocketImpl() = default;
  explicit SocketImpl(std::unique_ptr<asio::ssl::context> ctx) : ssl_ctx(std::move(ctx)) {}

  ~SocketImpl() override {
    error_code ec;
    if (socket) beast::get_lowest_layer(*socket).socket().close(ec);
  }

  websocket::stream<Next>& ws() { return *socket; }

  // Beast answers pings and checks the size limit and UTF-8 of text on the way.
  void start_read() {
    read_pending = true;
    incoming_buffer.emplace(incoming, kMessageLimit);
    ws().async_read(*incoming_buffer, [this](error_code ec, std::size_t) {
      read_pending = false;
      incoming_buffer.reset();
      if (!ec) {
        completed = WsRead{ws().got_text() ? WsReadKind::Text : WsReadKind::Binary, {}, std::exchange(incoming, {})};
      } else if (ec == websocket::error::closed) {
        completed = WsRead{WsReadKind::Closed};
      } else if (ec == websocket::error::buffer_overflow) {
        // The message filled the buffer up to the limit and goes on.
        completed = WsRead{WsReadKind::Error, "push message too long"};
      } else {
        completed = WsRead{WsReadKind::Error, ec.message()};
      }
    });
  }

  WsRead read(std::chrono::milliseconds timeout) override {
    if (terminal) return WsRead{terminal->kind, terminal->error};
    if (!completed && !read_pending) start_read();
    run_until([this] { return completed.has_value(); }, Clock::now() + timeout);
    if (!completed) return {WsReadKind::Timeout};
    WsRead result = std::move(*completed);
    completed.reset();
    if (result.kind == WsReadKind::Closed || result.kind == WsReadKind::Error) {
      terminal = WsRead{result.kind, result.error};
    }
    return result;
  }

  Status send_text(const std::string& text, std::chrono::milliseconds timeout) override {
    if (terminal) {
      return fail(CoreError::websocket(terminal->kind == WsReadKind::Closed
                                           ? "the push channel is closed"
                                           : "the push channel failed: " + terminal->error));
    }
    bool done = false;
    error_code result;
    ws().text(true);
    ws().async_write(asio::buffer(text), [&](error_code ec, std::size_t) {
      done = true;
      result = ec;
    });
    if (!run_until([&] { return done; }, Clock::now() + timeout)) {
      // The write cannot complete in time; the channel is no longer usable.
      error_code ignored;
      beast::get_lowest_layer(ws()).socket().close(ignored);
      run_until([&] { return done; }, Clock::now() + std::chrono::milliseconds(100));
      terminal = WsRead{WsReadKind::Error, "write timed out"};
      return fail(CoreError::websocket("write timed out"));
    }
    if (result) {
      if (!terminal) terminal = WsRead{WsReadKind::Error, result.message()};
      return fail(CoreError::websocket(result.message()));
    }
    return {};
  }

  void close(std::chrono::milliseconds wait) override {
    if (!terminal && ws().is_open()) {
      bool done = false;
      ws().async_close(websocket::close_reason{}, [&](error_code) { done = true; });
      run_until([&] { return done; }, Clock::now() + wait);
    }
    terminal = WsRead{WsReadKind::Closed};
    error_code ec;
    beast::get_lowest_layer(ws()).socket().close(ec);
  }
};

using PlainImpl = SocketImpl<beast::tcp_stream>;
using TlsImpl = SocketImpl<beast::ssl_stream<beast::tcp_stream>>;

// Installs the decorator that replaces Beast's request fields with exactly the seven
// handshake headers, in order. Beast's own key is kept: it checks the answer against it.
template <class WS>
void set_handshake_headers(WS& ws, const WsHandshake& h) {
  ws.set_option(websocket::stream_base::decorator([h](websocket::request_type& req) {
    std::string key(req[http::field::sec_websocket_key]);
    req.clear();
    req.insert("Host", h.host_header);
    if (h.cookie) req.insert("Cookie", *h.cookie);
    req.insert("Origin", h.origin);
    req.insert("Connection", "Upgrade");
    req.insert("Upgrade", "websocket");
    req.insert("Sec-WebSocket-Version", "13");
    req.insert("Sec-WebSocket-Key", key);
  }));
}

// A handshake that was answered: the socket, or the Location of a 3xx answer.
struct Attempt {
  std::unique_ptr<PushSocket::Impl> socket;
  std::optional<std::string> redirect;
};

// A failure of the WebSocket kind, with the system's error number where it has one.
CoreError handshake_error(std::string text, const error_code& cause = {}) {
  const std::optional<int> number = net::system_error_number(cause);
  return CoreError::websocket(std::move(text), number ? CoreError::Code(ErrorCode::system(*number)) : std::nullopt);
}

// The connect step for the endpoint: TCP, or TLS with SNI and the one host-name rule.
net::Connected<beast::tcp_stream> connect(PlainImpl& impl, const WsEndpoint& ep, Clock::time_point deadline,
                                          const net::ConnectOptions& options) {
  return net::connect_tcp(impl.ioc, {ep.host, ep.port}, deadline, options);
}

net::Connected<beast::ssl_stream<beast::tcp_stream>> connect(TlsImpl& impl, const WsEndpoint& ep,
                                                             Clock::time_point deadline,
                                                             const net::ConnectOptions& options) {
  return net::connect_tls(impl.ioc, *impl.ssl_ctx, {ep.host, ep.port}, deadline, options);
}

template <class Impl>
Result<Attempt> attempt_handshake(std::unique_ptr<Impl> impl, const WsEndpoint& ep, const WsHandshake& h,
                                  Clock::time_point deadline, const net::ConnectOptions& options) {
  auto stream = connect(*impl, ep, deadline, options);
  if (!stream) return fail(handshake_error(stream.error().describe(), stream.error().error));
  impl->socket.emplace(std::move(*stream));
  auto& ws = impl->ws();

  set_handshake_headers(ws, h);
  ws.read_message_max(kMessageLimit);
  websocket::response_type response;
  bool done = false;
  error_code ec;
  beast::get_lowest_layer(ws).expires_at(deadline);
  ws.async_handshake(response, h.host_header, ep.target, [&](error_code e) {
    ec = e;
    done = true;
  });
  try {
    impl->run_until([&] { return done; }, Clock::time_point::max());
  } catch (const std::length_error&) {
    // Beast's header fields hold at most 64 KiB each and throw beyond.
    return fail(handshake_error("the handshake answer has a header field larger than 64 KiB"));
  }
  beast::get_lowest_layer(ws).expires_never();
  if (ec == beast::error::timeout) return fail(handshake_error("timed out in the WebSocket handshake"));
  if (ec) {
    unsigned status = response.result_int();
    if (ec == websocket::error::upgrade_declined && status >= 300 && status < 400) {
      auto location = response.find(http::field::location);
      if (location != response.end()) return Attempt{nullptr, std::string(location->value())};
    }
    if (status != 0 && status != 101) {
      return fail(CoreError::websocket(fmt::format("HTTP error: {} {}", status, std::string(response.reason())),
                                       ErrorCode::http(static_cast<int>(status))));
    }
    return fail(handshake_error(ec.message(), ec));
  }
  return Attempt{std::move(impl), std::nullopt};
}

}  // namespace

PushSocket::PushSocket() = default;
PushSocket::PushSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PushSocket::PushSocket(PushSocket&&) noexcept = default;
PushSocket& PushSocket::operator=(PushSocket&&) noexcept = default;
PushSocket::~PushSocket() = default;

Result<PushSocket> PushSocket::open(const WsHandshake& handshake, const WsOptions& options) {
  const bool headers_ok = header_value_ok(handshake.host_header) && header_value_ok(handshake.origin) &&
                          (!handshake.cookie || header_value_ok(*handshake.cookie));
  if (!headers_ok) return fail(CoreError::websocket("Failed to build WS request: invalid header value"));
  WsHandshake current = handshake;
  const Clock::time_point deadline = Clock::now() + options.handshake_timeout;
  const net::ConnectOptions connect_options{options.resolve};
  for (int redirects = 0;; ++redirects) {
    std::string reason;
    auto ep = parse_ws_url(current.url, &reason);
    if (!ep) return fail(CoreError::websocket("Failed to build WS request: " + reason));

    Result<Attempt> attempt;
    if (ep->tls) {
      auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      if (error_code ec = net::trust_authorities(*ctx, options.extra_ca_pem)) {
        return fail(CoreError::websocket("invalid extra certificate authority: " + ec.message()));
      }
      attempt = attempt_handshake(std::make_unique<TlsImpl>(std::move(ctx)), *ep, current, deadline, connect_options);
    } else {
      attempt = attempt_handshake(std::make_unique<PlainImpl>(), *ep, current, deadline, connect_options);
    }
    if (!attempt) return fail(std::move(attempt.error()));
    if (attempt->socket) return PushSocket(std::move(attempt->socket));
    if (redirects >= options.max_redirects) return fail(CoreError::websocket("too many redirects"));
    auto next = resolve_ws_redirect(current.url, *attempt->redirect);
    if (!next) return fail(CoreError::websocket("Failed to build WS request: invalid redirect location"));
    current.url = *next;
    // The Host header follows the connection to the redirect's authority; the session
    // cookie stays with the origin it belongs to.
    if (auto moved = parse_ws_url(current.url)) current.host_header = push_host_header(current.url);
    current.cookie = same_origin(handshake.url, current.url) ? handshake.cookie : std::nullopt;
  }
}

WsRead PushSocket::read(std::chrono::milliseconds timeout) {
  if (!impl_) return {WsReadKind::Error, "no connection"};
  return impl_->read(timeout);
}

Status PushSocket::send_text(const std::string& text, std::chrono::milliseconds timeout) {
  if (!impl_) return fail(CoreError::websocket("no connection"));
  return impl_->send_text(text, timeout);
}

void PushSocket::close(std::chrono::milliseconds wait) {
  if (impl_) impl_->close(wait);
}

}  // namespace orvane::dxtrade
