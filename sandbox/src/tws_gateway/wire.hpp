#pragma once
// The simulated gateway's side of TWS framing. A client opens with the four bytes
// "API\0"; after that every message in either direction is a 4-byte big-endian body
// length and the body: text fields, each ended by a NUL byte, the first being the
// message id. The gateway frames and reads on its own, sharing nothing with the client
// it is there to check.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sandbox::tws {

// The gateway's failures are readable texts.
template <class T>
using Result = std::expected<T, std::string>;

using Fields = std::vector<std::string>;

inline constexpr std::string_view kApiPrefix{"API\0", 4};

// The largest body the gateway reads; a longer length prefix ends the connection before
// anything is allocated for it.
inline constexpr std::uint32_t kMaxBody = 0xFFFFFF;

// The length prefix and the fields, each followed by a NUL. Fields are written as they
// are: a hostile reply may hide a NUL inside one on purpose.
std::string to_frame(const Fields& fields);

// The fields of a body. Fails when the last field has no NUL; an empty body has none.
Result<Fields> split_fields(std::string_view body);

// What a client sends, fed in whatever pieces the socket returns: the opening prefix,
// then framed messages.
class ClientStream {
 public:
  void feed(std::string_view bytes);

  // The next whole body (the first is the handshake's version range); nullopt until
  // more bytes arrive; an error for a wrong opening or an over-long length prefix, and
  // from then on for good.
  Result<std::optional<std::string>> next();

 private:
  std::string pending_;
  bool opened_ = false;
  std::optional<std::string> broken_;
};

// Reads a request's fields in order. The first fault (a field missing, a number that
// does not parse) is kept and later reads return defaults, so a reader runs straight
// through and checks error() once.
class RequestReader {
 public:
  // `request` names the request in error texts; reading starts at field `first`.
  RequestReader(const Fields& fields, std::string_view request, std::size_t first);

  std::string text(std::string_view field);
  std::int32_t int32(std::string_view field);  // an empty field reads as 0
  std::int64_t int64(std::string_view field);  // an empty field reads as 0
  double number(std::string_view field);       // an empty field reads as 0
  // An empty field, or the largest double (the protocol's "unset"), reads as absent.
  std::optional<double> optional_number(std::string_view field);
  bool flag(std::string_view field);  // "", "0" false; "1" true

  const std::optional<std::string>& error() const { return error_; }

 private:
  const std::string* take(std::string_view field);
  void fail(std::string_view field, std::string_view what);

  const Fields& fields_;
  std::string request_;
  std::size_t next_;
  std::optional<std::string> error_;
};

}  // namespace orvane::sandbox::tws
