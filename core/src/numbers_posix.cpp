// Upper-casing of one code point on POSIX systems: the C library's tables of the C.UTF-8
// locale, whatever locale the process runs in.
#include <locale.h>

#include <cwctype>

#include "numbers.hpp"

namespace orvane::detail {

char32_t upper_code_point(char32_t cp) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8 ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8)) : cp;
}

}  // namespace orvane::detail
