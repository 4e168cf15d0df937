#pragma once
// Lines typed by the user on standard input, for the commands that ask (login). A hidden
// line is read without echo when standard input is a terminal; from a pipe or a file it is
// read like any other line. terminal_input_posix.cpp and terminal_input_windows.cpp hold
// the operating system calls, one of them picked by the build.

#include <optional>
#include <string>

namespace orvane::console {

// Whether standard input is a terminal (a person typing), as opposed to a pipe or file.
bool stdin_is_terminal();

// The next line of standard input without its line end (LF or CR LF); nothing at the end of
// the input. With `hidden` on a terminal, what is typed is not shown, and a line break is
// written to standard error afterwards in place of the one the user typed.
std::optional<std::string> read_input_line(bool hidden);

namespace detail {

// Puts the terminal's input mode back when a hidden read has turned echo off: for a run that
// ends from an interrupt in the middle of such a read, which would otherwise leave the
// user's terminal without echo.
void restore_input_for_exit();

}  // namespace detail

}  // namespace orvane::console
