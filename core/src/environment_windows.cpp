// Environment variables on Windows: read as UTF-16, so values outside the ANSI code page
// arrive intact.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "environment.hpp"

namespace orvane {

std::optional<std::string> environment_variable(const char* name) {
  std::wstring wide_name;
  for (const char* c = name; *c != '\0'; ++c) wide_name += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  const wchar_t* wide = _wgetenv(wide_name.c_str());
  if (wide == nullptr) return std::nullopt;
  std::string value;
  const int wide_len = static_cast<int>(std::wcslen(wide));
  if (wide_len > 0) {
    const int len = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, wide_len, nullptr, 0, nullptr, nullptr);
    if (len <= 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(len));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, wide_len, value.data(), len, nullptr, nullptr);
  }
  return value;
}

}  // namespace orvane
