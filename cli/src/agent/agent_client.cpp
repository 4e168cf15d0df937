#include "agent/agent_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "agent/agent_server.hpp"
#include "agent_channel/agent_identity.hpp"
#include "agent_channel/agent_socket.hpp"
#include "agent_channel/agent_wire.hpp"
#include "commands/command_spec.hpp"
#include "console.hpp"
#include "diag.hpp"
#include "environment.hpp"
#include "files.hpp"
#include "model.hpp"
#include "numbers.hpp"
#include "terminal_input.hpp"
#include "trading/prompt.hpp"
#include "trading/quote.hpp"
#include "trading/trading.hpp"

namespace orvane::cli::agent {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

bool set(const char* name) {
  auto value = environment_variable(name);
  return value && !value->empty();
}

void warn(Output& output, std::string_view reason) {
  output.err(fmt::format("The agent could not be used ({}); running without it.\n", reason));
}

// How one exchange with an agent ended.
struct Exchange {
  enum class Outcome {
    Done,   // the agent ran the command: `status`
    Cold,   // the agent does not run it
    Again,  // nothing was run (the agent was ending, or holds another configuration): try anew
    Slow,   // the agent did not take the command in time (`reason`): nothing was run
  };
  Outcome outcome = Outcome::Again;
  int status = 0;
  bool stale = false;
  std::string reason;
};

// Sends `request` and writes the agent's answer as it comes. The agent runs the command only
// once this side has answered its Ready with Go. Until then this side gives up when the agent
// says nothing for Timings::agent_accept_wait (an agent busy with another command says so every
// second, and is waited for), and the command then runs without the agent. A question the
// command asks is answered at this terminal.
Exchange exchange(Connection& connection, const Request& request, bool trade, HandlerContext& ctx) {
  Output& output = ctx.output;
  const Timings timings{};
  Exchange result;
  if (!connection.write_all(encode(request))) return result;
  FrameReader reader;
  bool accepted = false;
  std::string running;  // what the agent runs meanwhile, as its Busy said
  std::optional<console::WaitIndicator> waiting;
  auto deadline = SteadyClock::now() + timings.agent_accept_wait;
  std::string bytes;
  // An agent that ends after it took the command leaves its outcome unknown: it is never run
  // again, here or elsewhere.
  const auto lost = [&] {
    if (!accepted) return result;
    if (!trade) {
      output.err("The agent ended while it ran the command; what the command did is unknown.\n");
      return Exchange{Exchange::Outcome::Done, 1, false, {}};
    }
    output.err(fmt::format("The agent ended while it ran the command; what the command did is unknown: {}.\n",
                           "check with 'orvane-cli orders' before sending it again"));
    return Exchange{Exchange::Outcome::Done, kUnknownOutcomeStatus, false, {}};
  };
  const auto answer = [&](Request::Kind kind, std::optional<std::string> text = std::nullopt) {
    Request message;
    message.kind = kind;
    message.answer = std::move(text);
    return connection.write_all(encode(message));
  };
  for (;;) {
    std::optional<std::chrono::milliseconds> left;
    if (!accepted) {
      left = std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()));
    }
    bytes.clear();
    const Connection::Read read = connection.read_some(bytes, left);
    if (read == Connection::Read::Timeout) {
      result.outcome = Exchange::Outcome::Slow;
      result.reason = fmt::format("it did not answer within {}", wait_seconds_text(timings.agent_accept_wait));
      return result;
    }
    if (read != Connection::Read::Data) return lost();
    reader.feed(bytes);
    while (auto message = reader.next()) {
      auto reply = decode_reply(*message);
      if (!reply) return lost();
      switch (reply->kind) {
        case Reply::Kind::Busy:
          if (accepted) return lost();
          deadline = SteadyClock::now() + timings.agent_accept_wait;
          if (reply->reason != running) {
            running = reply->reason;
            waiting.reset();
            waiting.emplace(fmt::format("Waiting for the agent: {} is running", running));
          }
          break;
        case Reply::Kind::Ready:
          if (accepted) return lost();
          if (!answer(Request::Kind::Go)) return result;
          accepted = true;
          waiting.reset();
          break;
        case Reply::Kind::Ask: {
          if (!accepted) return lost();
          std::optional<std::string> typed = ctx.prompt ? ctx.prompt->ask(reply->data) : std::nullopt;
          if (!answer(Request::Kind::Answer, std::move(typed))) return lost();
          break;
        }
        case Reply::Kind::Out:
          output.out(reply->data);
          // A reader that has gone (a stream piped into `head`) ends the command; the agent sees
          // this side go and stops the stream.
          if (output.closed()) return {Exchange::Outcome::Done, 0, false, {}};
          break;
        case Reply::Kind::Err:
          output.relayed_err(reply->data);
          break;
        case Reply::Kind::Exit:
          return {Exchange::Outcome::Done, reply->exit_status, false, {}};
        case Reply::Kind::Cold:
          if (accepted) return lost();
          return {Exchange::Outcome::Cold, 0, false, {}};
        case Reply::Kind::Stale:
          if (accepted) return lost();
          return {Exchange::Outcome::Again, 0, true, {}};
        case Reply::Kind::Status:
          break;
      }
    }
    if (reader.oversized()) return lost();
  }
}

// Waits until no agent answers at `endpoint` (one that ends removes its endpoint first).
void wait_until_gone(const std::string& endpoint, std::chrono::milliseconds wait) {
  const auto deadline = SteadyClock::now() + wait;
  while (SteadyClock::now() < deadline) {
    auto connection = connect_to_agent(endpoint);
    if (!connection && connection.error().absent) return;
    std::this_thread::sleep_for(20ms);
  }
}

// A connection to the agent at `place`, started when none runs. Nothing when it cannot be
// reached; the reason is written.
std::optional<Connection> reach(const Place& place, const Identity& identity, const Timings& timings, Output& output) {
  auto connection = connect_to_agent(place.endpoint);
  if (connection) return std::move(*connection);
  if (!connection.error().absent) {
    warn(output, connection.error().reason);
    return std::nullopt;
  }
  // One command starts the agent; another that comes meanwhile waits here and finds it.
  auto lock = StartLock::acquire(place.lock, timings.agent_start_wait);
  if (!lock) {
    warn(output, lock.error().message());
    return std::nullopt;
  }
  connection = connect_to_agent(place.endpoint);
  if (connection) return std::move(*connection);
  auto process = Process::start_this_program({std::string(kAgentProcessWord), identity.config_path, identity.broker});
  if (!process) {
    warn(output, process.error().message());
    return std::nullopt;
  }
  const auto deadline = SteadyClock::now() + timings.agent_start_wait;
  for (;;) {
    connection = connect_to_agent(place.endpoint);
    if (connection) return std::move(*connection);
    if (!connection.error().absent) {
      warn(output, connection.error().reason);
      return std::nullopt;
    }
    if (!process->running()) {
      warn(output, fmt::format("it ended at start; its log is {}", place.log));
      return std::nullopt;
    }
    if (SteadyClock::now() >= deadline) {
      warn(output, "it did not answer in time");
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Runs `request` in the agent, starting it when needed; nothing when it is to run cold.
std::optional<int> send_to_agent(Request request, const std::string& config_path, BrokerKind kind, bool trade,
                                 HandlerContext& ctx) {
  Output& output = ctx.output;
  const Timings timings{};
  auto identity = identify(config_path, kind);
  if (!identity) {
    warn(output, identity.error().message());
    return std::nullopt;
  }
  auto folder = agent_folder();
  if (!folder) {
    warn(output, folder.error().message());
    return std::nullopt;
  }
  const Place place = agent_place(*folder, identity->name);
  request.key = identity->key;
  // A second try: the agent found was ending, or holds a configuration that has changed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto connection = reach(place, *identity, timings, output);
    if (!connection) return std::nullopt;
    Exchange result = exchange(*connection, request, trade, ctx);
    if (result.outcome == Exchange::Outcome::Done) return result.status;
    if (result.outcome == Exchange::Outcome::Cold) return std::nullopt;
    if (result.outcome == Exchange::Outcome::Slow) {
      warn(output, result.reason);
      return std::nullopt;
    }
    if (result.stale) wait_until_gone(place.endpoint, timings.agent_start_wait);
  }
  return std::nullopt;
}

bool utf8(std::string_view text) { return is_utf8(text); }

// The agent answering at `place`, asked with `request` for its status.
std::optional<AgentStatus> ask_status(const Place& place, Request::Kind kind) {
  auto connection = connect_to_agent(place.endpoint);
  if (!connection) return std::nullopt;
  Request request;
  request.kind = kind;
  if (!connection->write_all(encode(request))) return std::nullopt;
  FrameReader reader;
  std::string bytes;
  const auto deadline = SteadyClock::now() + Timings{}.agent_request_wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left <= 0ms) return std::nullopt;
    bytes.clear();
    if (connection->read_some(bytes, left) != Connection::Read::Data) return std::nullopt;
    reader.feed(bytes);
    if (auto message = reader.next()) {
      auto reply = decode_reply(*message);
      if (!reply || reply->kind != Reply::Kind::Status) return std::nullopt;
      return reply->status;
    }
    if (reader.oversized()) return std::nullopt;
  }
}

std::string seconds_text(std::int64_t seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  if (seconds < 3600) return fmt::format("{} min {} s", seconds / 60, seconds % 60);
  return fmt::format("{} h {} min", seconds / 3600, (seconds % 3600) / 60);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string render_status(const AgentStatus& s) {
  std::string out = fmt::format("Agent:           running (pid {})\n", s.pid);
  out += fmt::format("Configuration:   {}\n", s.config);
  out += fmt::format("Broker:          {} ({})\n", s.broker, s.base_url);
  out += fmt::format("Account:         {}\n", s.account.value_or("--"));
  out += s.connected && s.connected_since_ms
             ? fmt::format("Connected since: {}\n", utc_time_text(*s.connected_since_ms))
             : std::string("Connected since: -- (not connected; the next command connects)\n");
  out += s.last_event_ms ? fmt::format("Last event:      {} ago ({})\n",
                                       seconds_text(std::max<std::int64_t>(0, (now_ms() - *s.last_event_ms) / 1000)),
                                       utc_time_text(*s.last_event_ms))
                         : std::string("Last event:      --\n");
  // IBKR: TWS's last message of any kind, answers included.
  if (s.last_message_ms) {
    out += fmt::format("Last message:    {} ago ({})\n",
                       seconds_text(std::max<std::int64_t>(0, (now_ms() - *s.last_message_ms) / 1000)),
                       utc_time_text(*s.last_message_ms));
  }
  out += fmt::format("Commands served: {}\n", s.commands_served);
  out += fmt::format("Logins:          {}\n", s.logins);
  out += fmt::format("Idle timeout:    {} (idle for {})\n", idle_timeout_text(std::chrono::seconds(s.idle_timeout_s)),
                     seconds_text(s.idle_for_s));
  return out;
}

nlohmann::ordered_json status_record(const AgentStatus& s) {
  using nlohmann::ordered_json;
  const auto time = [](const std::optional<std::int64_t>& ms) {
    return ms ? ordered_json(utc_time_text(*ms)) : ordered_json(nullptr);
  };
  ordered_json document = {
      {"pid", s.pid},
      {"config", s.config},
      {"broker", s.broker},
      {"baseUrl", s.base_url},
      {"account", s.account ? ordered_json(*s.account) : ordered_json(nullptr)},
      {"connected", s.connected},
      {"connectedSince", s.connected ? time(s.connected_since_ms) : ordered_json(nullptr)},
      {"lastEvent", time(s.last_event_ms)},
      {"lastEventAgeSeconds", s.last_event_ms
                                  ? ordered_json(std::max<std::int64_t>(0, (now_ms() - *s.last_event_ms) / 1000))
                                  : ordered_json(nullptr)},
      {"lastMessage", time(s.last_message_ms)},
      {"lastMessageAgeSeconds", s.last_message_ms
                                    ? ordered_json(std::max<std::int64_t>(0, (now_ms() - *s.last_message_ms) / 1000))
                                    : ordered_json(nullptr)},
      {"commandsServed", s.commands_served},
      {"logins", s.logins},
      {"idleTimeoutSeconds", s.idle_timeout_s},
      {"idleSeconds", s.idle_for_s},
  };
  return document;
}

std::string status_json(const AgentStatus& s) {
  return status_record(s).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The agents that answer in this user's folder, each as its status describes it.
std::vector<AgentStatus> running_agents() {
  std::vector<AgentStatus> agents;
  auto folder = agent_folder(false);
  if (!folder) return agents;
  for (const std::string& name : agent_names(*folder)) {
    if (auto status = ask_status(agent_place(*folder, name), Request::Kind::Status)) agents.push_back(*status);
  }
  std::sort(agents.begin(), agents.end(), [](const AgentStatus& a, const AgentStatus& b) {
    return std::tie(a.config, a.broker, a.pid) < std::tie(b.config, b.broker, b.pid);
  });
  return agents;
}

}  // namespace

Result<Identity> identify(const std::string& config_path, BrokerKind kind) {
  return identify(config_path, broker_kind_name(kind), version_line());
}

bool wanted(const Cli& cli, const Config& config) {
  if (!config.agent.enabled || cli.no_agent) return false;
  if (auto off = environment_variable("ORVANE_NO_AGENT"); off && !off->empty() && *off != "0") return false;
  if (debug_enabled()) return false;
  if (set("ORVANE_USERNAME") || set("ORVANE_PASSWORD") || set("ORVANE_PASSWORD_FILE")) return false;
  // Credentials still in the file: a cold run moves them into the credential store first.
  if (config.broker.username || config.broker.password) return false;
  for (const std::string& arg : cli.args) {
    if (!utf8(arg)) return false;
  }
  for (const char* name : {"TZ", "NO_COLOR"}) {
    if (auto value = environment_variable(name); value && !utf8(*value)) return false;
  }
  return true;
}

std::optional<int> run_in_agent(const Cli& cli, const std::string& config_path, BrokerKind kind, HandlerContext& ctx) {
  Request request;
  request.kind = Request::Kind::Run;
  request.args = cli.args;
  request.env.tz = environment_variable("TZ");
  request.env.no_color = environment_variable("NO_COLOR");
  request.env.stdout_terminal = ctx.output.out_terminal();
  request.env.stderr_terminal = ctx.output.err_terminal();
  request.env.stdin_terminal = ctx.prompt && ctx.prompt->interactive();
  if (auto folder = files::data_folder()) {
    request.env.data_folder = std::move(*folder);
  } else {
    request.env.data_folder_error = folder.error().message();
  }
  if (cli.spec->stream) console::continue_on_closed_output();
  return send_to_agent(std::move(request), config_path, kind, cli.spec->trade, ctx);
}

int run_agent_command(const Cli& cli, const Config& config, const std::string& config_path, BrokerKind kind,
                      HandlerContext& ctx) {
  Output& output = ctx.output;
  if (std::holds_alternative<command::AgentStart>(cli.command)) {
    if (!config.agent.enabled) {
      output.err(fmt::format("The agent is off for {}: set enabled = true in its [agent] table.\n", config_path));
      return 1;
    }
    Request request;
    request.kind = Request::Kind::Start;
    request.env.stderr_terminal = ctx.output.err_terminal();
    if (auto status = send_to_agent(std::move(request), config_path, kind, false, ctx)) return *status;
    output.err("The agent did not start.\n");
    return 1;
  }

  auto identity = identify(config_path, kind);
  if (!identity) {
    output.err(fmt::format("Cannot read the configuration: {}\n", identity.error().message()));
    return 1;
  }
  const std::string none = fmt::format("No agent runs for {} ({}).\n", identity->config_path, broker_kind_name(kind));
  auto folder = agent_folder(false);
  const std::optional<Place> place =
      folder ? std::optional<Place>(agent_place(*folder, identity->name)) : std::optional<Place>();

  if (const auto* status = std::get_if<command::AgentStatus>(&cli.command)) {
    auto answer = place ? ask_status(*place, Request::Kind::Status) : std::nullopt;
    if (!answer) {
      output.err(none);
      return 1;
    }
    output.out(status->output == "json" ? status_json(*answer) : render_status(*answer));
    return 0;
  }
  // agent stop: done when no agent runs any more.
  auto stopped = place ? ask_status(*place, Request::Kind::Stop) : std::nullopt;
  if (!stopped) {
    output.out(none);
    return 0;
  }
  wait_until_gone(place->endpoint, Timings{}.agent_start_wait);
  output.out(fmt::format("Stopped the agent (pid {}).\n", stopped->pid));
  return 0;
}

std::string render_agent_list(const std::vector<AgentStatus>& agents) {
  if (agents.empty()) return "No agent runs.\n";
  std::string out = fmt::format("{:<8} {:<8} {:<16} {:<20} {:<12} {}\n", "PID", "Broker", "Account", "Connected since",
                                "Idle", "Configuration");
  for (const AgentStatus& s : agents) {
    out += fmt::format("{:<8} {:<8} {:<16} {:<20} {:<12} {}\n", s.pid, s.broker, s.account.value_or("--"),
                       s.connected && s.connected_since_ms ? utc_time_text(*s.connected_since_ms) : std::string("--"),
                       seconds_text(s.idle_for_s), s.config);
  }
  return out;
}

std::string agent_list_json(const std::vector<AgentStatus>& agents) {
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  for (const AgentStatus& s : agents) document.push_back(status_record(s));
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int run_agent_list(bool json, HandlerContext& ctx) {
  const std::vector<AgentStatus> agents = running_agents();
  ctx.output.out(json ? agent_list_json(agents) : render_agent_list(agents));
  return 0;
}

int run_agent_stop_all(HandlerContext& ctx) {
  auto folder = agent_folder(false);
  int stopped_count = 0;
  if (folder) {
    for (const std::string& name : agent_names(*folder)) {
      const Place place = agent_place(*folder, name);
      if (auto stopped = ask_status(place, Request::Kind::Stop)) {
        wait_until_gone(place.endpoint, Timings{}.agent_start_wait);
        ctx.output.out(
            fmt::format("Stopped the agent (pid {}) of {} ({}).\n", stopped->pid, stopped->config, stopped->broker));
        ++stopped_count;
      }
    }
  }
  if (stopped_count == 0) ctx.output.out("No agent runs.\n");
  return 0;
}

void stop_all_agents(Output& output) {
  auto folder = agent_folder(false);
  if (!folder) return;
  for (const std::string& name : agent_names(*folder)) {
    const Place place = agent_place(*folder, name);
    if (auto stopped = ask_status(place, Request::Kind::Stop)) {
      wait_until_gone(place.endpoint, Timings{}.agent_start_wait);
      output.err(fmt::format("Stopped the agent (pid {}) of {}: it had logged in with the earlier credentials.\n",
                             stopped->pid, stopped->config));
    }
  }
}

}  // namespace orvane::cli::agent
