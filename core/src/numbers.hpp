#pragma once
// Number and text forms shared by the JSON writers and the console views.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// JSON float form: shortest text that reads back as the same double, always with a
// fraction or exponent (12 -> "12.0", 0 -> "0.0"); non-finite values give "null".
std::string float_form(double value);
// The same text appended to `out`, for writers of large documents.
void append_float_form(std::string& out, double value);

// Shortest decimal text that reads back as the same double, never in exponent form
// and without a forced fraction (1 -> "1", 0.01 -> "0.01", 1e21 -> "1000000000000000000000").
std::string shortest_decimal(double value);
// The number of decimals a price increment is written with: 0.01 → 2, 0.005 → 3, 0.25 → 2,
// 1 → 0.
int increment_decimals(double increment);

// Whether the bytes are valid UTF-8 text.
bool is_utf8(std::string_view text);

// The first `max_chars` Unicode code points of UTF-8 text (invalid bytes count as one each).
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// Parses an optional "+" or "-" followed by one or more decimal digits and nothing else.
std::optional<std::int64_t> parse_int64(std::string_view text);
std::optional<std::int32_t> parse_int32(std::string_view text);

// Full Unicode upper-casing of UTF-8 text.
std::string to_upper_unicode(std::string_view text);

// The text with only the ASCII letters changed (A-Z to a-z, a-z to A-Z); every other byte
// stays, so UTF-8 text stays UTF-8.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Equal but for the case of ASCII letters. Where Boost.Beast is linked, beast::iequals is the
// same compare.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

namespace detail {

// The simple upper-case mapping of one code point from the operating system's Unicode
// tables; the code point itself when it has none. numbers_posix.cpp and
// numbers_windows.cpp hold the operating system calls, one of them picked by the build.
char32_t upper_code_point(char32_t cp);

}  // namespace detail

}  // namespace orvane
