#include "dxtrade/cookies.hpp"

#include <cstdint>
#include <string_view>

namespace orvane::dxtrade {

namespace {

// Decodes one UTF-8 code point at `pos`; returns its length (1 for invalid bytes).
std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(pos + k) & 0xc0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (b(pos + k) & 0x3f);
  }
  return len;
}

// The White_Space property of Unicode.
bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t len = decode(text, begin, cp);
    if (!is_space(cp)) break;
    begin += len;
  }
  // Find the end of the last non-space code point by scanning forward.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    char32_t cp = 0;
    std::size_t len = decode(text, pos, cp);
    pos += len;
    if (!is_space(cp)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

void store_set_cookies(CookieMap& cookies, std::span<const std::string> set_cookie_values) {
  for (const std::string& header : set_cookie_values) {
    std::string_view pair(header);
    pair = pair.substr(0, pair.find(';'));
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    cookies.insert_or_assign(trim_unicode_space(pair.substr(0, eq)), trim_unicode_space(pair.substr(eq + 1)));
  }
}

std::string cookie_header(const CookieMap& cookies) {
  std::string out;
  for (const auto& [name, value] : cookies) {
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

}  // namespace orvane::dxtrade
