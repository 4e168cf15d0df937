#pragma once
// The process's environment variables as UTF-8 text. environment_posix.cpp and
// environment_windows.cpp hold the operating system calls, one of them picked by the build.

#include <optional>
#include <string>

namespace orvane {

// The value of `name`, or nothing when it is unset. POSIX gives the bytes as they are (the
// caller checks them where it needs UTF-8); Windows gives the UTF-16 value as UTF-8, or
// nothing when it holds no valid Unicode.
std::optional<std::string> environment_variable(const char* name);

}  // namespace orvane
