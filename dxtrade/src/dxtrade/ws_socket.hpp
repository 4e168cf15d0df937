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
#include <string_view>
#include <utility>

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
  Text,     // `text` holds the message
  Binary,   // ignored by the connector
  Timeout,  // nothing complete arrived within the timeout; the socket stays usable
  Closed,   // the peer closed the channel (Close frame)
  Error,    // any other read failure; `text` holds the description
};

inline constexpr std::size_t kWsReadPadding = 64;

// The largest push message read: a longer one is a read Error and ends the channel.
inline constexpr std::size_t kPushMessageLimit = std::size_t{64} << 20;

// The bytes of one message. They lie in storage set aside for the largest message the socket
// accepts, of which only the part written to becomes resident: a message grows as it is read
// without ever being copied. At least kWsReadPadding readable bytes follow the message, so
// the push decoder can parse it where it lies.
class PushText {
 public:
  struct Storage {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
  };

  PushText() = default;
  PushText(Storage storage, std::size_t size) : storage_(std::move(storage)), size_(size) {}

  std::string_view view() const { return {storage_.bytes.get(), size_}; }
  std::size_t size() const { return size_; }
  // Readable bytes after view(); their content is unspecified.
  std::size_t readable_padding() const { return storage_.capacity - size_; }
  Storage release() && {
    size_ = 0;
    return std::exchange(storage_, Storage{});
  }

 private:
  Storage storage_;
  std::size_t size_ = 0;
};

struct WsRead {
  WsReadKind kind = WsReadKind::Timeout;
  std::string error;  // Error: the description
  PushText message;   // Text and Binary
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
  // Hands back the message of an earlier read once it is no longer needed: later messages
  // are read into its storage instead of fresh memory. Optional.
  void recycle(PushText message);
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
