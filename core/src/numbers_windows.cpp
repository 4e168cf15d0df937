// Upper-casing of one code point on Windows: the system's locale-independent (invariant)
// case tables, through UTF-16.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "numbers.hpp"

namespace orvane::detail {

char32_t upper_code_point(char32_t cp) {
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return cp;
  wchar_t in[2];
  int in_length = 1;
  if (cp < 0x10000) {
    in[0] = static_cast<wchar_t>(cp);
  } else {
    in[0] = static_cast<wchar_t>(0xd800 + ((cp - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
    in_length = 2;
  }
  wchar_t out[2];
  int out_length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, in, in_length, out, 2, nullptr, nullptr, 0);
  // A simple mapping keeps the length; anything else stays as it was.
  if (out_length != in_length) return cp;
  if (in_length == 1) return static_cast<char32_t>(out[0]);
  if (out[0] < 0xd800 || out[0] > 0xdbff || out[1] < 0xdc00 || out[1] > 0xdfff) return cp;
  return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xd800) << 10) + (static_cast<char32_t>(out[1]) - 0xdc00);
}

}  // namespace orvane::detail
