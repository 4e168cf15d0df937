// Reading lines from standard input on POSIX systems, with echo turned off for secrets.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "console.hpp"
#include "terminal_input.hpp"

namespace orvane::console {

namespace {

std::mutex hidden_mutex;
std::optional<termios> settings_to_restore;  // while a hidden read has echo off

}  // namespace

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

std::optional<std::string> read_input_line(bool hidden) {
  termios saved{};
  const bool quiet = hidden && stdin_is_terminal() && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
    silent.c_lflag |= ECHONL;
    std::lock_guard lock(hidden_mutex);
    settings_to_restore = saved;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  // Byte by byte, so nothing after the line is taken from the input.
  std::string line;
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (quiet) {
    std::lock_guard lock(hidden_mutex);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    settings_to_restore.reset();
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace detail {

void restore_input_for_exit() {
  std::lock_guard lock(hidden_mutex);
  if (settings_to_restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &*settings_to_restore);
}

}  // namespace detail

}  // namespace orvane::console
