#pragma once
// The agent's local channel and process, the operating system's part. agent_socket_linux.cpp
// (a Unix-domain socket in a private folder, the peer's uid checked with SO_PEERCRED) and
// agent_socket_windows.cpp (a named pipe that only the current user may open, the peer's SID
// checked) hold the calls, one of them picked by the build.
//
// The channel is the user's alone: the endpoint is created for the current user only (a 0600
// socket in a 0700 folder; a pipe whose access list names the user's SID alone), and every
// connection's peer is checked on both sides. There is no network listener.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace orvane::cli::agent {

// Where the agent of one configuration lives, named after that configuration.
struct Place {
  std::string endpoint;  // the socket's path, or the pipe's name
  std::string lock;      // the lock file held while an agent starts
  std::string log;       // the agent's log
};

// The folder of this user's agents, created private when missing. POSIX:
// "$XDG_RUNTIME_DIR/orvane" (when that is an absolute path), else "/tmp/orvane-<uid>"; it must
// be a folder (not a link) owned by the user with mode 0700, or it is refused. Windows:
// "%LOCALAPPDATA%\orvane\agent". The error says why it cannot be used (IO kind, with the
// system's error number where a system call failed). With `create` false a missing folder is
// not made (nothing runs then): the error says so.
Result<std::string> agent_folder(bool create = true);

// The place of the agent called `name` (hexadecimal digits) in `folder`.
Place agent_place(const std::string& folder, const std::string& name);

// The names of the agents that have a lock file in `folder`.
std::vector<std::string> agent_names(const std::string& folder);

// One end of a connection between a command and the agent. Closed on destruction.
class Connection {
 public:
  struct Handle;
  explicit Connection(std::unique_ptr<Handle> handle);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Writes all of `bytes`; false when the other side is gone.
  bool write_all(std::string_view bytes);

  enum class Read { Data, Timeout, Closed, Interrupted };
  // Appends what has arrived to `out`, waiting at most `timeout` (nothing: as long as it
  // takes). Closed: the other side closed the connection or it failed. Interrupted:
  // interrupt() was called (before or during the wait); every later read is interrupted too.
  // One thread may read while another writes.
  Read read_some(std::string& out, std::optional<std::chrono::milliseconds> timeout);

  // Ends a read that waits on another thread, and every later one, at once.
  void interrupt();

 private:
  std::unique_ptr<Handle> handle_;
};

// The agent's end: takes connections from commands of the same user.
class Listener {
 public:
  struct Handle;
  // Creates the endpoint for the current user only. POSIX: under umask 077, so the socket is
  // 0600 from the moment it exists; a socket file left by an agent that has ended is replaced.
  // Windows: the first instance of the pipe (FILE_FLAG_FIRST_PIPE_INSTANCE), remote clients
  // rejected, with an access list that names only the current user's SID.
  // The error is of IO kind, with the system's error number where a system call failed.
  static Result<Listener> listen(const std::string& endpoint);
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  struct Accepted {
    std::optional<Connection> connection;  // a connection of the same user
    std::optional<std::string> refused;    // or who was turned away and why, for the log
  };
  // Waits at most `timeout` for a connection, or until interrupt() is called. A peer that runs
  // as another user is disconnected at once and named in `refused`.
  Accepted accept(std::chrono::milliseconds timeout);

  // Ends the wait of accept() on another thread at once (and the next one, when none waits).
  void interrupt();

  // Whether the endpoint is still this listener's: POSIX: the socket file is the one it made
  // (not removed, not replaced). A named pipe cannot be taken from its listener: always true.
  bool still_own() const;

  // Stops taking connections and removes the endpoint, so that the next command starts a
  // new agent.
  void close();

 private:
  explicit Listener(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

struct ConnectFailure {
  bool absent = false;  // nothing listens there (no agent runs)
  std::string reason;
};

// A command's end: connects to the agent at `endpoint` and checks that it runs as the same
// user.
std::expected<Connection, ConnectFailure> connect_to_agent(const std::string& endpoint);

// Held while a command starts an agent, so that two commands started at once start one agent
// between them. Released on destruction.
class StartLock {
 public:
  struct Handle;
  // Waits at most `timeout` for the lock. The error is of IO kind, with the system's error
  // number where a system call failed.
  static Result<StartLock> acquire(const std::string& path, std::chrono::milliseconds timeout);
  StartLock(StartLock&&) noexcept;
  StartLock& operator=(StartLock&&) noexcept;
  ~StartLock();

 private:
  explicit StartLock(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// A process started detached from the command that started it.
class Process {
 public:
  struct Handle;
  // Starts this program with `args`: in a session of its own (POSIX) or a new process group
  // without a window (Windows, CREATE_NO_WINDOW), its standard streams on the null device,
  // none of this process's files or handles inherited, and without the variables that hold
  // credentials or turn on the debug lines in its environment.
  // The error is of IO kind, with the system's error number.
  static Result<Process> start_this_program(const std::vector<std::string>& args);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  std::int64_t pid() const;
  // Whether it is still running.
  bool running();

 private:
  explicit Process(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// What the agent process sets up for itself once, at start: broken connections are reported
// by the writes that meet them rather than ending the process (SIGPIPE ignored), and files it
// creates are the user's alone.
void prepare_agent_process();

// This process's id.
std::int64_t own_pid();

}  // namespace orvane::cli::agent
