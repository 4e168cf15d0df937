#pragma once
// zlib, opened the first time the program inflates a gzip answer (see lazy_library.hpp);
// libcurl has loaded it by then. Include this instead of <zlib.h>: the zlib functions the
// program calls are renamed to forwarders of the same signatures. A call to a function not
// listed here fails to link. On Windows zlib is linked as usual.

#include <zlib.h>

#ifndef _WIN32

#include "lazy_library.hpp"

namespace orvane::lazy {
struct Zlib {
  static constexpr const char* soname = "libz.so.1";
};
}  // namespace orvane::lazy

#define ORVANE_LAZY_ZLIB(name)                \
  inline constexpr auto& orvane_lazy_##name = \
      ::orvane::lazy::Forwarder<::orvane::lazy::Zlib, decltype(::name)>::call<#name>;

ORVANE_LAZY_ZLIB(inflateInit2_)
ORVANE_LAZY_ZLIB(inflate)
ORVANE_LAZY_ZLIB(inflateReset)
ORVANE_LAZY_ZLIB(inflateEnd)
#undef ORVANE_LAZY_ZLIB

#define inflateInit2_ orvane_lazy_inflateInit2_
#define inflate orvane_lazy_inflate
#define inflateReset orvane_lazy_inflateReset
#define inflateEnd orvane_lazy_inflateEnd

#endif  // !_WIN32
