#include "views/columns.hpp"

#include <array>
#include <charconv>

namespace orvane::cli {

namespace {

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

void append_left(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  const std::size_t n = code_points(text);
  if (n < width) out.append(width - n, ' ');
}

void append_right(std::string& out, std::string_view text, std::size_t width) {
  const std::size_t n = code_points(text);
  if (n < width) out.append(width - n, ' ');
  out += text;
}

void append_fixed(std::string& out, double value, int precision, std::size_t width) {
  std::array<char, 400> buffer;  // the widest double in fixed form has 309 integer digits
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, precision);
  append_right(out, std::string_view(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())), width);
}

}  // namespace orvane::cli
