#pragma once
// The agent's broker session: one connection, kept open between commands. Its event stream is
// started once; a pump thread applies every event to the live state (the state store's rules,
// with the exceptions below) and passes it on to the commands that listen. Each command gets a
// copy of the live state, the shared connector and an event starter that listens to the pump,
// so its handler runs exactly as it does after a connect of its own.
//
// What a cold run would not show stays out of the live state, so that every view prints what a
// cold run prints against the same platform:
// - the answers to a history request (Orders events) while the command that asked waits for
//   them; afterwards the working orders are read again (DXtrade: the platform sends them again
//   when its current account is selected again; IBKR: an open-order snapshot);
// - IBKR's order updates, which name one order each: the live orders are the open-order
//   snapshot read again after them;
// - IBKR's daily P&L figure of the P&L stream, which a connect does not read.
//
// Session life: the connect runs when a command needs the session and none is open, writing
// the lines a cold run writes; its events are started for a session kept open (IBKR streams
// the positions instead of polling them). The session ends when its event stream ends (the
// push channel or the TWS connection closed; the connector is released then) or a request is
// answered 401 or 403; the next command connects again. At most three logins per ten minutes
// (Timings::agent_login_window): the fourth need ends the agent, and so does any failed connect, a refused login above
// all; a session whose login was refused never logs in again (every later open fails at once).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "commands/output.hpp"
#include "config.hpp"
#include "timings.hpp"
#include "views/event_lines.hpp"
#include "views/event_stream.hpp"

namespace orvane::cli::agent {

using Connector = std::function<Result<BrokerConnection>(const Config&)>;

// The logins one agent may make within Timings::agent_login_window.
inline constexpr std::size_t kLoginsPerWindow = 3;

// Whether a failed request means the platform ended the session: an HTTP 401 or 403.
bool ends_session(const CoreError& error);

struct Live;

// The lines one stream may have waiting: a reader that stops reading (`events | less`, paused)
// ends its stream when they are more, rather than the agent's memory growing without bound.
inline constexpr std::size_t kMaxWaitingLines = 10'000;
// Why a stream whose reader fell that far behind was ended.
inline constexpr std::string_view kReaderTooSlow = "the reader is too slow";

// The lines of one stream the agent serves (events, watch): what the session's changes mean, as
// they come (views/event_lines.hpp).
class EventQueue {
 public:
  explicit EventQueue(std::size_t limit = kMaxWaitingLines) : limit_(limit) {}
  struct Taken {
    std::vector<EventLine> lines;
    bool closed = false;
    std::string reason;  // why the agent ended the stream (empty: its caller went)
  };
  // What has come, waiting up to `wait` (or until `deadline`) when nothing has; `closed` once
  // the stream was closed or ended.
  Taken take(std::chrono::milliseconds wait);
  Taken take_until(std::chrono::steady_clock::time_point deadline);
  // Adds lines after those waiting; past the limit, the waiting lines give way to a "stopped"
  // line saying the reader is too slow, and the stream ends. Nothing once it has ended.
  void push(std::vector<EventLine> lines);
  // Ends the waits: the stream's caller has gone.
  void close();
  // The agent ends the stream: a "stopped" connection line with `reason` comes last.
  void end(std::string_view reason);

 private:
  void end_locked(std::string_view reason);
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EventLine> lines_;
  bool closed_ = false;
  std::string reason_;
};

// How writing a stream's lines from its queue stopped.
enum class StreamEnd {
  Done,          // its count was written, or its reader went
  Closed,        // the queue was closed: its caller went, or the agent ended it (Taken::reason)
  SessionEnded,  // the session ended ("session_ended" written): log in again or end
};
// Writes what comes to `queue` through `writer`, with a heartbeat whenever `heartbeat` passes
// without a line written, until one of the ends above; `reason` is set to the agent's reason
// when it closed the queue.
StreamEnd write_queue(EventQueue& queue, EventWriter& writer, std::chrono::milliseconds heartbeat,
                      std::string* reason = nullptr);

class Session {
 public:
  Session(Config config, Connector connect, Timings timings = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects when no session is open, writing what a cold run writes: "Connecting to {}
  // ({})...", the connector's lines, and "Connection failed: {}" when it fails. Nothing when
  // the session is open; otherwise the exit status the command ends with, and stop_reason()
  // says why the agent must end.
  std::optional<int> open(Output& output);

  // The connection one command runs against (after open): a copy of the live state, the
  // connector, and an event starter that listens to the pump until end_command.
  BrokerConnection command_connection();
  // The command has ended: its listeners close, and the orders are read again after a history
  // request.
  void end_command();
  // The command's caller has gone: its listeners close now, so that its waits end.
  void cancel_command();

  // Adds a stream. Its first lines are the session's connection line ("connected", or
  // "session_ended" with the reason) and, with `snapshot`, the current state; after them it
  // gets every change of the live state as it is applied, and the session's ends and logins; a
  // new login's "connected" line follows the lines of what changed while the session was down
  // (views/event_lines.hpp, change_lines).
  std::shared_ptr<EventQueue> subscribe(bool snapshot);
  void unsubscribe(const std::shared_ptr<EventQueue>& queue);
  // Keeps the quotes of `symbols` coming (Broker::watch_quotes) on the open session, and on
  // each session a new login opens after it.
  Status watch_quotes(TextList symbols);

  // Set when the agent must end (a failed connect, the logins used up). Safe to read from any
  // thread.
  std::optional<std::string> stop_reason() const;

  struct Facts {
    bool connected = false;
    std::optional<std::string> account;
    std::optional<std::chrono::system_clock::time_point> connected_since;
    std::optional<std::chrono::system_clock::time_point> last_event;
    // When the broker last sent anything, where the connector knows it (IBKR: TWS's last
    // message, answers included).
    std::optional<std::chrono::system_clock::time_point> last_message;
    std::size_t logins = 0;
  };
  Facts facts() const;

 private:
  void stop(std::string reason);

  Config config_;
  Connector connect_;
  Timings timings_;
  std::shared_ptr<Live> live_;
  std::shared_ptr<Broker> broker_;
  std::deque<std::chrono::steady_clock::time_point> logins_;
  bool login_refused_ = false;  // a refused login is never tried again
  // Read by stop_reason() from other threads: under the live state's lock.
  std::optional<std::string> stop_reason_;
  // Read by facts() from other threads: under the live state's lock.
  std::size_t login_count_ = 0;
  std::optional<std::chrono::system_clock::time_point> connected_since_;
};

}  // namespace orvane::cli::agent
