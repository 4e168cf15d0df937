// Reading lines from standard input on Windows, with echo turned off for secrets.
#ifdef _WIN32

#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <atomic>

#include "console.hpp"
#include "terminal_input.hpp"
#include "windows_text.hpp"

namespace orvane::console {

namespace {

// Whether a hidden read has echo off, and the console's input mode to put back then (the
// Ctrl-C handler runs on a thread of its own).
std::atomic<bool> echo_off{false};
std::atomic<DWORD> mode_to_restore{0};

}  // namespace

bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

std::optional<std::string> read_input_line(bool hidden) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(input, &mode) != 0;
  if (console) {
    // Typed text arrives as UTF-16; read it so and hand back UTF-8.
    if (hidden) {
      mode_to_restore = mode;
      echo_off = true;
      SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    std::wstring wide;
    bool any = false;
    for (;;) {
      wchar_t c = 0;
      DWORD read = 0;
      if (!ReadConsoleW(input, &c, 1, &read, nullptr) || read == 0) break;
      any = true;
      if (c == L'\n') break;
      if (c != L'\r') wide += c;
    }
    if (hidden) {
      SetConsoleMode(input, mode);
      echo_off = false;
      write_stderr("\n");
    }
    if (!any) return std::nullopt;
    return windows_text::narrow(wide);
  }
  std::string line;
  bool any = false;
  for (;;) {
    char c = 0;
    DWORD read = 0;
    if (!ReadFile(input, &c, 1, &read, nullptr) || read == 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace detail {

void restore_input_for_exit() {
  if (echo_off) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode_to_restore);
}

}  // namespace detail

}  // namespace orvane::console

#endif  // _WIN32
