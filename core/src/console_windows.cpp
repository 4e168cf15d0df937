// The standard streams on Windows: UTF-8 console output, the Ctrl-C handler, terminal
// detection, and writes straight to the handle so that the bytes are the same as on other
// platforms (no text-mode line endings).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "console.hpp"
#include "terminal_input.hpp"

namespace orvane::console {

namespace {

// What a POSIX shell reports for a program ended by SIGINT (128 + 2).
constexpr int kInterruptedStatus = 130;

UINT saved_output_code_page = 0;

void restore_output_code_page() {
  if (saved_output_code_page != 0) SetConsoleOutputCP(saved_output_code_page);
}

BOOL WINAPI on_console_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  detail::erase_indicator_for_exit();
  detail::restore_input_for_exit();
  restore_output_code_page();
  std::_Exit(kInterruptedStatus);
}

}  // namespace

void init() {
  // The console shows the program's UTF-8 text as such; the window's own code page comes
  // back when the program ends.
  saved_output_code_page = GetConsoleOutputCP();
  if (saved_output_code_page != 0 && saved_output_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(restore_output_code_page);
  } else {
    saved_output_code_page = 0;
  }
  SetConsoleCtrlHandler(on_console_control, TRUE);
}

void continue_on_closed_output() {}

bool stderr_is_terminal() {
  // Only a console handle has a console mode; pipes and files fail the call. The indicator
  // redraws its line with VT sequences, which older consoles refuse to turn on.
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool stdout_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace detail {

bool write_whole(Stream stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream == Stream::Stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  while (!text.empty()) {
    // WriteFile takes a 32-bit length.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

void restore_streams_for_exit() { restore_output_code_page(); }

}  // namespace detail

}  // namespace orvane::console
