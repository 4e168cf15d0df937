#pragma once
// Runs the built orvane-cli as a child process and captures what it wrote to each stream.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/demo_texts.hpp"

namespace orvane::testing {

struct CliRun {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended the process, when one did
  std::string out;
  std::string err;
};

struct CliEnv {
  // Variables to set (a value) or remove (nullopt) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> changes;
  std::chrono::seconds timeout{60};
  // Standard error on a pseudo-terminal instead of a pipe (what a person at a terminal sees).
  bool stderr_terminal = false;
  // What standard input holds (then closed); without it, standard input is empty.
  std::optional<std::string> stdin_text;
  // Interrupts the child (SIGINT, as Ctrl-C at a terminal does) once its standard error
  // holds this text.
  std::optional<std::string> interrupt_on;
};

CliRun run_cli(const std::vector<std::string>& args, const CliEnv& env = {});
// Runs another program (argv[0] looked up on PATH) the same way.
CliRun run_program(const std::vector<std::string>& argv, const CliEnv& env = {});

// A program's arguments and this process's environment with `env.changes` applied, in the
// form posix_spawn and exec take: null-terminated arrays of pointers into strings the object
// keeps, made before a fork (after it, only exec).
class ExecArguments {
 public:
  ExecArguments(const std::vector<std::string>& argv, const CliEnv& env);
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// A loopback TCP port that nothing listens on (bound once, then released).
int closed_port();

// A fresh directory under the system's temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `text` to `name` inside the directory and returns the file's path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

}  // namespace orvane::testing
