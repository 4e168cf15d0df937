#include "agent_server.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

#include "agent_identity.hpp"
#include "agent_session.hpp"
#include "agent_socket.hpp"
#include "agent_wire.hpp"
#include "command_line.hpp"
#include "console.hpp"
#include "model.hpp"
#include "time_zones.hpp"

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
  // A reply of the agent's own to the command that runs, in order with its output.
  void send(const Reply& reply) {
    std::lock_guard lock(mutex_);
    if (target_ != nullptr && !broken_) broken_ = !target_->write_all(encode(reply));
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

// Whether the agent runs `command`: the broker commands, but not one that would select another
// account than the session's (the session's account never changes under a command).
std::optional<std::string> refuses(const Command& command, const std::optional<std::string>& account) {
  if (!runs_in_agent(command)) return "not a command the agent runs";
  if (const auto* history = std::get_if<command::OrderHistory>(&command); history && history->account) {
    if (!account) return "the agent's account is not known before it connects";
    if (*history->account != *account) return "it selects another account than the agent's";
  }
  return std::nullopt;
}

class Server {
 public:
  Server(Identity identity, Config config, Connector connect, Log& log)
      : identity_(std::move(identity)),
        config_(config),
        session_(std::move(config), std::move(connect)),
        log_(log),
        sink_(log),
        last_active_(SteadyClock::now()) {}

  CommandSink& sink() { return sink_; }

  // The accept loop, until the agent ends; returns why it ends.
  std::string run(Listener& listener) {
    auto next_check = SteadyClock::now() + timings_.agent_config_check;
    for (;;) {
      Listener::Accepted accepted = listener.accept(250ms);
      if (accepted.refused) log_.write(*accepted.refused);
      if (accepted.connection) {
        if (connections_.fetch_add(1) >= kMaxConnections) {
          connections_.fetch_sub(1);
          log_.write("too many connections at once: one was closed");
        } else {
          std::thread([this, connection = std::move(*accepted.connection)]() mutable {
            serve(connection);
            connections_.fetch_sub(1);
          }).detach();
        }
      }
      const auto now = SteadyClock::now();
      {
        std::lock_guard lock(state_mutex_);
        if (stopping_) return *stopping_;
        if (!busy_ && now - last_active_ >= config_.agent.idle_timeout) {
          return fmt::format("served no command for {}", idle_timeout_text(config_.agent.idle_timeout));
        }
      }
      if (now >= next_check) {
        next_check = now + timings_.agent_config_check;
        auto current = identify(identity_.config_path, identity_.broker);
        if (!current) return fmt::format("the configuration cannot be read: {}", current.error().message());
        if (current->key != identity_.key) return "the configuration file changed";
      }
    }
  }

  // Waits for the command that runs, so that its caller gets all of its answer.
  void finish() { std::lock_guard command(command_mutex_); }

 private:
  void retire(std::string reason) {
    std::lock_guard lock(state_mutex_);
    if (!stopping_) stopping_ = std::move(reason);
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
    }
  }

  AgentStatus status() {
    const Session::Facts facts = session_.facts();
    AgentStatus s;
    s.pid = own_pid();
    s.broker = std::string(broker_kind_name(identity_.broker));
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
        busy_ ? 0 : std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - last_active_).count();
    return s;
  }

  static void reply_only(Connection& connection, Reply::Kind kind, std::string reason) {
    Reply reply;
    reply.kind = kind;
    reply.reason = std::move(reason);
    connection.write_all(encode(reply));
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

    std::unique_lock command(command_mutex_);
    {
      std::lock_guard lock(state_mutex_);
      if (stopping_) return reply_only(connection, Reply::Kind::Cold, "the agent is ending");
      busy_ = true;
    }
    if (cli) {
      const auto account = session_.facts().connected ? session_.facts().account : config_.account.id;
      if (auto refusal = refuses(cli->command, account)) {
        end_command_state(false);
        return reply_only(connection, Reply::Kind::Cold, *refusal);
      }
    }

    sink_.attach(connection);
    Reply accepted;
    accepted.kind = Reply::Kind::Accepted;
    sink_.send(accepted);
    console::enable_wait_indicator(request.env.stderr_terminal);
    set_machine_zone(zone_for_tz(request.env.tz ? request.env.tz->c_str() : nullptr));

    ConsoleOutput output;
    HandlerContext ctx{output};
    ctx.allow_live = config_.account.allow_live;
    const bool was_open = session_.facts().connected;
    int status = 0;
    if (auto failed = session_.open(output)) {
      status = *failed;
    } else if (!cli) {
      output.out(was_open ? fmt::format("The agent was running (pid {}).\n", own_pid())
                          : fmt::format("Started the agent (pid {}).\n", own_pid()));
    } else {
      // A command whose caller has gone (Ctrl-C) stops listening, so that its waits end.
      std::atomic<bool> done{false};
      std::thread watcher([&] {
        while (!done.load()) {
          if (connection.peer_closed()) {
            sink_.mark_gone();
            session_.cancel_command();
            return;
          }
          std::this_thread::sleep_for(100ms);
        }
      });
      BrokerConnection broker_connection = session_.command_connection();
      status = dispatch(cli->command, broker_connection, ctx);
      done.store(true);
      watcher.join();
    }
    console::enable_wait_indicator(false);
    Reply exit;
    exit.kind = Reply::Kind::Exit;
    exit.exit_status = status;
    sink_.send(exit);
    sink_.detach();
    if (cli) session_.end_command();
    if (auto reason = session_.stop_reason()) retire(*reason);
    end_command_state(cli.has_value());
  }

  void end_command_state(bool served) {
    std::lock_guard lock(state_mutex_);
    busy_ = false;
    last_active_ = SteadyClock::now();
    if (served) ++served_;
  }

  const Identity identity_;
  const Config config_;
  const Timings timings_{};
  Session session_;
  Log& log_;
  CommandSink sink_;
  std::mutex command_mutex_;  // one command at a time
  std::atomic<int> connections_{0};
  std::mutex state_mutex_;
  std::optional<std::string> stopping_;
  bool busy_ = false;
  SteadyClock::time_point last_active_;
  std::int64_t served_ = 0;
};

}  // namespace

int run_agent_process(const std::vector<std::string>& args, const Backends& backends) {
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
  Connector connect = *broker == BrokerKind::Ibkr ? backends.connect_ibkr : backends.connect_dxtrade;
  // Never destroyed: detached threads may still write through it while the process ends.
  auto* server = new Server(std::move(*identity), std::move(config), std::move(connect), log);
  console::set_sink(&server->sink());
  const std::string reason = server->run(*listener);
  listener->close();
  server->finish();
  log.write(fmt::format("agent {} ends: {}", own_pid(), reason));
  // The connector's threads are never joined: the process ends with them, as a cold run does.
  std::_Exit(0);
}

}  // namespace orvane::cli::agent
