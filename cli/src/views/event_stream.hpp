#pragma once
// The `events` command on a connection of its own: the lines of event_lines.hpp as the
// broker's events arrive, until the count is reached, standard output's reader goes, the
// connection ends, or Ctrl-C ends the process. The agent serves the same lines from its own
// session (agent/agent_server.cpp) with the same writer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "broker.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "views/event_lines.hpp"

namespace orvane::cli {

// The usage error in the arguments of events, when they have one: a word of --types that names
// no category, a --count that is not a positive number.
std::optional<std::string> events_usage_mistake(const command::Events& args);
// The symbols of --quotes, upper case, in order, each once.
std::vector<std::string> events_quote_symbols(const command::Events& args);

// Writes the lines a stream asked for, numbered from 1, each at once.
class EventWriter {
 public:
  // `watch` asks for the quotes of symbols the stream comes to want: with --account-quotes, the
  // symbol of each position and order the first time one comes.
  using Watch = std::function<void(const std::vector<std::string>& symbols)>;
  EventWriter(const command::Events& args, Output& output, std::function<std::chrono::system_clock::time_point()> now,
              Watch watch = {});
  // Writes those of `lines` the stream wants; false once it is done: its count written, or
  // standard output closed.
  bool write(const std::vector<EventLine>& lines);
  // A heartbeat line, when the stream wants one; the quiet spell starts afresh either way.
  // False once the stream is done.
  bool heartbeat();
  // When the next heartbeat is due: `every` after the last line written (or heartbeat due),
  // however much came meanwhile that wrote nothing.
  std::chrono::steady_clock::time_point heartbeat_due(std::chrono::milliseconds every) const;
  bool done() const;

 private:
  EventSelection selection_;
  std::optional<std::int64_t> count_;
  Output& output_;
  std::function<std::chrono::system_clock::time_point()> now_;
  bool account_quotes_;
  Watch watch_;
  std::uint64_t seq_ = 0;
  std::chrono::steady_clock::time_point quiet_since_ = std::chrono::steady_clock::now();
};

// events [--types ...] [--quotes ...] [--account-quotes] [--snapshot] [--count N] on `connection`: the exit
// status (0 at its end; 1 when the connection ended it).
int run_events(const command::Events& args, BrokerConnection& connection, HandlerContext& ctx);

}  // namespace orvane::cli
