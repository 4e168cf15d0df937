#include "dxtrade/lazy_curl.hpp"

#ifndef _WIN32

#include <cstdarg>

#include "lazy_library.hpp"

// The real function of the forwarder `forwarder`, looked up once.
#define ORVANE_REAL(forwarder, name) \
  static auto* const real = orvane::lazy::function<decltype(forwarder)>(orvane::lazy::Curl::soname, name)

namespace {

using FunctionPointer = void (*)();

}  // namespace

// Every option takes exactly one argument, whose type its number tells: long, pointer,
// function pointer, curl_off_t or blob pointer, in ranges of 10000.
CURLcode orvane_lazy_curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  ORVANE_REAL(orvane_lazy_curl_easy_setopt, "curl_easy_setopt");
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = real(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = real(handle, option, va_arg(args, FunctionPointer));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real(handle, option, va_arg(args, curl_off_t));
  } else {
    code = real(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every query takes one pointer to where the answer goes.
CURLcode orvane_lazy_curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  ORVANE_REAL(orvane_lazy_curl_easy_getinfo, "curl_easy_getinfo");
  va_list args;
  va_start(args, info);
  void* answer = va_arg(args, void*);
  va_end(args);
  return real(handle, info, answer);
}

CURLSHcode orvane_lazy_curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  ORVANE_REAL(orvane_lazy_curl_share_setopt, "curl_share_setopt");
  va_list args;
  va_start(args, option);
  CURLSHcode code;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      code = real(share, option, va_arg(args, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      code = real(share, option, va_arg(args, FunctionPointer));
      break;
    default:
      code = real(share, option, va_arg(args, void*));
      break;
  }
  va_end(args);
  return code;
}

#endif  // !_WIN32
