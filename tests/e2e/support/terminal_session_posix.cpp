// The pseudo-terminal session on POSIX systems: forkpty, then the program in the child.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "e2e/support/terminal_session.hpp"

namespace orvane::testing {

TerminalSession::TerminalSession(const std::vector<std::string>& argv_text, const CliEnv& env, int columns, int rows) {
  ExecArguments exec(argv_text, env);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  pid_ = forkpty(&controller_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    execvpe(exec.argv()[0], exec.argv(), exec.envp());
    _exit(127);
  }
  follower_ = open(ptsname(controller_), O_RDWR | O_NOCTTY);
}

TerminalSession::~TerminalSession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (follower_ >= 0) close(follower_);
  close(controller_);
}

std::optional<int> TerminalSession::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      pid_ = -1;
      return status;
    }
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Drain what it writes, so a full terminal buffer never holds it up.
    read_until([] { return false; }, std::chrono::milliseconds(20));
  }
}

bool TerminalSession::echoes() const {
  termios settings{};
  if (follower_ < 0 || tcgetattr(follower_, &settings) != 0)
    throw std::runtime_error("reading the terminal's settings failed");
  return (settings.c_lflag & ECHO) != 0;
}

void TerminalSession::resize(int columns, int rows) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The terminal sends SIGWINCH to its foreground process group: the program.
  if (ioctl(controller_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("resizing the terminal failed");
}

void TerminalSession::type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = write(controller_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("writing to the terminal failed");
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool TerminalSession::read_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Short polls: `done` may look at something other than the terminal (a file).
    pollfd fd{controller_, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 20)));
    if (ready < 0 && errno != EINTR) return done();
    if (ready > 0) {
      char buffer[4096];
      const ssize_t n = read(controller_, buffer, sizeof buffer);
      if (n > 0) {
        transcript_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return done();  // the program is gone (a terminal reports EIO)
      }
    }
  }
  return true;
}

}  // namespace orvane::testing
