#pragma once
// Standard error as a shared resource: every line the program writes there goes
// through write_stderr, so diagnostic lines from several threads never interleave
// and the one-line wait indicator is erased before any other text appears.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::console {

enum class Stream { Stdout, Stderr };

// Where the bytes of the standard streams go. A program writes to its own streams; a process
// that runs commands for other processes (the agent) points them at the command it serves.
class Sink {
 public:
  virtual ~Sink() = default;
  // Called under the streams' lock, in the order of the writes; must not write through this
  // module itself.
  virtual void write(Stream stream, std::string_view text) = 0;
};

// Sends every later write of standard output and standard error (the wait indicator's
// included) to `sink` instead of the process's own streams; nullptr sends them back.
void set_sink(Sink* sink);

// Writes text to standard error in one write, under one process-wide lock.
void write_stderr(std::string_view text);

// Writes text to standard output in one write, erasing the wait indicator first so the
// two streams never share a terminal line. Command output goes through here.
void write_stdout(std::string_view text);

// Prepares the standard streams once, at start, before any output and before any other
// thread starts. Ctrl-C erases the wait indicator before the process ends. On Windows:
// console output as UTF-8, and Ctrl-C or Ctrl-Break end the process with status 130, the
// status a POSIX shell reports for a program ended by SIGINT. On POSIX systems: SIGINT is
// taken by a thread of its own, which then ends the process by SIGINT's default action (a
// SIGINT ignored at start stays ignored).
void init();

// Ends the process with `status` once the program's work is done and everything it owns
// has been destroyed. The connectors' event threads are never joined (a read may wait many
// seconds), so the process must not run its static destructors under them: a thread still
// reading would meet destroyed library state (an error category, the TLS library) and crash
// the exit ("pure virtual method called"). So this flushes the C streams, undoes what init()
// changed (Windows: the console's output code page), runs the leak sanitizer's check in a
// build that has it, and ends the process at once, without static destructors or atexit
// handlers.
[[noreturn]] void end_process(int status);

// Writes the bytes of a full-screen view to standard output itself, whatever sink is set (the
// view points the other writes elsewhere while it owns the screen).
void write_screen(std::string_view bytes);

// Whether a write to standard output has failed since the start: the reader of a pipe has gone.
// A command that writes until it is stopped (events) ends then; see continue_on_closed_output.
bool stdout_closed();
// From here on a write to a pipe whose reader has gone fails (and stdout_closed() says so)
// instead of ending the process by SIGPIPE. Windows: writes fail so already
// (ERROR_NO_DATA, ERROR_BROKEN_PIPE).
void continue_on_closed_output();

// Whether standard error is a terminal (a person watching) that can show the wait indicator,
// as opposed to a pipe or file. On Windows: a console that accepts VT sequences (turned on
// here); an older console gets no indicator.
bool stderr_is_terminal();
// Whether standard output is a terminal (or, on Windows, a console).
bool stdout_is_terminal();

// Turns the wait indicator on (the front end does this only when standard error is a
// terminal). Off by default: then WaitIndicator scopes print nothing. Turning it off erases a
// shown indicator.
void enable_wait_indicator(bool enabled);

// Writes standard-error text that another process wrote for this run (the agent's answer to a
// command), under the streams' lock. When the wait indicator is on and the text leaves its last
// line open (no line feed at its end), that line is the other process's wait indicator: it is
// erased before standard output is written and when Ctrl-C ends the run.
void relay_stderr(std::string_view text);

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

using console::Stream;

// Writes all of `text` to the stream, retrying after interruptions and partial writes;
// gives up when the stream is closed (there is nowhere left to report to) and returns false.
// console_posix.cpp and console_windows.cpp hold the operating system calls, one of
// them picked by the build; callers use write_stderr and write_stdout.
bool write_whole(Stream stream, std::string_view text);

// Erases the wait indicator and keeps the lock of the streams for good, so that nothing more
// reaches standard error: for a process about to end from an interrupt.
void erase_indicator_for_exit();

// Undoes what init() changed in the process's streams, for end_process. POSIX: nothing.
void restore_streams_for_exit();

}  // namespace detail

}  // namespace orvane::console
