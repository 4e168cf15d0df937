#pragma once
// TWS API framing. After the client's opening "API\0", every message in both directions
// is a 4-byte big-endian length followed by that many bytes: text fields, each ended
// by a NUL byte. The first field of every message is its numeric message id.
//
// Everything here is pure: bytes in, fields or an error text out.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace orvane::tws {

// Failures of the protocol layer are IO-kind core errors whose message says what went
// wrong on the connection; the connector puts that message into its own error texts.
using orvane::CoreError;
using orvane::fail;
using orvane::Result;

// Largest message body either side accepts. Real messages are a few kilobytes; a larger
// length prefix means the stream is corrupt or hostile and is refused before anything
// is allocated for it.
inline constexpr std::size_t kMaxMessageSize = 0xFFFFFF;

using Fields = std::vector<std::string>;

// Prefixes `body` with its 4-byte big-endian length.
std::string frame(std::string_view body);

// Builds one outgoing message field by field. A text field holding a NUL byte would
// split into two fields on the wire (a caller could smuggle extra fields that way), so
// it is refused: frame() then reports which field it was.
class MessageWriter {
 public:
  MessageWriter& text(std::string_view value);
  MessageWriter& integer(std::int64_t value);
  MessageWriter& flag(bool value);  // "1" / "0"
  // Shortest decimal form that reads back to the same value ("150.25", "0", "-3").
  MessageWriter& number(double value);
  // The protocol's "unset" for optional numbers is the empty field.
  MessageWriter& number(std::optional<double> value);
  MessageWriter& integer(std::optional<std::int64_t> value);

  // The framed message, or an error naming the refused field.
  Result<std::string> frame() const;
  // The body without the length prefix (for tests and for building raw frames).
  const std::string& body() const { return body_; }

 private:
  std::string body_;
  std::size_t count_ = 0;
  std::optional<std::size_t> bad_field_;
};

// Splits a message body into its fields. The body must end with a NUL; a body whose
// last field is not terminated is malformed.
Result<Fields> split_fields(std::string_view body);

// Stream-fed message splitter: feed it whatever the socket returned, then take whole
// messages out. A message may arrive in any number of pieces.
class FrameDecoder {
 public:
  void feed(std::string_view bytes);

  // The body of the next complete message; nullopt when more bytes are needed; an
  // error once the stream cannot be read any further (an over-large length prefix).
  // After that error the decoder stays failed and holds no data.
  Result<std::optional<std::string>> next();

  // Bytes received but not yet returned as a message.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  std::optional<std::string> broken_;
};

// Reads the fields of one incoming message in order. The first failure (a missing
// field, a number that does not parse) is remembered and every later read returns a
// default, so a decoder reads straight through and checks error() once at the end.
class FieldReader {
 public:
  // `message` names the message in error texts; reading starts at `first`.
  FieldReader(std::span<const std::string> fields, std::string_view message, std::size_t first = 0);

  std::string text(std::string_view field);
  std::int32_t int32(std::string_view field);  // empty field reads as 0
  std::int64_t int64(std::string_view field);  // empty field reads as 0
  double number(std::string_view field);       // empty field reads as 0
  // Empty field, or the protocol's "unset" marker (the largest double), reads as absent.
  std::optional<double> optional_number(std::string_view field);
  // Empty field, or the largest int32, reads as absent.
  std::optional<std::int32_t> optional_int32(std::string_view field);
  bool flag(std::string_view field);  // "", "0", "false" false; "1", "true" true
  void skip(std::string_view field, std::size_t count = 1);
  // A repeat count that must fit the fields left (each item taking at least
  // `fields_per_item`), so a hostile count cannot make a decoder loop for long.
  std::size_t count(std::string_view field, std::size_t fields_per_item);

  // Fails the read with `text` unless it failed already.
  void reject(std::string text) { fail(std::move(text)); }

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }
  std::size_t remaining() const { return failed() ? 0 : fields_.size() - pos_; }

 private:
  const std::string* take(std::string_view field);
  void fail(std::string text);

  std::span<const std::string> fields_;
  std::string message_;
  std::size_t pos_;
  std::optional<std::string> error_;
};

// Number readers shared by the decoders: the whole text must be the number.
std::optional<std::int64_t> parse_integer(std::string_view text);
// A decimal floating-point number: optional sign, digits with an optional fraction and
// exponent, or inf / infinity / nan in any case.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace orvane::tws
