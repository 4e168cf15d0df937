// Reading lines from standard input on POSIX systems, with echo turned off for secrets.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "console.hpp"
#include "terminal_input.hpp"

namespace orvane::console {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

std::optional<std::string> read_input_line(bool hidden) {
  termios saved{};
  const bool quiet = hidden && stdin_is_terminal() && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
    silent.c_lflag |= ECHONL;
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
  if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace orvane::console
