// Environment variables on Windows: read as UTF-16, so values outside the ANSI code page
// arrive intact.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "environment.hpp"
#include "windows_text.hpp"

namespace orvane {

std::optional<std::string> environment_variable(const char* name) {
  std::wstring wide_name;
  for (const char* c = name; *c != '\0'; ++c) wide_name += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  const wchar_t* wide = _wgetenv(wide_name.c_str());
  if (wide == nullptr) return std::nullopt;
  // A value that is not valid UTF-16 is as if it were not set.
  return windows_text::exact_narrow(wide);
}

}  // namespace orvane
