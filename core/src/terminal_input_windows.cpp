// Reading lines from standard input on Windows, with echo turned off for secrets.
#ifdef _WIN32

#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "console.hpp"
#include "terminal_input.hpp"
#include "windows_text.hpp"

namespace orvane::console {

namespace {

// Whether a hidden read has echo off, and the console's input mode to put back then (the
// Ctrl-C handler runs on a thread of its own).
std::atomic<bool> echo_off{false};
std::atomic<DWORD> mode_to_restore{0};

// The screen mode's state: the console modes to put back and the bytes that put the screen
// back (the Ctrl-C handler and the crash filter run on threads of their own).
std::atomic<bool> screen_on{false};
DWORD screen_input_mode = 0;
DWORD screen_output_mode = 0;
std::string screen_leave;
wchar_t pending_high_surrogate = 0;

void put_screen_back() {
  if (!screen_on.exchange(false)) return;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(output, screen_leave.data(), static_cast<DWORD>(screen_leave.size()), &written, nullptr);
  SetConsoleMode(output, screen_output_mode);
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), screen_input_mode);
}

LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
  put_screen_back();
  return EXCEPTION_CONTINUE_SEARCH;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The bytes a VT terminal sends for the key of `key`; nothing for a key that sends none
// (Shift alone, a key let go).
std::string key_bytes(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return {};
  const DWORD state = key.dwControlKeyState;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  const bool shift = (state & SHIFT_PRESSED) != 0;
  std::string one;
  const wchar_t c = key.uChar.UnicodeChar;
  if (c != 0) {
    char32_t code = c;
    if (c >= 0xD800 && c < 0xDC00) {
      pending_high_surrogate = c;
      return {};
    }
    if (c >= 0xDC00 && c < 0xE000 && pending_high_surrogate != 0) {
      code = 0x10000 + ((static_cast<char32_t>(pending_high_surrogate) - 0xD800) << 10) + (c - 0xDC00);
      pending_high_surrogate = 0;
    }
    // Alt with Ctrl is AltGr: the character itself.
    if (alt && !ctrl) one += '\x1b';
    append_utf8(one, code);
  } else {
    const char* csi_letter = nullptr;
    const char* tilde = nullptr;
    switch (key.wVirtualKeyCode) {
      case VK_UP:
        csi_letter = "A";
        break;
      case VK_DOWN:
        csi_letter = "B";
        break;
      case VK_RIGHT:
        csi_letter = "C";
        break;
      case VK_LEFT:
        csi_letter = "D";
        break;
      case VK_HOME:
        csi_letter = "H";
        break;
      case VK_END:
        csi_letter = "F";
        break;
      case VK_INSERT:
        tilde = "2";
        break;
      case VK_DELETE:
        tilde = "3";
        break;
      case VK_PRIOR:
        tilde = "5";
        break;
      case VK_NEXT:
        tilde = "6";
        break;
      case VK_F1:
        csi_letter = "P";
        break;
      case VK_F2:
        csi_letter = "Q";
        break;
      case VK_F3:
        csi_letter = "R";
        break;
      case VK_F4:
        csi_letter = "S";
        break;
      case VK_F5:
        tilde = "15";
        break;
      case VK_F6:
        tilde = "17";
        break;
      case VK_F7:
        tilde = "18";
        break;
      case VK_F8:
        tilde = "19";
        break;
      case VK_F9:
        tilde = "20";
        break;
      case VK_F10:
        tilde = "21";
        break;
      case VK_F11:
        tilde = "23";
        break;
      case VK_F12:
        tilde = "24";
        break;
      default:
        return {};
    }
    // The modifiers as xterm writes them: 1 + Shift (1) + Alt (2) + Ctrl (4).
    const int modifiers = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
    const bool function = key.wVirtualKeyCode >= VK_F1 && key.wVirtualKeyCode <= VK_F4;
    if (csi_letter) {
      if (modifiers == 1) {
        one = std::string(function ? "\x1bO" : "\x1b[") + csi_letter;
      } else {
        one = "\x1b[1;" + std::to_string(modifiers) + csi_letter;
      }
    } else {
      one = std::string("\x1b[") + tilde + (modifiers == 1 ? std::string() : ";" + std::to_string(modifiers)) + "~";
    }
  }
  std::string out;
  for (WORD i = 0; i < std::max<WORD>(key.wRepeatCount, 1); ++i) out += one;
  return out;
}

}  // namespace

bool enter_screen_mode(std::string leave) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!GetConsoleMode(input, &screen_input_mode) || !GetConsoleMode(output, &screen_output_mode)) return false;
  // VT output is what the screen is drawn with: a console without it cannot show the view.
  if (!SetConsoleMode(output, screen_output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                  DISABLE_NEWLINE_AUTO_RETURN) &&
      !SetConsoleMode(output, screen_output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return false;
  }
  // Key by key, no echo; Ctrl-C still reaches the handler (processed input).
  const DWORD keys =
      (screen_input_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_QUICK_EDIT_MODE)) |
      ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
  SetConsoleMode(input, keys);
  screen_leave = std::move(leave);
  screen_on = true;
  SetUnhandledExceptionFilter(on_crash);
  return true;
}

void leave_screen_mode() {
  SetUnhandledExceptionFilter(nullptr);
  put_screen_back();
}

std::optional<std::pair<int, int>> terminal_size() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
  return std::pair<int, int>(info.srWindow.Right - info.srWindow.Left + 1,
                             info.srWindow.Bottom - info.srWindow.Top + 1);
}

namespace {

// The screen mode's wake-up (auto-reset), waited on beside the console's input.
HANDLE wake_event() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

}  // namespace

void wake_terminal_input() { SetEvent(wake_event()); }

TerminalInput read_terminal_input(std::chrono::milliseconds wait) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE handles[2] = {input, wake_event()};
  const DWORD waited = WaitForMultipleObjects(handles[1] ? 2 : 1, handles, FALSE,
                                              static_cast<DWORD>(std::clamp<long long>(wait.count(), 0, INFINITE - 1)));
  if (waited == WAIT_TIMEOUT) return {};
  if (waited == WAIT_OBJECT_0 + 1) return {TerminalInput::Kind::Woken, {}};
  if (waited != WAIT_OBJECT_0) return {TerminalInput::Kind::Ended, {}};
  INPUT_RECORD records[64];
  DWORD read = 0;
  if (!ReadConsoleInputW(input, records, 64, &read)) return {TerminalInput::Kind::Ended, {}};
  std::string bytes;
  bool resized = false;
  for (DWORD i = 0; i < read; ++i) {
    if (records[i].EventType == KEY_EVENT) bytes += key_bytes(records[i].Event.KeyEvent);
    if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) resized = true;
  }
  if (bytes.empty()) return {resized ? TerminalInput::Kind::Woken : TerminalInput::Kind::Timeout, {}};
  return {TerminalInput::Kind::Data, std::move(bytes)};
}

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
  put_screen_back();
  if (echo_off) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode_to_restore);
}

}  // namespace detail

}  // namespace orvane::console

#endif  // _WIN32
