#pragma once
// Standard error as a shared resource: every line the program writes there goes
// through write_stderr, so diagnostic lines from several threads never interleave
// and the one-line wait indicator is erased before any other text appears.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::console {

// Writes text to standard error in one write, under one process-wide lock.
void write_stderr(std::string_view text);

// Writes text to standard output in one write, erasing the wait indicator first so the
// two streams never share a terminal line. Command output goes through here.
void write_stdout(std::string_view text);

// Prepares the standard streams once, at start, before any output. On Windows: console
// output as UTF-8, and Ctrl-C or Ctrl-Break erase the wait indicator and end the process with
// status 130, the status a POSIX shell reports for a program ended by SIGINT. On POSIX
// systems nothing: SIGINT keeps its default action.
void init();

// Whether standard error is a terminal (a person watching) that can show the wait indicator,
// as opposed to a pipe or file. On Windows: a console that accepts VT sequences (turned on
// here); an older console gets no indicator.
bool stderr_is_terminal();

// Turns the wait indicator on (the front end does this only when standard error is a
// terminal). Off by default: then WaitIndicator scopes print nothing.
void enable_wait_indicator(bool enabled);

// While alive, shows "{what}..." (and the seconds left when a deadline is known) on one
// self-erasing line of standard error. Scopes nest; the innermost one is shown.
class WaitIndicator {
 public:
  explicit WaitIndicator(std::string what,
                         std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  ~WaitIndicator();
  WaitIndicator(const WaitIndicator&) = delete;
  WaitIndicator& operator=(const WaitIndicator&) = delete;

 private:
  std::optional<std::string> previous_what_;
  std::optional<std::chrono::steady_clock::time_point> previous_deadline_;
};

namespace detail {

enum class Stream { Stdout, Stderr };

// Writes all of `text` to the stream, retrying after interruptions and partial writes;
// gives up silently when the stream is closed (there is nowhere left to report to).
// console_posix.cpp and console_windows.cpp hold the operating system calls, one of
// them picked by the build; callers use write_stderr and write_stdout.
void write_whole(Stream stream, std::string_view text);

// Erases the wait indicator and keeps the lock of the streams for good, so that nothing more
// reaches standard error: for a process about to end from an interrupt.
void erase_indicator_for_exit();

}  // namespace detail

}  // namespace orvane::console
