#pragma once
// Text on Windows: UTF-8 to UTF-16 and back, and an argument quoted for a command line.
// windows_text.cpp holds the calls and is built on Windows only.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::windows_text {

// UTF-8 to UTF-16 and back; an invalid sequence becomes U+FFFD, as the system converts it.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The same for text that must arrive exactly: nothing when it is not valid UTF-8 (or holds an
// unpaired surrogate).
std::optional<std::wstring> exact_wide(std::string_view utf8);
std::optional<std::string> exact_narrow(std::wstring_view utf16);

// One argument quoted the way CommandLineToArgvW (and the C runtime) reads it back.
std::wstring quoted_argument(std::wstring_view arg);

}  // namespace orvane::windows_text
