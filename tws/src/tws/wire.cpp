/*
 * Turns typed values into framed messages and a received byte stream back into typed values.
 * Outgoing, MessageWriter collects NUL-terminated fields and its frame() checks them before adding
 * the length prefix. Incoming, FrameDecoder cuts the stream into bodies, split_fields cuts a body
 * into fields, and FieldReader converts those in order. Writer, decoder and reader each remember
 * their first failure, so callers can chain calls and look at the result at the end.
 */
#include "tws/wire.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "debug_text.hpp"
#include "numbers.hpp"

namespace orvane::tws {

// Adds nothing but the prefix and checks no limit; the size check sits in MessageWriter::frame().
std::string frame(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 4);
  auto n = static_cast<std::uint32_t>(body.size());
  // Shifting gives the same byte order on any host: a body of 300 bytes is prefixed 00 00 01 2C.
  out += static_cast<char>((n >> 24) & 0xff);
  out += static_cast<char>((n >> 16) & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
  out += body;
  return out;
}

// Every other writer method ends up here, so count_ covers all fields. A refused value is still
// appended and counted, which keeps the chain going; frame() then withholds the message.
MessageWriter& MessageWriter::text(std::string_view value) {
  // count_ is read before it is incremented, so this is a zero-based index; frame() adds 1 for the
  // error text. Only the first bad field is kept.
  if (!bad_field_ && value.find('\0') != std::string_view::npos) bad_field_ = count_;
  body_ += value;
  body_ += '\0';
  ++count_;
  return *this;
}

MessageWriter& MessageWriter::integer(std::int64_t value) { return text(fmt::format("{}", value)); }

MessageWriter& MessageWriter::flag(bool value) { return text(value ? "1" : "0"); }

MessageWriter& MessageWriter::number(double value) { return text(shortest_decimal(value)); }

// An absent value writes an empty field instead of nothing, so the fields after it keep their
// positions.
MessageWriter& MessageWriter::number(std::optional<double> value) { return value ? number(*value) : text(""); }

MessageWriter& MessageWriter::integer(std::optional<std::int64_t> value) { return value ? integer(*value) : text(""); }

Result<std::string> MessageWriter::frame() const {
  if (bad_field_) {
    return fail(CoreError::io(fmt::format("field {} of the request contains a NUL character", *bad_field_ + 1)));
  }
  // The prefix is not counted, and a body of exactly the limit passes, matching the test in
  // FrameDecoder::next().
  if (body_.size() > kMaxMessageSize) {
    return fail(CoreError::io(
        fmt::format("request of {} bytes exceeds the {}-byte message limit", body_.size(), kMaxMessageSize)));
  }
  // The qualifier is needed: unqualified, the name would find this member function, which takes no
  // argument.
  return tws::frame(body_);
}

// Empty fields are kept: "a", NUL, NUL gives "a" and "". An empty body gives no fields at all,
// while a lone NUL gives one empty field.
Result<Fields> split_fields(std::string_view body) {
  Fields fields;
  if (body.empty()) return fields;
  // The loop depends on this check. With a final NUL every find succeeds; without it, end would be
  // npos, end + 1 would wrap to 0 and the loop would start over forever.
  if (body.back() != '\0')
    return fail(CoreError::io(std::string("malformed message: its last field is not terminated")));
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\0', start);
    fields.emplace_back(body.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Bytes arriving after a protocol error are dropped, because message boundaries can no longer be
// found.
void FrameDecoder::feed(std::string_view bytes) {
  if (broken_) return;
  // Drop consumed bytes before growing, so the buffer never holds more than one
  // message plus what arrived behind it.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

// Returns one message per call. A single feed may complete several, so call it until it returns
// nullopt.
Result<std::optional<std::string>> FrameDecoder::next() {
  if (broken_) return fail(CoreError::io(*broken_));
  if (buffered() < 4) return std::optional<std::string>();
  // Plain char may be signed, and a length byte above 0x7F would then read as negative.
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
  std::uint32_t length =
      (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  // Tested before waiting for the body, so an over-large length never makes the buffer grow
  // towards it.
  if (length > kMaxMessageSize) {
    broken_ = fmt::format("protocol error: message length {} exceeds the {}-byte limit", length, kMaxMessageSize);
    buffer_.clear();
    buffer_.shrink_to_fit();
    start_ = 0;
    return fail(CoreError::io(*broken_));
  }
  // buffered() is at least 4 here, so the subtraction cannot wrap. Nothing is consumed, and the
  // prefix is read again on the next call.
  if (buffered() - 4 < length) return std::optional<std::string>();
  // Copied out, so the result survives later changes to the buffer. A zero length yields an empty
  // string, which is distinct from nullopt.
  std::string body(buffer_.data() + start_ + 4, length);
  start_ += 4 + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return std::optional<std::string>(std::move(body));
}

std::optional<std::int64_t> parse_integer(std::string_view text) { return parse_int64(text); }

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars does not accept a leading plus, so it is removed first. The second sign check stops
  // "+-5" from passing as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves value unchanged in this case, so the result is chosen from the text: "1e999"
  // gives infinity, "-1e-999" gives -0.0.
  if (ec == std::errc::result_out_of_range) {
    // Magnitudes beyond the double range: overflow to infinity, underflow to zero.
    bool negative = text.front() == '-';
    auto e = text.find_first_of("eE");
    bool tiny = e != std::string_view::npos && text.find('-', e) != std::string_view::npos;
    if (end != text.data() + text.size()) return std::nullopt;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Requiring the end of the text refuses partial numbers such as "1.5x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fields are only viewed, so they must outlive the reader; the message name is copied.
FieldReader::FieldReader(std::span<const std::string> fields, std::string_view message, std::size_t first)
    : fields_(fields), message_(message), pos_(first) {}

void FieldReader::fail(std::string text) {
  if (!error_) error_ = fmt::format("malformed {} message: {}", message_, text);
}

// Null means the read has failed; an empty field comes back as a pointer to an empty string.
// Callers rely on that difference only through error_, as both yield their default.
const std::string* FieldReader::take(std::string_view field) {
  if (error_) return nullptr;
  if (pos_ >= fields_.size()) {
    fail(fmt::format("it ends before field {}", field));
    return nullptr;
  }
  return &fields_[pos_++];
}

std::string FieldReader::text(std::string_view field) {
  const std::string* f = take(field);
  return f ? *f : std::string();
}

std::int64_t FieldReader::int64(std::string_view field) {
  const std::string* f = take(field);
  if (!f || f->empty()) return 0;
  auto value = parse_integer(*f);
  if (!value) {
    fail(fmt::format("field {} is not an integer: {}", field, debug_text(truncate_chars(*f, 40))));
    return 0;
  }
  return *value;
}

std::int32_t FieldReader::int32(std::string_view field) {
  const std::string* f = take(field);
  if (!f || f->empty()) return 0;
  auto value = parse_int32(*f);
  if (!value) {
    fail(fmt::format("field {} is not a 32-bit integer: {}", field, debug_text(truncate_chars(*f, 40))));
    return 0;
  }
  return *value;
}

double FieldReader::number(std::string_view field) {
  const std::string* f = take(field);
  if (!f || f->empty()) return 0;
  auto value = parse_decimal(*f);
  if (!value) {
    fail(fmt::format("field {} is not a number: {}", field, debug_text(truncate_chars(*f, 40))));
    return 0;
  }
  return *value;
}

std::optional<double> FieldReader::optional_number(std::string_view field) {
  const std::string* f = take(field);
  if (!f || f->empty()) return std::nullopt;
  auto value = parse_decimal(*f);
  if (!value) {
    fail(fmt::format("field {} is not a number: {}", field, debug_text(truncate_chars(*f, 40))));
    return std::nullopt;
  }
  // The comparison also turns positive infinity into absent, including a text like "1e999". A NaN
  // compares false and is returned as a value.
  if (*value >= std::numeric_limits<double>::max()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> FieldReader::optional_int32(std::string_view field) {
  const std::string* f = take(field);
  if (!f || f->empty()) return std::nullopt;
  auto value = parse_int32(*f);
  if (!value) {
    fail(fmt::format("field {} is not a 32-bit integer: {}", field, debug_text(truncate_chars(*f, 40))));
    return std::nullopt;
  }
  // 2147483647 is absent here, while int32() returns it as an ordinary number.
  if (*value == std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return value;
}

bool FieldReader::flag(std::string_view field) {
  const std::string* f = take(field);
  if (!f || f->empty() || *f == "0" || *f == "false") return false;
  if (*f == "1" || *f == "true") return true;
  fail(fmt::format("field {} is not a flag: {}", field, debug_text(truncate_chars(*f, 40))));
  return false;
}

// Running past the end is recorded as an error under this field name, and the remaining rounds do
// nothing.
void FieldReader::skip(std::string_view field, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) take(field);
}

std::size_t FieldReader::count(std::string_view field, std::size_t fields_per_item) {
  std::int64_t n = int64(field);
  if (error_) return 0;
  std::size_t left = fields_.size() - pos_;
  // The sign is tested before the cast. Dividing the fields left, instead of multiplying n, avoids
  // overflow: with 12 left and 4 per item, 3 passes and 4 fails.
  if (n < 0 || static_cast<std::uint64_t>(n) > left / (fields_per_item ? fields_per_item : 1)) {
    fail(fmt::format("field {} announces {} items but only {} fields follow", field, n, left));
    return 0;
  }
  return static_cast<std::size_t>(n);
}

}  // namespace orvane::tws
