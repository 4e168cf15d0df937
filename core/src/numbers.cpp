#include "numbers.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace orvane {

std::string float_form(double value) {
  std::string s;
  append_float_form(s, value);
  return s;
}

void append_float_form(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const std::size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", value);
  if (std::string_view(out).substr(start).find_first_of(".e") == std::string_view::npos) out += ".0";
}

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", value);
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  // Expand d.ddde±N into plain positional form.
  int exponent = std::stoi(s.substr(e + 1));
  std::string mantissa = s.substr(0, e);
  bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  int point = static_cast<int>(mantissa.size());
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.') {
      point = static_cast<int>(i);
    } else {
      digits += mantissa[i];
    }
  }
  int new_point = point + exponent;
  std::string out;
  if (new_point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-new_point), '0') + digits;
  } else if (new_point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(new_point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(new_point)) + "." +
          digits.substr(static_cast<std::size_t>(new_point));
  }
  return negative ? "-" + out : out;
}

int increment_decimals(double increment) {
  if (!(increment > 0)) return 0;
  for (int decimals = 0; decimals < 10; ++decimals) {
    const double scaled = increment * std::pow(10.0, decimals);
    if (std::abs(scaled - std::round(scaled)) < 1e-9 * std::max(1.0, scaled)) return decimals;
  }
  return 10;
}

bool is_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (count == max_chars) return text.substr(0, i);
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    // Continuation bytes must follow; otherwise treat the lead byte alone as one unit.
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
        len = 1;
        break;
      }
    }
    i += len;
    ++count;
  }
  return text;
}

namespace {
template <class Int>
std::optional<Int> parse_signed(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  // Accumulate as negative to reach the minimum without overflow.
  Int value = 0;
  for (std::size_t k = i; k < text.size(); ++k) {
    Int digit = static_cast<Int>(text[k] - '0');
    if (value < (std::numeric_limits<Int>::min() + digit) / 10) return std::nullopt;
    value = static_cast<Int>(value * 10 - digit);
  }
  if (!negative) {
    if (value == std::numeric_limits<Int>::min()) return std::nullopt;
    value = static_cast<Int>(-value);
  }
  return value;
}
}  // namespace

std::optional<std::int64_t> parse_int64(std::string_view text) { return parse_signed<std::int64_t>(text); }
std::optional<std::int32_t> parse_int32(std::string_view text) { return parse_signed<std::int32_t>(text); }

namespace {

char lower_ascii_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_ascii_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii_char(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_ascii_char(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower_ascii_char(x) == lower_ascii_char(y); });
}

std::string to_upper_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += upper_ascii_char(static_cast<char>(c));
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence.
    std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    char32_t cp = len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool valid = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (!valid) {
      out += text[i];
      ++i;
      continue;
    }
    if (cp == 0xdf) {  // sharp s upper-cases to two letters
      out += "SS";
      i += len;
      continue;
    }
    char32_t up = detail::upper_code_point(cp);
    if (up < 0x80) {
      out += static_cast<char>(up);
    } else if (up < 0x800) {
      out += static_cast<char>(0xc0 | (up >> 6));
      out += static_cast<char>(0x80 | (up & 0x3f));
    } else if (up < 0x10000) {
      out += static_cast<char>(0xe0 | (up >> 12));
      out += static_cast<char>(0x80 | ((up >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (up & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (up >> 18));
      out += static_cast<char>(0x80 | ((up >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((up >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (up & 0x3f));
    }
    i += len;
  }
  return out;
}

}  // namespace orvane
