// The standard streams on POSIX systems: terminal detection and whole writes.
#include <unistd.h>

#include <cerrno>

#include "console.hpp"

namespace orvane::console {

void init() {}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }

namespace detail {

void write_whole(Stream stream, std::string_view text) {
  const int fd = stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace detail

}  // namespace orvane::console
