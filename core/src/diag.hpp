#pragma once
// Diagnostic lines: "[tag] message\n" on standard error, written whole.
// Debug lines appear only when ORVANE_DEBUG is set (to any valid Unicode value).

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// Decided once, at the first call, from ORVANE_DEBUG; thread-safe.
bool debug_enabled();

// Writes one complete line; `line` carries its own trailing "\n".
void write_diag(std::string_view line);

// Formats and writes a line that is always shown. The format string includes the tag
// and the trailing "\n", exactly as the line appears: diag_always("[auth] x {}\n", v).
template <class... Args>
void diag_always(fmt::format_string<Args...> format, Args&&... args) {
  write_diag(fmt::format(format, std::forward<Args>(args)...));
}

// Same, but only when debug_enabled(); arguments are not formatted otherwise.
template <class... Args>
void diag_debug(fmt::format_string<Args...> format, Args&&... args) {
  if (debug_enabled()) write_diag(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace orvane
