// The standard streams on POSIX systems: terminal detection, whole writes, and the end of
// a run interrupted with Ctrl-C.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "console.hpp"
#include "terminal_input.hpp"

namespace orvane::console {

void init() {
  // SIGINT is taken by a thread of its own rather than a handler, so that it can wait for the
  // streams' lock: the wait indicator is erased whole, never half drawn, before the process
  // ends. A run started with SIGINT ignored (a background job) keeps it ignored.
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  // Threads started from here on inherit the blocked signal; only the waiting thread takes it.
  if (::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr) != 0) return;
  try {
    std::thread([interrupt] {
      int received = 0;
      while (::sigwait(&interrupt, &received) != 0) {
      }
      detail::erase_indicator_for_exit();
      detail::restore_input_for_exit();
      // End as the interrupt would have ended the process, so the shell sees a program ended
      // by SIGINT (status 130) and a script's loop stops as it would.
      ::signal(SIGINT, SIG_DFL);
      ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
      ::raise(SIGINT);
      ::_exit(130);
    }).detach();
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);  // no thread: the default action stays
  }
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }

void continue_on_closed_output() { ::signal(SIGPIPE, SIG_IGN); }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }

namespace detail {

bool write_whole(Stream stream, std::string_view text) {
  const int fd = stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void restore_streams_for_exit() {}

}  // namespace detail

}  // namespace orvane::console
