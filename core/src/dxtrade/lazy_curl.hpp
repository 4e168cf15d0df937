#pragma once
// libcurl, opened the first time the program makes an HTTP request (see lazy_library.hpp).
// Include this instead of <curl/curl.h>: the curl functions the program calls are renamed to
// forwarders of the same signatures. A call to a function not listed here fails to link.
// On Windows libcurl is linked as usual.

#include <curl/curl.h>

#ifndef _WIN32

#include "lazy_library.hpp"

namespace orvane::lazy {
struct Curl {
  static constexpr const char* soname = "libcurl.so.4";
};
}  // namespace orvane::lazy

#define ORVANE_LAZY_CURL(name)                \
  inline constexpr auto& orvane_lazy_##name = \
      ::orvane::lazy::Forwarder<::orvane::lazy::Curl, decltype(::name)>::call<#name>;

ORVANE_LAZY_CURL(curl_global_init)
ORVANE_LAZY_CURL(curl_easy_init)
ORVANE_LAZY_CURL(curl_easy_cleanup)
ORVANE_LAZY_CURL(curl_easy_perform)
ORVANE_LAZY_CURL(curl_easy_strerror)
ORVANE_LAZY_CURL(curl_share_init)
ORVANE_LAZY_CURL(curl_share_cleanup)
ORVANE_LAZY_CURL(curl_slist_append)
ORVANE_LAZY_CURL(curl_slist_free_all)
#undef ORVANE_LAZY_CURL

// The functions with a variable argument list, forwarded by hand (lazy_curl.cpp).
CURLcode orvane_lazy_curl_easy_setopt(CURL* handle, CURLoption option, ...);
CURLcode orvane_lazy_curl_easy_getinfo(CURL* handle, CURLINFO info, ...);
CURLSHcode orvane_lazy_curl_share_setopt(CURLSH* share, CURLSHoption option, ...);

#undef curl_global_init
#define curl_global_init orvane_lazy_curl_global_init
#undef curl_easy_init
#define curl_easy_init orvane_lazy_curl_easy_init
#undef curl_easy_cleanup
#define curl_easy_cleanup orvane_lazy_curl_easy_cleanup
#undef curl_easy_perform
#define curl_easy_perform orvane_lazy_curl_easy_perform
#undef curl_easy_strerror
#define curl_easy_strerror orvane_lazy_curl_easy_strerror
#undef curl_share_init
#define curl_share_init orvane_lazy_curl_share_init
#undef curl_share_cleanup
#define curl_share_cleanup orvane_lazy_curl_share_cleanup
#undef curl_slist_append
#define curl_slist_append orvane_lazy_curl_slist_append
#undef curl_slist_free_all
#define curl_slist_free_all orvane_lazy_curl_slist_free_all
#undef curl_easy_setopt
#define curl_easy_setopt orvane_lazy_curl_easy_setopt
#undef curl_easy_getinfo
#define curl_easy_getinfo orvane_lazy_curl_easy_getinfo
#undef curl_share_setopt
#define curl_share_setopt orvane_lazy_curl_share_setopt

#endif  // !_WIN32
