#pragma once
// A program (an interactive shell) on a pseudo-terminal, typed into as a person would.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/run_cli.hpp"

namespace orvane::testing {

class TerminalSession {
 public:
  // Starts argv[0] (looked up on PATH) with `env.changes` applied to this process's
  // environment; standard input, output and error are the terminal, of `columns` x `rows`.
  TerminalSession(const std::vector<std::string>& argv, const CliEnv& env, int columns = 200, int rows = 50);
  ~TerminalSession();  // ends the program (SIGKILL) and waits for it
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Sends `keys` as if typed ("\t" for the TAB key, "\x15" for Ctrl-U).
  void type(std::string_view keys);
  // Keeps reading what the program writes until `done` is true or `timeout` has passed;
  // returns `done()`.
  bool read_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Everything the program wrote to the terminal so far.
  const std::string& transcript() const { return transcript_; }
  // Waits up to `timeout` for the program to end; its wait status (as waitpid gives it).
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  // The window resized to `columns` x `rows`: the program gets SIGWINCH.
  void resize(int columns, int rows);
  // Whether the terminal shows what is typed (its ECHO flag), as the program set it or left it.
  bool echoes() const;

 private:
  int controller_ = -1;
  int follower_ = -1;  // the program's side, kept open to read the terminal's settings
  pid_t pid_ = -1;
  std::string transcript_;
};

}  // namespace orvane::testing
