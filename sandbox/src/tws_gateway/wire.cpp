/*
 * Converts between field lists and the byte format of the connection: a 4-byte big-endian length,
 * then fields that each end in a NUL. Incoming bytes go to ClientStream::feed, next() hands out
 * one complete body at a time, split_fields cuts it up and RequestReader converts the fields in
 * order. Both classes hold on to their first error.
 */
#include "tws_gateway/wire.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "numbers.hpp"

namespace orvane::sandbox::tws {

namespace {

// The whole text as a decimal number ("150.25", "-3", "1e3").
std::optional<double> to_double(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: from_chars stops quietly at the first character it can't use, so "12x"
  // would otherwise pass as 12. An out-of-range value such as "1e999" fails on the error code.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string to_frame(const Fields& fields) {
  std::string body;
  for (const auto& field : fields) {
    body += field;
    body += '\0';
  }
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string frame;
  frame.reserve(4 + body.size());
  // The highest byte goes first, so a body of 258 bytes gets the prefix 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
  return frame + body;
}

Result<Fields> split_fields(std::string_view body) {
  if (body.empty()) return Fields{};
  if (body.back() != '\0') return std::unexpected(std::string("the last field of the message has no NUL"));
  Fields fields;
  // Dropping the final NUL keeps the loop from adding an empty field at the end. A body of one NUL
  // still gives one empty field.
  body.remove_suffix(1);
  while (true) {
    auto end = body.find('\0');
    fields.emplace_back(body.substr(0, end));
    if (end == std::string_view::npos) return fields;
    body.remove_prefix(end + 1);
  }
}

void ClientStream::feed(std::string_view bytes) {
  if (!broken_) pending_.append(bytes);
}

// An empty optional means more bytes are needed; an empty string is a message of length 0. Call
// again after each message, as one feed may complete several.
Result<std::optional<std::string>> ClientStream::next() {
  if (broken_) return std::unexpected(*broken_);
  if (!opened_) {
    if (pending_.size() < kApiPrefix.size()) return std::nullopt;
    if (std::string_view(pending_).substr(0, kApiPrefix.size()) != kApiPrefix) {
      broken_ = "the connection does not open with API\\0";
      pending_.clear();
      return std::unexpected(*broken_);
    }
    pending_.erase(0, kApiPrefix.size());
    opened_ = true;
  }
  if (pending_.size() < 4) return std::nullopt;
  std::uint32_t length = 0;
  // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and overwrite the
  // higher bits.
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(pending_[i]);
  // Tested before waiting for the body, so an oversized message is refused without buffering it.
  if (length > kMaxBody) {
    broken_ = fmt::format("a message of {} bytes is over the {}-byte limit", length, kMaxBody);
    pending_.clear();
    return std::unexpected(*broken_);
  }
  if (pending_.size() - 4 < length) return std::nullopt;
  std::string body = pending_.substr(4, length);
  pending_.erase(0, 4 + std::size_t{length});
  return body;
}

RequestReader::RequestReader(const Fields& fields, std::string_view request, std::size_t first)
    : fields_(fields), request_(request), next_(first) {}

void RequestReader::fail(std::string_view field, std::string_view what) {
  // Only the first failure is kept, as later ones could merely follow from it.
  if (!error_) error_ = fmt::format("{}: field {} {}", request_, field, what);
}

const std::string* RequestReader::take(std::string_view field) {
  if (error_) return nullptr;
  if (next_ >= fields_.size()) {
    fail(field, "is missing");
    return nullptr;
  }
  return &fields_[next_++];
}

std::string RequestReader::text(std::string_view field) {
  const std::string* f = take(field);
  return f ? *f : std::string();
}

std::int32_t RequestReader::int32(std::string_view field) {
  const std::string* f = take(field);
  // An empty field counts as 0 without an error, while unreadable text is recorded as a failure.
  if (!f || f->empty()) return 0;
  auto value = parse_int32(*f);
  if (!value) fail(field, "is not a 32-bit integer");
  return value.value_or(0);
}

std::int64_t RequestReader::int64(std::string_view field) {
  const std::string* f = take(field);
  if (!f || f->empty()) return 0;
  auto value = parse_int64(*f);
  if (!value) fail(field, "is not an integer");
  return value.value_or(0);
}

double RequestReader::number(std::string_view field) {
  const std::string* f = take(field);
  if (!f || f->empty()) return 0;
  auto value = to_double(*f);
  if (!value) fail(field, "is not a number");
  return value.value_or(0);
}

std::optional<double> RequestReader::optional_number(std::string_view field) {
  const std::string* f = take(field);
  if (!f || f->empty()) return std::nullopt;
  auto value = to_double(*f);
  if (!value) fail(field, "is not a number");
  // The largest double is TWS's unset marker, so it is treated like an empty field.
  if (value && *value >= std::numeric_limits<double>::max()) return std::nullopt;
  return value;
}

bool RequestReader::flag(std::string_view field) {
  const std::string* f = take(field);
  if (!f || f->empty() || *f == "0") return false;
  if (*f == "1") return true;
  fail(field, "is not 0 or 1");
  return false;
}

}  // namespace orvane::sandbox::tws
