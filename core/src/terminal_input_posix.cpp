// Reading lines from standard input on POSIX systems, with echo turned off for secrets.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "console.hpp"
#include "terminal_input.hpp"

namespace orvane::console {

namespace {

std::mutex hidden_mutex;
std::optional<termios> settings_to_restore;  // while a hidden read has echo off

// The screen mode's state, read by the signal handlers: set before they are installed, cleared
// after they are gone.
termios screen_saved{};
char screen_leave[512];
std::size_t screen_leave_size = 0;
volatile sig_atomic_t screen_on = 0;
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGQUIT};
struct sigaction crash_saved[std::size(kCrashSignals)];
struct sigaction resize_saved {};
struct sigaction hangup_saved {};
// The terminal went (SIGHUP): the input ends, so the view ends as when the terminal reads
// nothing more, after the command it runs.
volatile sig_atomic_t hung_up = 0;
// The screen mode's wake-up: a pipe whose read end the input wait watches beside the terminal.
int wake_pipe[2] = {-1, -1};

// Only async-signal-safe calls: the screen and the input mode back, then the signal's own
// action.
void put_screen_back() {
  if (!screen_on) return;
  screen_on = 0;
  ssize_t ignored = ::write(STDOUT_FILENO, screen_leave, screen_leave_size);
  (void)ignored;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &screen_saved);
}

void on_crash_signal(int signal) {
  put_screen_back();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void wake_up() {
  if (wake_pipe[1] < 0) return;
  const char byte = 0;
  ssize_t ignored = ::write(wake_pipe[1], &byte, 1);  // a full pipe wakes the reader already
  (void)ignored;
}

void on_resize(int) {
  const int saved = errno;
  wake_up();
  errno = saved;
}

void on_hangup(int) {
  const int saved = errno;
  hung_up = 1;
  wake_up();
  errno = saved;
}

}  // namespace

bool enter_screen_mode(std::string leave) {
  if (!stdin_is_terminal() || ::isatty(STDOUT_FILENO) == 0) return false;
  if (leave.size() > sizeof screen_leave || ::tcgetattr(STDIN_FILENO, &screen_saved) != 0) return false;
  std::copy(leave.begin(), leave.end(), screen_leave);
  screen_leave_size = leave.size();
  termios raw = screen_saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Ctrl-Z would stop the process on the alternate screen with the cursor hidden: the suspend
  // characters do nothing while the screen is ours (Ctrl-C still interrupts).
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  raw.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
  screen_on = 1;
  if (wake_pipe[0] < 0 && ::pipe(wake_pipe) == 0) {
    for (int end : wake_pipe) {
      ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
      ::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction resize {};
  resize.sa_handler = on_resize;
  resize.sa_flags = SA_RESTART;
  sigemptyset(&resize.sa_mask);
  ::sigaction(SIGWINCH, &resize, &resize_saved);
  struct sigaction hangup = resize;
  hangup.sa_handler = on_hangup;
  ::sigaction(SIGHUP, &hangup, &hangup_saved);
  struct sigaction crash {};
  crash.sa_handler = on_crash_signal;
  sigemptyset(&crash.sa_mask);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) ::sigaction(kCrashSignals[i], &crash, &crash_saved[i]);
  return true;
}

void leave_screen_mode() {
  ::sigaction(SIGWINCH, &resize_saved, nullptr);
  ::sigaction(SIGHUP, &hangup_saved, nullptr);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) ::sigaction(kCrashSignals[i], &crash_saved[i], nullptr);
  put_screen_back();
}

std::optional<std::pair<int, int>> terminal_size() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
  return std::pair<int, int>(size.ws_col, size.ws_row);
}

void wake_terminal_input() { wake_up(); }

TerminalInput read_terminal_input(std::chrono::milliseconds wait) {
  if (hung_up) return {TerminalInput::Kind::Ended, {}};
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
  const nfds_t count = wake_pipe[0] < 0 ? 1 : 2;
  const int ready = ::poll(fds, count, static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT_MAX)));
  if (ready == 0) return {};
  if (ready < 0 && errno == EINTR) return {TerminalInput::Kind::Woken, {}};
  if (count == 2 && (fds[1].revents & POLLIN) != 0) {
    char drained[64];
    while (::read(wake_pipe[0], drained, sizeof drained) > 0) {
    }
    if (hung_up) return {TerminalInput::Kind::Ended, {}};
    return {TerminalInput::Kind::Woken, {}};
  }
  const pollfd& p = fds[0];
  if (ready < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return {TerminalInput::Kind::Ended, {}};
  char buffer[256];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {};
  if (n <= 0) return {TerminalInput::Kind::Ended, {}};
  return {TerminalInput::Kind::Data, std::string(buffer, static_cast<std::size_t>(n))};
}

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
  put_screen_back();
  std::lock_guard lock(hidden_mutex);
  if (settings_to_restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &*settings_to_restore);
}

}  // namespace detail

}  // namespace orvane::console
