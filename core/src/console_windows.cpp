// The standard streams on Windows: terminal detection, and writes straight to the handle
// so that the bytes are the same as on other platforms (no text-mode line endings).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>

#include "console.hpp"

namespace orvane::console {

bool stderr_is_terminal() {
  // Only a console handle has a console mode; pipes and files fail the call.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace detail {

void write_whole(Stream stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream == Stream::Stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    // WriteFile takes a 32-bit length.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace detail

}  // namespace orvane::console
