#pragma once
// Lines typed by the user on standard input, for the commands that ask (login). A hidden
// line is read without echo when standard input is a terminal; from a pipe or a file it is
// read like any other line. terminal_input_posix.cpp and terminal_input_windows.cpp hold
// the operating system calls, one of them picked by the build.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace orvane::console {

// Whether standard input is a terminal (a person typing), as opposed to a pipe or file.
bool stdin_is_terminal();

// The next line of standard input without its line end (LF or CR LF); nothing at the end of
// the input. With `hidden` on a terminal, what is typed is not shown, and a line break is
// written to standard error afterwards in place of the one the user typed.
std::optional<std::string> read_input_line(bool hidden);

// The full-screen mode of a live view (watch): input taken key by key without echo (Ctrl-C
// still interrupts the run), and `leave` (the bytes that put the screen back) written to
// standard output when the mode ends: at leave_screen_mode(), at Ctrl-C and on a crash signal
// too, with the input mode as it was. False when standard input or output is no terminal.
// POSIX: raw input through termios; Windows: the console's VT output and key-by-key input.
bool enter_screen_mode(std::string leave);
void leave_screen_mode();

// The terminal's size in columns and rows; nothing when it cannot be read.
std::optional<std::pair<int, int>> terminal_size();

// Input in the screen mode, as the bytes a terminal sends for keys (on Windows the console's
// key events are written as those bytes: arrows as "ESC [ A", Alt as an ESC in front), at most
// `wait` for them. Woken: wake_terminal_input() was called or the terminal was resized since
// the last read. Ended: the terminal has gone (on POSIX also: SIGHUP came).
struct TerminalInput {
  enum class Kind { Data, Timeout, Woken, Ended };
  Kind kind = Kind::Timeout;
  std::string bytes;
};
TerminalInput read_terminal_input(std::chrono::milliseconds wait);
// Ends the current or next wait of read_terminal_input with Woken, from any thread; several
// calls before a read wake it once. Only in the screen mode.
void wake_terminal_input();

namespace detail {

// Puts the terminal's input mode back when a hidden read has turned echo off: for a run that
// ends from an interrupt in the middle of such a read, which would otherwise leave the
// user's terminal without echo.
void restore_input_for_exit();

}  // namespace detail

}  // namespace orvane::console
