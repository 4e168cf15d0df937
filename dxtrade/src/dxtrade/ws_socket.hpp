#pragma once
// PushSocket: the WebSocket of the push channel (Boost.Beast underneath, kept out of this
// header). One owner at a time; not shared between threads.
//
// Reads wait at most the timeout given to each call. A read that times out leaves the
// socket usable: the pending frame read simply continues at the next call, so a timeout
// in the middle of a frame loses nothing. Pings are answered with a Pong carrying the same
// payload while reading.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "net/connect.hpp"

namespace orvane::dxtrade {

// What the connector supplies for the handshake. Exactly these go on the wire, in this
// order: Host, Cookie, Origin, Connection, Upgrade, Sec-WebSocket-Version, Sec-WebSocket-Key.
// Cookie is left out when `cookie` is absent.
struct WsHandshake {
  std::string url;  // ws:// or wss://
  std::string host_header;
  std::optional<std::string> cookie;
  std::string origin;
};

struct WsOptions {
  std::chrono::milliseconds handshake_timeout{30000};  // resolve, connect, TLS and upgrade together
  std::string extra_ca_pem;                            // trusted besides the system store (tests only)
  int max_redirects = 3;
  net::Resolver resolve;  // where names are resolved: the system when empty (tests only)
};

enum class WsReadKind {
  Text,     // `message` holds the message
  Binary,   // ignored by the connector
  Timeout,  // nothing complete arrived within the timeout; the socket stays usable
  Closed,   // the peer closed the channel (Close frame)
  Error,    // any other read failure; `error` holds the description
};

// The largest push message read: a longer one is a read Error and ends the channel.
inline constexpr std::size_t kPushMessageLimit = std::size_t{64} << 20;

struct WsRead {
  WsReadKind kind = WsReadKind::Timeout;
  std::string error;    // Error: the description
  std::string message;  // Text and Binary
};

class PushSocket {
 public:
  // Connects through the shared connect step (TCP, or TLS with SNI and the one host-name rule
  // for wss://), performs the upgrade and follows up to `max_redirects` redirects. The Cookie header goes only to the
  // origin (scheme, host, port) of `handshake.url`: a redirect elsewhere is followed without
  // it. Errors are of the WebSocket kind:
  // "Failed to build WS request: {}" when the URL or a header value is unusable, "HTTP
  // error: {status} {reason}" (the status as its code) when the server answers without the
  // upgrade, otherwise the client's description of the failure.
  static Result<PushSocket> open(const WsHandshake& handshake, const WsOptions& options);

  PushSocket();
  PushSocket(PushSocket&&) noexcept;
  PushSocket& operator=(PushSocket&&) noexcept;
  // Closes the connection without a Close frame.
  ~PushSocket();

  bool valid() const { return static_cast<bool>(impl_); }

  WsRead read(std::chrono::milliseconds timeout);
  // One Text frame. Fails (WebSocket kind) when the channel is closed or broken, or when the
  // write does not complete within `timeout`.
  Status send_text(const std::string& text, std::chrono::milliseconds timeout);
  // Sends a Close frame without a status code, waits up to `wait` for the peer's answer and
  // closes the connection. Errors are ignored.
  void close(std::chrono::milliseconds wait);

  struct Impl;

 private:
  explicit PushSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::dxtrade
