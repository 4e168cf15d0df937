#include "agent/agent_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

#include "agent/agent_client.hpp"
#include "agent/agent_session.hpp"
#include "agent_channel/agent_identity.hpp"
#include "agent_channel/agent_socket.hpp"
#include "agent_channel/agent_wire.hpp"
#include "commands/command_line.hpp"
#include "commands/command_spec.hpp"
#include "console.hpp"
#include "model.hpp"
#include "time_zones.hpp"
#include "trading/journal.hpp"
#include "trading/prompt.hpp"
#include "views/event_stream.hpp"

namespace orvane::cli::agent {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// Connections served at once; more are closed at once (their commands run without the agent).
constexpr int kMaxConnections = 16;
// A log that has grown past this starts afresh when the next agent starts.
constexpr long kMaxLogBytes = 1 << 20;

std::int64_t epoch_ms(SystemClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The agent's log: its own lines, and what the connectors write while no command runs.
class Log {
 public:
  explicit Log(const std::string& path) {
    file_ = std::fopen(path.c_str(), "ab");
    if (file_ != nullptr && std::ftell(file_) > kMaxLogBytes) {
      std::fclose(file_);
      file_ = std::fopen(path.c_str(), "wb");
    }
  }
  ~Log() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Each line of `text` with the time in front.
  void write(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) return;
    const std::string stamp = utc_time_text(epoch_ms(SystemClock::now()));
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      if (!line.empty()) fmt::print(file_, "{} {}\n", stamp, line);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// Where standard output and standard error go in the agent: to the command it serves, in the
// order written, else (standard error only) to the log.
class CommandSink final : public console::Sink {
 public:
  explicit CommandSink(Log& log) : log_(log) {}

  void write(console::Stream stream, std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (target_ == nullptr) {
      if (stream == console::Stream::Stderr) log_.write(text);
      return;
    }
    const Reply::Kind kind = stream == console::Stream::Stdout ? Reply::Kind::Out : Reply::Kind::Err;
    while (!text.empty() && !broken_) {
      const std::size_t n = std::min(text.size(), kMaxChunk);
      Reply reply;
      reply.kind = kind;
      reply.data = std::string(text.substr(0, n));
      broken_ = !target_->write_all(encode(reply));
      text.remove_prefix(n);
    }
  }

  void attach(Connection& connection) {
    std::lock_guard lock(mutex_);
    target_ = &connection;
    broken_ = false;
  }
  void detach() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
  }
  // A reply of the agent's own to the command that runs, in order with its output; false when
  // the command has gone.
  bool send(const Reply& reply) {
    std::lock_guard lock(mutex_);
    if (target_ != nullptr && !broken_) broken_ = !target_->write_all(encode(reply));
    return target_ != nullptr && !broken_;
  }
  void mark_gone() {
    std::lock_guard lock(mutex_);
    broken_ = true;
  }

 private:
  std::mutex mutex_;
  Log& log_;
  Connection* target_ = nullptr;
  bool broken_ = false;
};

// Why the agent does not run the command of `cli` (then it runs cold): not one that talks to
// the broker, or one that would select another account than the session's (the session's
// account never changes under a command).
std::optional<std::string> refuses(const Cli& cli, const std::optional<std::string>& account) {
  if (cli.spec->runs != Runs::InAgent) return "not a command the agent runs";
  if (cli.spec->agent_refusal) return cli.spec->agent_refusal(cli.command, account);
  return std::nullopt;
}

// What a command sends after its request (Go, the answers to questions), read on a thread of
// its own, which also learns at once that the command has gone (its end of the connection
// closed). Destroying it ends that thread.
class CommandChannel {
 public:
  CommandChannel(Connection& connection, std::function<void()> gone)
      : connection_(connection), on_gone_(std::move(gone)), thread_([this] { read(); }) {}
  ~CommandChannel() {
    connection_.interrupt();
    thread_.join();
  }
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  bool gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
  }
  // Waits until `deadline` for Go; false when the command has gone or said something else.
  bool wait_go(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return go_ || gone_; });
    return go_ && !gone_;
  }
  // The next answer; nothing when the command has gone.
  std::optional<std::optional<std::string>> wait_answer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !answers_.empty() || gone_; });
    if (answers_.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

 private:
  void read() {
    FrameReader reader(kMaxMessage);
    std::string bytes;
    for (;;) {
      bytes.clear();
      const Connection::Read read = connection_.read_some(bytes, std::nullopt);
      if (read == Connection::Read::Interrupted) return;
      if (read != Connection::Read::Data) return end();
      reader.feed(bytes);
      while (auto message = reader.next()) {
        auto request = decode_request(*message);
        // Anything but Go and answers is a command that does not follow the exchange.
        if (!request || (request->kind != Request::Kind::Go && request->kind != Request::Kind::Answer)) return end();
        std::lock_guard lock(mutex_);
        if (request->kind == Request::Kind::Go) {
          go_ = true;
        } else {
          answers_.push_back(std::move(request->answer));
        }
        changed_.notify_all();
      }
      if (reader.oversized()) return end();
    }
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      gone_ = true;
      changed_.notify_all();
    }
    on_gone_();
  }

  Connection& connection_;
  std::function<void()> on_gone_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool go_ = false;
  bool gone_ = false;
  std::deque<std::optional<std::string>> answers_;
  std::thread thread_;  // last: it starts once everything it reads is there
};

// The confirmation of a trade, asked at the terminal of the command that runs: the question goes
// to the command, which asks it there and sends back what was typed. A command that goes away
// before it answers has said no.
class RemotePrompt final : public Prompt {
 public:
  RemotePrompt(CommandSink& sink, CommandChannel& channel, bool interactive)
      : sink_(sink), channel_(channel), interactive_(interactive) {}
  bool interactive() const override { return interactive_; }
  std::optional<std::string> ask(std::string_view question) override {
    Reply reply;
    reply.kind = Reply::Kind::Ask;
    reply.data = std::string(question);
    if (!sink_.send(reply)) return std::nullopt;
    auto answer = channel_.wait_answer();
    return answer ? *answer : std::nullopt;
  }

 private:
  CommandSink& sink_;
  CommandChannel& channel_;
  const bool interactive_;
};

// Standard output and error of a stream the agent serves (events): to its own connection, each
// text as one message, apart from the command that runs.
class StreamOutput final : public Output {
 public:
  explicit StreamOutput(Connection& connection) : connection_(connection) {}
  void out(std::string_view text) override { send(Reply::Kind::Out, text); }
  void err(std::string_view text) override { send(Reply::Kind::Err, text); }
  bool closed() const override { return broken_; }

 private:
  void send(Reply::Kind kind, std::string_view text) {
    if (broken_) return;
    Reply reply;
    reply.kind = kind;
    reply.data = std::string(text);
    broken_ = !connection_.write_all(encode(reply));
  }
  Connection& connection_;
  bool broken_ = false;
};

// The journal the command's own environment names, written here, where the request is sent.
FileJournal command_journal(const CommandEnv& env) {
  if (env.data_folder) return FileJournal(*env.data_folder);
  return FileJournal(fail(CoreError::config(env.data_folder_error)));
}

class Server {
 public:
  Server(Identity identity, Config config, Connector connect, AgentParts parts, Log& log)
      : parts_(std::move(parts)),
        identity_(std::move(identity)),
        config_(config),
        session_(std::move(config), std::move(connect)),
        log_(log),
        sink_(log),
        last_active_(SteadyClock::now()) {}

  CommandSink& sink() { return sink_; }

  // The accept loop, until the agent ends; returns why it ends. Connections wake it at once;
  // between them it wakes for the periodic checks (idle time, the configuration file, the
  // endpoint) and when retire() is called.
  std::string run(Listener& listener) {
    {
      std::lock_guard lock(state_mutex_);
      listener_ = &listener;
    }
    auto next_check = SteadyClock::now() + timings_.agent_config_check;
    for (;;) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_check - SteadyClock::now());
      Listener::Accepted accepted = listener.accept(std::max(wait, 0ms));
      if (accepted.refused) log_.write(*accepted.refused);
      if (accepted.connection) take(std::move(*accepted.connection));
      const auto now = SteadyClock::now();
      {
        std::lock_guard lock(state_mutex_);
        if (stopping_) return *stopping_;
        if (!running_ && connections_ == 0 && now - last_active_ >= config_.agent.idle_timeout) {
          stopping_ = fmt::format("served no command for {}", idle_timeout_text(config_.agent.idle_timeout));
          return *stopping_;
        }
      }
      if (now >= next_check) {
        next_check = now + timings_.agent_config_check;
        if (auto reason = check()) {
          retire(*reason);
          return *reason;
        }
      }
    }
  }

  // Once the endpoint is closed: waits until every connection taken has been served or refused,
  // so that no command is cut off.
  void finish() {
    std::unique_lock lock(state_mutex_);
    changed_.wait(lock, [&] { return connections_ == 0; });
  }

 private:
  // Why the agent must end, from what it finds around it; nothing while all is well.
  std::optional<std::string> check() {
    auto current = agent::identify(identity_.config_path, identity_.broker, version_line());
    if (!current) return fmt::format("the configuration cannot be read: {}", current.error().message());
    if (current->key != identity_.key) return "the configuration file changed";
    std::lock_guard lock(state_mutex_);
    if (listener_ != nullptr && !listener_->still_own()) return "its endpoint was removed or replaced";
    return std::nullopt;
  }

  void take(Connection connection) {
    {
      std::lock_guard lock(state_mutex_);
      if (connections_ >= kMaxConnections) {
        log_.write("too many connections at once: one was closed");
        return;
      }
      ++connections_;
    }
    try {
      std::thread([this, connection = std::move(connection)]() mutable {
        serve(connection);
        std::lock_guard lock(state_mutex_);
        --connections_;
        changed_.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      log_.write(fmt::format("cannot serve a connection: {}", e.what()));
      std::lock_guard lock(state_mutex_);
      --connections_;
    }
  }

  // From here on new commands are refused (they run without the agent) and the accept loop ends;
  // the streams say so and end.
  void retire(std::string reason) {
    std::lock_guard lock(state_mutex_);
    if (!stopping_) stopping_ = std::move(reason);
    for (const auto& [channel, stream] : streams_) stream->end(*stopping_);
    if (listener_ != nullptr) listener_->interrupt();
    changed_.notify_all();
  }

  void serve(Connection& connection) {
    FrameReader reader(kMaxMessage);
    std::string bytes;
    std::optional<std::string> message;
    const auto deadline = SteadyClock::now() + timings_.agent_request_wait;
    while (!message) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left <= 0ms) return log_.write("a connection sent no request in time; closed");
      bytes.clear();
      if (connection.read_some(bytes, left) != Connection::Read::Data) return;
      reader.feed(bytes);
      message = reader.next();
      if (reader.oversized()) return log_.write("a request longer than the limit; its connection was closed");
    }
    auto request = decode_request(*message);
    if (!request) return log_.write("a malformed request; its connection was closed");
    switch (request->kind) {
      case Request::Kind::Status: {
        Reply reply;
        reply.kind = Reply::Kind::Status;
        reply.status = status();
        connection.write_all(encode(reply));
        return;
      }
      case Request::Kind::Stop: {
        retire("asked to stop");
        Reply reply;
        reply.kind = Reply::Kind::Status;
        reply.status = status();
        connection.write_all(encode(reply));
        return;
      }
      case Request::Kind::Run:
      case Request::Kind::Start:
        return run_command(connection, *request);
      case Request::Kind::Go:
      case Request::Kind::Answer:
        return log_.write("a message out of turn; its connection was closed");
    }
  }

  AgentStatus status() {
    const Session::Facts facts = session_.facts();
    AgentStatus s;
    s.pid = own_pid();
    s.broker = identity_.broker;
    s.base_url = config_.broker.base_url;
    s.config = identity_.config_path;
    s.account = facts.account ? facts.account : config_.account.id;
    s.connected = facts.connected;
    if (facts.connected_since) s.connected_since_ms = epoch_ms(*facts.connected_since);
    if (facts.last_event) s.last_event_ms = epoch_ms(*facts.last_event);
    if (facts.last_message) s.last_message_ms = epoch_ms(*facts.last_message);
    s.idle_timeout_s = config_.agent.idle_timeout.count();
    s.logins = static_cast<std::int64_t>(facts.logins);
    std::lock_guard lock(state_mutex_);
    s.commands_served = served_;
    s.idle_for_s =
        running_ ? 0 : std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - last_active_).count();
    return s;
  }

  static void reply_only(Connection& connection, Reply::Kind kind, std::string reason) {
    Reply reply;
    reply.kind = kind;
    reply.reason = std::move(reason);
    connection.write_all(encode(reply));
  }

  // The command's caller has gone: what it still writes goes nowhere, and a command that only
  // reports stops its waits (a trade runs to its outcome, which the journal records); a stream
  // ends.
  void caller_gone(const CommandChannel* channel) {
    {
      std::lock_guard lock(state_mutex_);
      if (running_channel_ == channel) {
        sink_.mark_gone();
        if (!running_trade_) session_.cancel_command();
      }
      if (auto stream = streams_.find(channel); stream != streams_.end()) stream->second->close();
    }
    changed_.notify_all();
  }

  // Waits for the one place for a running command without a word to the caller (a stream that
  // logs in again); false when the caller has gone or the agent is ending.
  bool take_place_quietly(const CommandChannel& channel, const std::string& name) {
    std::unique_lock lock(state_mutex_);
    changed_.wait(lock, [&] { return !running_ || stopping_ || channel.gone(); });
    if (stopping_ || channel.gone()) return false;
    running_ = true;
    running_name_ = name;
    running_channel_ = &channel;
    running_trade_ = false;
    return true;
  }

  // Opens the session for a stream, under the one place for commands (which the caller holds),
  // its connect lines to the stream's caller; the exit status when it cannot be opened.
  std::optional<int> open_for_stream(Connection& connection) {
    sink_.attach(connection);
    ConsoleOutput output;
    std::optional<int> failed = session_.open(output);
    sink_.detach();
    if (auto reason = session_.stop_reason()) retire(*reason);
    return failed;
  }

  // A stream (events): opened under the one place for commands, then served beside them on its
  // own connection until its count is written or its caller goes. When the session ends, the
  // stream logs in again (as a command would), and ends when the agent cannot.
  void serve_stream(Connection& connection, CommandChannel& channel, const Cli& cli) {
    const auto& args = std::get<command::Events>(cli.command);
    const std::optional<int> failed = open_for_stream(connection);
    leave(true);
    StreamOutput output(connection);
    const auto exit_with = [&](int status) {
      Reply exit;
      exit.kind = Reply::Kind::Exit;
      exit.exit_status = status;
      connection.write_all(encode(exit));
    };
    if (failed) return exit_with(*failed);
    auto queue = session_.subscribe(args.snapshot);
    {
      std::lock_guard lock(state_mutex_);
      streams_[&channel] = queue;
      if (channel.gone()) queue->close();
      if (stopping_) queue->end(*stopping_);
    }
    const auto watch = [&](const std::vector<std::string>& symbols) {
      if (auto watched = session_.watch_quotes(symbols); !watched) {
        output.err(fmt::format("Quotes of {} could not be asked for: {}\n", fmt::join(symbols, ","),
                               watched.error().display()));
      }
    };
    if (const std::vector<std::string> symbols = events_quote_symbols(args); !symbols.empty()) watch(symbols);
    EventWriter writer(
        args, output, [] { return SystemClock::now(); }, watch);
    // 0 when its count was written or its reader went; 1 when the agent ended it (the agent
    // stopping, a login that failed, a reader too slow).
    int status = 0;
    for (;;) {
      std::string reason;
      const StreamEnd end = write_queue(*queue, writer, timings_.events_heartbeat, &reason);
      if (end == StreamEnd::Done) break;
      if (end == StreamEnd::Closed) {
        if (!reason.empty()) output.err(fmt::format("The agent ended the stream: {}.\n", reason));
        status = 1;
        break;
      }
      // The agent is ending: its "stopped" line ends the queue, written by the next round.
      if (!take_place_quietly(channel, cli.spec->name())) {
        if (channel.gone()) break;
        std::lock_guard lock(state_mutex_);
        queue->end(stopping_.value_or("the agent is ending"));
        continue;
      }
      const std::optional<int> again = open_for_stream(connection);
      leave(false);
      // A login that failed retires the agent, whose "stopped" line ends the queue.
      if (again && !session_.stop_reason()) {
        writer.write({connection_line("stopped", "the login failed", "")});
        status = *again;
        break;
      }
    }
    session_.unsubscribe(queue);
    {
      std::lock_guard lock(state_mutex_);
      streams_.erase(&channel);
    }
    if (!channel.gone() && !output.closed()) exit_with(status);
  }

  // Takes the one place for a running command, waiting while another command holds it; the
  // caller is told which, again every second, so that it knows the agent is alive. False when
  // the caller has gone or the agent is ending (then the caller was told to run the command
  // itself).
  bool enter(Connection& connection, CommandChannel& channel, const std::string& name, bool trade) {
    std::unique_lock lock(state_mutex_);
    while (running_ && !stopping_ && !channel.gone()) {
      Reply busy;
      busy.kind = Reply::Kind::Busy;
      busy.reason = running_name_;
      lock.unlock();
      connection.write_all(encode(busy));
      lock.lock();
      changed_.wait_for(lock, timings_.agent_busy_notice, [&] { return !running_ || stopping_ || channel.gone(); });
    }
    if (stopping_) {
      lock.unlock();
      reply_only(connection, Reply::Kind::Cold, "the agent is ending");
      return false;
    }
    if (channel.gone()) return false;
    running_ = true;
    running_name_ = name;
    running_channel_ = &channel;
    running_trade_ = trade;
    return true;
  }

  void leave(bool served) {
    {
      std::lock_guard lock(state_mutex_);
      running_ = false;
      running_channel_ = nullptr;
      last_active_ = SteadyClock::now();
      if (served) ++served_;
    }
    changed_.notify_all();
  }

  void run_command(Connection& connection, const Request& request) {
    if (request.key != identity_.key) {
      retire("a command found the configuration file changed");
      return reply_only(connection, Reply::Kind::Stale, "the configuration file has changed since the agent started");
    }
    std::optional<Cli> cli;
    if (request.kind == Request::Kind::Run) {
      ParseOutcome parsed = parse_command_line(request.args);
      if (auto* c = std::get_if<Cli>(&parsed)) cli = std::move(*c);
      if (!cli) return reply_only(connection, Reply::Kind::Cold, "not a command line the agent runs");
    }
    const std::string name = cli ? cli->spec->name() : std::string("agent start");
    const bool trade = cli && cli->spec->trade;

    CommandChannel channel(connection, [this, &channel] { caller_gone(&channel); });
    if (!enter(connection, channel, name, trade)) return;
    if (cli) {
      const auto account = session_.facts().connected ? session_.facts().account : config_.account.id;
      if (auto refusal = refuses(*cli, account)) {
        leave(false);
        return reply_only(connection, Reply::Kind::Cold, *refusal);
      }
    }
    // The command runs only once its caller has said so: a caller that stopped waiting runs it
    // itself, and then it must not run here as well.
    Reply ready;
    ready.kind = Reply::Kind::Ready;
    if (!connection.write_all(encode(ready)) || !channel.wait_go(SteadyClock::now() + timings_.agent_request_wait)) {
      leave(false);
      return;
    }

    if (cli && cli->spec->stream) return serve_stream(connection, channel, *cli);

    sink_.attach(connection);
    console::enable_wait_indicator(request.env.stderr_terminal);
    set_machine_zone(zone_for_tz(request.env.tz ? request.env.tz->c_str() : nullptr));

    ConsoleOutput output;
    RemotePrompt prompt(sink_, channel, request.env.stdin_terminal);
    FileJournal journal = command_journal(request.env);
    HandlerContext ctx{output};
    ctx.allow_live = config_.account.allow_live;
    ctx.prompt = &prompt;
    ctx.journal = &journal;
    const bool was_open = session_.facts().connected;
    int status = 0;
    if (auto failed = session_.open(output)) {
      status = *failed;
    } else if (!cli) {
      output.out(was_open ? fmt::format("The agent was running (pid {}).\n", own_pid())
                          : fmt::format("Started the agent (pid {}).\n", own_pid()));
    } else {
      BrokerConnection broker_connection = session_.command_connection();
      status = parts_.dispatch(*cli, broker_connection, ctx);
    }
    console::enable_wait_indicator(false);
    Reply exit;
    exit.kind = Reply::Kind::Exit;
    exit.exit_status = status;
    sink_.send(exit);
    sink_.detach();
    if (cli) session_.end_command();
    if (auto reason = session_.stop_reason()) retire(*reason);
    leave(cli.has_value());
  }

  const AgentParts parts_;
  const Identity identity_;
  const Config config_;
  const Timings timings_{};
  Session session_;
  Log& log_;
  CommandSink sink_;
  // Under state_mutex_; changed_ tells of every change to them.
  std::mutex state_mutex_;
  std::condition_variable changed_;
  Listener* listener_ = nullptr;
  int connections_ = 0;  // taken and not yet served or refused
  std::optional<std::string> stopping_;
  bool running_ = false;  // a command runs (one at a time)
  std::string running_name_;
  const CommandChannel* running_channel_ = nullptr;
  bool running_trade_ = false;
  std::map<const CommandChannel*, std::shared_ptr<EventQueue>> streams_;  // the streams served
  SteadyClock::time_point last_active_;
  std::int64_t served_ = 0;
};

}  // namespace

int run_agent_process(const std::vector<std::string>& args, const AgentParts& parts) {
  if (args.size() != 2) return 1;
  auto broker = parse_broker_kind(args[1]);
  if (!broker) return 1;
  prepare_agent_process();
  auto identity = identify(args[0], *broker);
  if (!identity) return 1;
  auto parsed = parse_config_text(identity->text);
  if (!parsed) return 1;
  Config config = std::move(*parsed);
  config.broker.broker_type = *broker;
  // The agent logs in with the credential store's pair, as every run does.
  config.broker.username.reset();
  config.broker.password.reset();

  auto folder = agent_folder();
  if (!folder) return 1;
  const Place place = agent_place(*folder, identity->name);
  // Another agent of this configuration already answers: it serves.
  if (connect_to_agent(place.endpoint)) return 0;
  auto listener = Listener::listen(place.endpoint);
  if (!listener) return 1;

  Log log(place.log);
  log.write(fmt::format("agent {} started for {} ({})", own_pid(), identity->config_path, args[1]));
  Connector connect = *broker == BrokerKind::Ibkr ? parts.connect_ibkr : parts.connect_dxtrade;
  // Never destroyed: detached threads may still write through it while the process ends.
  auto* server = new Server(std::move(*identity), std::move(config), std::move(connect), parts, log);
  console::set_sink(&server->sink());
  const std::string reason = server->run(*listener);
  listener->close();
  server->finish();
  log.write(fmt::format("agent {} ends: {}", own_pid(), reason));
  // The connector's threads are never joined: the process ends with them, as a cold run does.
  std::_Exit(0);
}

}  // namespace orvane::cli::agent
