// Text conversions with MultiByteToWideChar and WideCharToMultiByte.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "windows_text.hpp"

#include <windows.h>

namespace orvane::windows_text {

namespace {

std::optional<std::wstring> to_utf16(std::string_view text, DWORD flags) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view text, DWORD flags) {
  if (text.empty()) return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring wide(std::string_view utf8) { return to_utf16(utf8, 0).value_or(std::wstring()); }
std::string narrow(std::wstring_view utf16) { return to_utf8(utf16, 0).value_or(std::string()); }
std::optional<std::wstring> exact_wide(std::string_view utf8) { return to_utf16(utf8, MB_ERR_INVALID_CHARS); }
std::optional<std::string> exact_narrow(std::wstring_view utf16) { return to_utf8(utf16, WC_ERR_INVALID_CHARS); }

std::wstring quoted_argument(std::wstring_view arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped; elsewhere they stay.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace orvane::windows_text
