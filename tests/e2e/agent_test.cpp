// The per-user agent through the real binary: the first command of a configuration starts it
// and sees the connect, later commands are answered from its open session with the same
// standard output and exit status as a cold run, and it ends when it must. Every test has its
// own runtime folder; the agents a test started are stopped at its end, and an agent that
// outlives its test ends when its configuration file (in the test's temporary folder) is gone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_client.hpp"
#include "agent_channel/agent_socket.hpp"
#include "agent_channel/agent_wire.hpp"
#include "e2e/support/run_cli.hpp"
#include "e2e/support/sandbox_session.hpp"
#include "e2e/support/terminal_session.hpp"
#include "scenario.hpp"
#include "support/os.hpp"
#include "tws_gateway/gateway.hpp"
#include "tws_gateway/scenario.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Polls `done` until it holds or `timeout` has passed; returns whether it holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// What the agent tests share: a private runtime folder and the agents to stop at the end.
class AgentRuns {
 protected:
  // `orvane-cli agent status -o json` of the configuration, or nothing when no agent runs.
  std::optional<nlohmann::json> agent_status(const std::function<CliRun(std::vector<std::string>)>& run) {
    CliRun r = run({"agent", "status", "-o", "json"});
    if (r.status != 0) return std::nullopt;
    auto parsed = nlohmann::json::parse(r.out, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    pids_.push_back(parsed.at("pid").get<int>());
    return parsed;
  }

  // Stops every agent seen: `agent stop`, then by its pid should it still run.
  void stop_agents(const std::function<CliRun(std::vector<std::string>)>& run) {
    run({"agent", "stop"});
    for (int pid : pids_) {
      if (::kill(pid, 0) == 0 && !eventually([&] { return ::kill(pid, 0) != 0; }, 3s)) ::kill(pid, SIGKILL);
    }
  }

  void set_env(CliEnv& env) const {
    env.changes["XDG_RUNTIME_DIR"] = runtime.path();
    env.changes.try_emplace("ORVANE_NO_AGENT", std::nullopt);
  }

  TempDir runtime;
  std::vector<int> pids_;
};

class AgentDx : public SandboxSession, public AgentRuns {
 protected:
  // A symbol whose locate request the platform takes and never quotes: the command waits.
  static constexpr const char* kUnquoted = "WAIT";

  void SetUp() override {
    SandboxSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scenario.rest.locates[kUnquoted].silent = true;
    start_platform();
    base_config = read_config();
    write_config("");
  }
  void TearDown() override {
    if (platform) stop_agents([this](std::vector<std::string> args) { return run(std::move(args)); });
    SandboxSession::TearDown();
  }

  std::string read_config() const {
    std::ifstream in(config_path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_config(const std::string& extra, const std::string& idle = "30") {
    std::ofstream(config_path, std::ios::trunc)
        << base_config << "\n[agent]\nenabled = true\nidle_timeout = " << idle << "\n"
        << extra;
  }

  CliRun run(std::vector<std::string> args, CliEnv env = {}) {
    set_env(env);
    return SandboxSession::run(args, env);
  }
  CliRun cold(std::vector<std::string> args) {
    args.insert(args.begin(), "--no-agent");
    return run(std::move(args));
  }
  std::optional<nlohmann::json> status() {
    return agent_status([this](std::vector<std::string> args) { return run(std::move(args)); });
  }
  // Whether the agent runs without a session (its push channel has closed).
  bool disconnected() {
    auto described = status();
    return described && !(*described)["connected"].get<bool>();
  }
  std::size_t logins() const { return platform->requests_to("/api/auth/login").size(); }
  std::string connecting() const { return "Connecting to " + platform->base_url() + " (Dxtrade)...\n"; }

  std::string base_config;
};

// The first command starts the agent and shows the connect; every later command is answered
// from the open session: no login, no connect lines, the cold run's standard output.
TEST_F(AgentDx, LaterCommandsMatchAColdRunWithoutLoggingIn) {
  const std::vector<std::vector<std::string>> commands = {
      {"status"},
      {"positions", "-o", "json"},
      {"orders"},
      {"order-history", "-o", "csv", "--from", "2024-05-30", "--to", "2024-06-03"},
  };
  // Cold: --no-agent, and ORVANE_NO_AGENT for every other command.
  std::vector<CliRun> cold_runs;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    cold_runs.push_back(i % 2 == 0 ? cold(commands[i])
                                   : run(commands[i], CliEnv{.changes = {{"ORVANE_NO_AGENT", "1"}}}));
    EXPECT_THAT(cold_runs.back().err, StartsWith(connecting()));
  }
  ASSERT_EQ(logins(), commands.size());
  EXPECT_FALSE(status()) << "a cold run starts no agent";

  CliRun first = run({"status"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, cold_runs[0].out);
  EXPECT_THAT(first.err, StartsWith(connecting()));
  EXPECT_THAT(first.err, HasSubstr("[connect] "));
  EXPECT_EQ(logins(), commands.size() + 1);

  for (std::size_t i = 0; i < commands.size(); ++i) {
    CliRun warm = run(commands[i]);
    EXPECT_EQ(warm.status, cold_runs[i].status) << commands[i][0] << ": " << warm.err;
    EXPECT_EQ(warm.out, cold_runs[i].out) << commands[i][0];
    EXPECT_THAT(warm.err, Not(HasSubstr("Connecting"))) << commands[i][0];
  }
  // The views the cold runs of the other tests show, from the same session.
  CliRun accounts = run({"accounts"});
  EXPECT_EQ(accounts.out,
            "=== Accounts ===\n"
            "  DX-PAPER-1001 (PAPER1001) - Paper STOCK, ETF *\n"
            "  DX-PAPER-2002 (PAPER2002) - Paper STOCK\n"
            "  DX-LIVE-3003 (LIVE3003) - Live STOCK, ETF\n");
  CliRun locates = run({"locate", "list"});
  EXPECT_EQ(locates.out,
            "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost\n"
            "----------------------------------------------------------------------------\n"
            "880001       GME           500     Quoted          500       0.0350      17.50\n"
            "880002       TSLA          100   Accepted          100       0.0200       2.00\n");
  EXPECT_EQ(logins(), commands.size() + 1) << "no command after the first logged in";

  // A usage error is the parser's, before the agent: the same text and status.
  CliRun bad = run({"order-history", "--from", "yesterday"});
  EXPECT_EQ(bad.status, cold({"order-history", "--from", "yesterday"}).status);

  auto described = status();
  ASSERT_TRUE(described);
  EXPECT_EQ((*described)["broker"], "dxtrade");
  EXPECT_EQ((*described)["account"], "DX-PAPER-1001");
  EXPECT_EQ((*described)["connected"], true);
  EXPECT_EQ((*described)["commandsServed"], commands.size() + 3);
  EXPECT_EQ((*described)["idleTimeoutSeconds"], 30);
  EXPECT_TRUE((*described)["lastMessage"].is_null()) << "DXtrade's connector keeps no such time";

  // ORVANE_NO_AGENT runs cold beside the running agent.
  CliRun env_cold = run({"status"}, CliEnv{.changes = {{"ORVANE_NO_AGENT", "1"}}});
  EXPECT_THAT(env_cold.err, StartsWith(connecting()));
  EXPECT_EQ(logins(), commands.size() + 2);

  CliRun stop = run({"agent", "stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "Stopped the agent (pid " + std::to_string((*described)["pid"].get<int>()) + ").\n");
  CliRun none = run({"agent", "status"});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, StartsWith("No agent runs for "));
}

// Push messages that arrive between commands reach the next command's view.
TEST_F(AgentDx, SeesAPositionPushedAfterLogin) {
  ASSERT_EQ(run({"agent", "start"}).status, 0);
  nlohmann::json positions = scenario.raw["accounts"][0]["positions"];
  nlohmann::json added = positions[0];
  added["uid"] = "pos-pushed";
  added["positionKey"]["positionCode"] = "PC-AAPL-PUSHED";
  added["quantity"] = 7;
  positions.push_back(added);
  platform->push_frame(sandbox::push_frame_of({sandbox::push_envelope("POSITIONS", "DX-PAPER-1001", positions)}));
  CliRun shown;
  EXPECT_TRUE(eventually([&] {
    shown = run({"positions"});
    return shown.out.find("  7.0 ") != std::string::npos;
  })) << shown.out;
  EXPECT_EQ(logins(), 1u);
}

// The agent ends after its idle time, when its configuration changes, and reconnects (with a
// new login) when the platform closes its push channel.
TEST_F(AgentDx, IdleTimeoutChangedConfigurationAndReconnect) {
  write_config("", "2");
  ASSERT_EQ(run({"status"}).status, 0);
  auto first = status();
  ASSERT_TRUE(first);
  EXPECT_TRUE(eventually([&] { return !status(); })) << "the idle agent did not end";

  write_config("");
  ASSERT_EQ(run({"status"}).status, 0);
  auto before = status();
  ASSERT_TRUE(before);
  write_config("# changed\n");
  CliRun changed = run({"status"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_THAT(changed.err, StartsWith(connecting()));
  auto after = status();
  ASSERT_TRUE(after);
  EXPECT_NE((*after)["pid"], (*before)["pid"]);
  const int old_pid = (*before)["pid"].get<int>();
  EXPECT_TRUE(eventually([&] { return ::kill(old_pid, 0) != 0; })) << "the agent of the old configuration runs on";

  const std::size_t logins_before = logins();
  platform->close_push_connections();
  EXPECT_TRUE(eventually([&] { return disconnected(); }));
  CliRun again = run({"status"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.err,
              StartsWith("[agent] The session ended (the push channel closed); logging in again\n" + connecting()));
  EXPECT_EQ(again.out, changed.out);
  EXPECT_EQ(logins(), logins_before + 1);
  auto reconnected = status();
  ASSERT_TRUE(reconnected);
  EXPECT_EQ((*reconnected)["pid"], (*after)["pid"]);
}

// An agent whose socket has been removed can no longer be reached: it ends, and the next
// command starts a new one.
TEST_F(AgentDx, AnAgentWhoseSocketIsGoneEnds) {
  ASSERT_EQ(run({"agent", "start"}).status, 0);
  auto started = status();
  ASSERT_TRUE(started);
  for (const auto& entry : std::filesystem::directory_iterator(runtime.path() + "/orvane")) {
    if (entry.path().extension() == ".sock") std::filesystem::remove(entry.path());
  }
  const int pid = (*started)["pid"].get<int>();
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 10s)) << "the agent without a socket runs on";
}

// events through the agent: the snapshot, then the lines of what the platform pushes, as they
// come; --types chooses; --count ends it; a reader that goes ends it quietly (status 0), and the
// agent goes on serving. Cold, the same lines come from a connection of its own.
TEST_F(AgentDx, EventsStreamTheChangesAsTheyCome) {
  ASSERT_EQ(run({"agent", "start"}).status, 0);
  std::optional<CliRun> streamed;
  std::jthread reader([&] { streamed = run({"events", "--snapshot", "--types", "positions", "--count", "5"}); });
  // Once the stream runs (its snapshot is out), a position is pushed.
  ASSERT_TRUE(eventually(
      [&] {
        auto described = status();
        return described && (*described)["commandsServed"] == 1;
      },
      10s));
  std::this_thread::sleep_for(500ms);
  nlohmann::json positions = scenario.raw["accounts"][0]["positions"];
  positions[0]["quantity"] = 175;
  platform->push_frame(sandbox::push_frame_of({sandbox::push_envelope("POSITIONS", "DX-PAPER-1001", positions)}));
  reader.join();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->status, 0) << streamed->err;
  std::vector<nlohmann::json> lines;
  std::istringstream in(streamed->out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 5u) << streamed->out;
  std::vector<std::string> types;
  for (const auto& line : lines) types.push_back(line["type"].get<std::string>());
  EXPECT_EQ(types, (std::vector<std::string>{"position", "position", "position", "snapshot_end", "position"}));
  EXPECT_EQ(lines[4]["data"]["symbol"], "AAPL");
  EXPECT_EQ(lines[4]["data"]["quantity"], 175.0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["v"], 1);
    EXPECT_EQ(lines[i]["seq"], i + 1);
  }

  // A reader that goes ends the stream quietly, and the agent serves the next command.
  CliEnv env;
  set_env(env);
  env.changes["APPDATA"] = home.path();
  CliRun piped = run_program({"bash", "-c",
                              std::string(ORVANE_CLI_PATH) + " -c " + config_path +
                                  " events --snapshot | head -n 1; echo \"status ${PIPESTATUS[0]}\""},
                             env);
  EXPECT_THAT(piped.out, ::testing::EndsWith("status 0\n")) << piped.out << piped.err;
  EXPECT_THAT(piped.out, StartsWith("{\"v\":1,\"seq\":1,"));
  CliRun after = run({"status"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err, "");

  CliRun cold_events = cold({"events", "--count", "1"});
  EXPECT_EQ(cold_events.status, 0) << cold_events.err;
  EXPECT_THAT(cold_events.out, HasSubstr("\"type\":\"connection\",\"account\":\"DX-PAPER-1001\",\"data\":{\"state\":"
                                         "\"connected\",\"reason\":null,\"paper\":true}}\n"));
  EXPECT_EQ(logins(), 2u);
}

// A refused login is never tried again: the agent stops and the command says why.
TEST_F(AgentDx, RefusedLoginStopsTheAgent) {
  ASSERT_EQ(run({"status"}).status, 0);
  auto started = status();
  ASSERT_TRUE(started);
  ASSERT_TRUE(keyring().store("password", "wrong-password"));
  platform->close_push_connections();
  EXPECT_TRUE(eventually([&] { return disconnected(); }));
  const std::size_t logins_before = logins();
  CliRun refused = run({"status"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, HasSubstr("Connection failed: "));
  EXPECT_THAT(refused.err, HasSubstr("Agent stopped: the login was refused, and it is never tried again.\n"));
  EXPECT_EQ(logins(), logins_before + 1);
  const int pid = (*started)["pid"].get<int>();
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

// A message that is not one, or announces more than the limit, closes that connection only.
TEST_F(AgentDx, BadMessagesCloseTheirConnectionOnly) {
  ASSERT_EQ(run({"agent", "start"}).status, 0);
  // The socket of this configuration is the only one in the runtime folder.
  std::string endpoint;
  for (const auto& entry : std::filesystem::directory_iterator(runtime.path() + "/orvane")) {
    if (entry.path().extension() == ".sock") endpoint = entry.path().string();
  }
  ASSERT_FALSE(endpoint.empty());
  for (const std::string& bytes : {std::string("\x00\x00\x00\x05hello", 9), std::string("\x7f\xff\xff\xff{", 5)}) {
    auto connection = cli::agent::connect_to_agent(endpoint);
    ASSERT_TRUE(connection.has_value()) << connection.error().reason;
    ASSERT_TRUE(connection->write_all(bytes));
    std::string answer;
    EXPECT_EQ(connection->read_some(answer, 10s), cli::agent::Connection::Read::Closed);
    EXPECT_EQ(answer, "");
  }
  CliRun after = run({"status"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(logins(), 1u);
}

// Two first commands at the same moment: the start lock lets one start the agent while the
// other waits for it, so one agent logs in once and answers both.
TEST_F(AgentDx, CommandsStartedTogetherStartOneAgent) {
  std::latch ready(2);
  CliRun runs[2];
  {
    std::vector<std::jthread> commands;
    for (CliRun& r : runs) {
      commands.emplace_back([&] {
        ready.arrive_and_wait();
        r = run({"status"});
      });
    }
  }
  int connected = 0;
  for (const CliRun& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, demo_status_text("DX-PAPER-1001 (PAPER1001)"));
    if (r.err.starts_with(connecting())) ++connected;
  }
  EXPECT_EQ(connected, 1) << runs[0].err << "---\n" << runs[1].err;
  EXPECT_EQ(logins(), 1u);
  // Each agent that listens says so first in its log.
  std::size_t started = 0;
  for (const auto& entry : std::filesystem::directory_iterator(runtime.path() + "/orvane")) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream log(entry.path());
    for (std::string line; std::getline(log, line);) started += line.find(" started for ") != std::string::npos;
  }
  EXPECT_EQ(started, 1u);
  auto described = status();
  ASSERT_TRUE(described);
  EXPECT_EQ((*described)["commandsServed"], 2);
}

// Ctrl-C on a command the agent runs ends it as it ends a cold run; the agent stops that
// command's wait (here for a quote that never comes, 30 seconds) and serves the next one.
TEST_F(AgentDx, CtrlCEndsTheCommandNotTheAgent) {
  CliRun first = run({"status"});
  ASSERT_EQ(first.status, 0) << first.err;
  CliEnv env;
  env.interrupt_on = "Waiting for quote";
  CliRun interrupted = run({"locate", "request", kUnquoted, "100"}, env);
  EXPECT_EQ(interrupted.signal, SIGINT) << interrupted.err;
  EXPECT_EQ(interrupted.status, -1);
  EXPECT_EQ(interrupted.out, "");
  // Counted as served once its wait ends: at once when the agent learns its caller has gone,
  // else only after the 30 seconds of the quote wait.
  EXPECT_TRUE(eventually(
      [&] {
        auto described = status();
        return described && (*described)["commandsServed"] == 2;
      },
      10s));
  CliRun next = run({"status"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, first.out);
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(logins(), 1u);
}

// The trading commands run in the agent as they run cold: the same preview, outcome and
// journal lines, one request each, no connect; afterwards the agent's views are a cold run's.
// The journal is the one the command's own environment names.
TEST_F(AgentDx, TradesRunInTheAgentAsTheyRunCold) {
  ASSERT_EQ(run({"status"}).status, 0);
  TempDir data;
  const std::string journal = data.path() + "/orvane/journal.jsonl";
  CliEnv env{.changes = {{"XDG_DATA_HOME", data.path()}}};

  CliRun order = run({"order", "buy", "AAPL", "10", "--limit", "189", "--yes"}, env);
  EXPECT_EQ(order.status, 0) << order.err;
  EXPECT_THAT(order.out, ::testing::MatchesRegex("Order [0-9]+: WORKING\n"));
  EXPECT_THAT(order.err, HasSubstr("=== Order preview ===\nAccount:        DX-PAPER-1001 (Paper)\n"));
  EXPECT_THAT(order.err, HasSubstr("Buying power:   347111.60 after the order (-1890.00), pattern day trader: no\n"));
  EXPECT_THAT(order.err, Not(HasSubstr("Connecting")));
  EXPECT_EQ(platform->requests_to("/api/orders/single").size(), 1u);

  CliRun cancelled = run({"order", "cancel", "5550001", "--yes"}, env);
  EXPECT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, "Order 5550001: CANCELLED\n");
  CliRun closed = run({"position", "close", "AAPL", "--yes"}, env);
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(closed.out, "Position AAPL: CLOSED\n");
  EXPECT_EQ(platform->requests_to("/api/orders/cancel").size(), 1u);
  EXPECT_EQ(platform->requests_to("/api/positions/close").size(), 1u);
  EXPECT_EQ(logins(), 1u) << "the trades ran in the agent's session";

  std::vector<std::string> kinds;
  std::istringstream lines(test_support::read_text(journal));
  for (std::string line; std::getline(lines, line);) {
    auto entry = nlohmann::json::parse(line);
    kinds.push_back(entry["kind"].get<std::string>() + " " + entry["command"].get<std::string>());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "request order buy AAPL 10 --limit 189 --tif day",
                       "outcome order buy AAPL 10 --limit 189 --tif day",
                       "request order cancel 5550001",
                       "outcome order cancel 5550001",
                       "request position close AAPL",
                       "outcome position close AAPL",
                   }));

  // The platform's updates of the agent's own session show in its views.
  for (const std::vector<std::string>& view :
       {std::vector<std::string>{"positions", "-o", "json"}, std::vector<std::string>{"orders", "-o", "json"}}) {
    CliRun warm;
    CliRun cold_run = cold(view);
    ASSERT_EQ(cold_run.status, 0) << cold_run.err;
    EXPECT_TRUE(eventually(
        [&] {
          warm = run(view);
          return warm.out == cold_run.out;
        },
        5s))
        << view[0] << ":\n"
        << warm.out << "---\n"
        << cold_run.out;
  }
  auto described = status();
  ASSERT_TRUE(described);
  EXPECT_GE((*described)["commandsServed"].get<int>(), 4);
}

// The confirmation is asked at the command's terminal: y sends, n does not, Ctrl-C ends the
// command with the terminal as it was and sends nothing; a command killed after its y leaves
// the order sent once and its outcome journalled.
TEST_F(AgentDx, ConfirmationAtTheCommandsTerminal) {
  ASSERT_EQ(run({"status"}).status, 0);
  CliEnv env;
  set_env(env);
  env.changes["APPDATA"] = home.path();
  env.changes["XDG_DATA_HOME"] = home.path() + "/data";
  env.changes["ORVANE_DEBUG"] = std::nullopt;
  const std::vector<std::string> argv = {ORVANE_CLI_PATH, "-c", config_path, "order", "buy",
                                         "AAPL",          "10", "--limit",   "189"};
  const auto orders = [&] { return platform->requests_to("/api/orders/single").size(); };
  const auto asked = [](TerminalSession& terminal) {
    return terminal.read_until(
        [&] { return terminal.transcript().find("Send this order? [y/N] ") != std::string::npos; }, 20s);
  };
  {
    TerminalSession terminal(argv, env);
    ASSERT_TRUE(asked(terminal)) << terminal.transcript();
    terminal.type("n\r");
    EXPECT_TRUE(terminal.read_until([&] { return terminal.transcript().find("Not sent.") != std::string::npos; }, 10s));
    auto ended = terminal.wait_for_exit(10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 1);
    EXPECT_THAT(terminal.transcript(), Not(HasSubstr("Connecting")));
  }
  EXPECT_EQ(orders(), 0u);
  {
    TerminalSession terminal(argv, env);
    ASSERT_TRUE(asked(terminal)) << terminal.transcript();
    terminal.type("\x03");
    auto ended = terminal.wait_for_exit(10s);
    ASSERT_TRUE(ended) << terminal.transcript();
    EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGINT) << terminal.transcript();
    EXPECT_TRUE(terminal.echoes());
  }
  EXPECT_EQ(orders(), 0u);
  {
    TerminalSession terminal(argv, env);
    ASSERT_TRUE(asked(terminal)) << terminal.transcript();
    terminal.type("y\r");
    EXPECT_TRUE(terminal.read_until([&] { return terminal.transcript().find("WORKING") != std::string::npos; }, 20s))
        << terminal.transcript();
    auto ended = terminal.wait_for_exit(10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
  }
  EXPECT_EQ(orders(), 1u);
  const std::string journal = home.path() + "/data/orvane/journal.jsonl";
  const auto lines_of = [&](const char* kind) {
    std::size_t n = 0;
    std::istringstream lines(test_support::read_text(journal));
    for (std::string line; std::getline(lines, line);) n += nlohmann::json::parse(line)["kind"] == kind;
    return n;
  };
  const auto outcomes = [&] { return lines_of("outcome"); };
  EXPECT_EQ(outcomes(), 1u);
  {
    TerminalSession terminal(argv, env);
    ASSERT_TRUE(asked(terminal)) << terminal.transcript();
    terminal.type("y\r");
    // Killed as soon as the agent has the answer: it journals the request before sending it.
    EXPECT_TRUE(terminal.read_until([&] { return lines_of("request") == 2; }, 10s));
  }
  EXPECT_TRUE(eventually([&] { return outcomes() == 2; }, 15s)) << test_support::read_text(journal);
  EXPECT_EQ(orders(), 2u);
  EXPECT_EQ(logins(), 1u);
}

// A command that finds another one running in the agent waits for it (the agent says every
// second that it still runs the other one); an agent that says nothing for five seconds is given
// up, and the command runs without it.
TEST_F(AgentDx, ACommandWaitsBehindALongOneAndGivesUpOnASilentAgent) {
  ASSERT_EQ(run({"status"}).status, 0);
  std::optional<CliRun> history;
  std::jthread first([&] { history = run({"order-history"}); });
  ASSERT_TRUE(eventually([&] { return !platform->requests_to("/api/orders/historyToOrders").empty(); }, 10s));
  CliRun quiet;  // standard error a pipe: no indicator
  std::jthread second([&] { quiet = run({"status"}); });
  CliRun behind = run({"positions"}, CliEnv{.stderr_terminal = true});
  first.join();
  second.join();
  ASSERT_TRUE(history);
  EXPECT_EQ(history->status, 0) << history->err;
  EXPECT_EQ(behind.status, 0) << behind.err;
  EXPECT_THAT(behind.err, HasSubstr("Waiting for the agent: order-history is running..."));
  EXPECT_THAT(behind.err, Not(HasSubstr("Connecting")));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(logins(), 1u);
  EXPECT_EQ(behind.out, cold({"positions"}).out);

  // An endpoint that takes connections and never answers, in the agent's place.
  ASSERT_EQ(run({"agent", "stop"}).status, 0);
  const auto identity = cli::agent::identify(config_path, BrokerKind::Dxtrade);
  ASSERT_TRUE(identity);
  const auto place = cli::agent::agent_place(runtime.path() + "/orvane", identity->name);
  auto silent = cli::agent::Listener::listen(place.endpoint);
  ASSERT_TRUE(silent) << silent.error().message();
  const auto started = std::chrono::steady_clock::now();
  CliRun given_up = run({"positions"});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(given_up.status, 0) << given_up.err;
  EXPECT_THAT(given_up.err, StartsWith("The agent could not be used (it did not answer within 5 s); running without "
                                       "it.\n" +
                                       connecting()));
  EXPECT_EQ(given_up.out, behind.out);
}

// IBKR: one TWS connection for the agent's commands, the cold run's output.
class AgentIbkr : public ::testing::Test, public AgentRuns {
 protected:
  void SetUp() override {
    auto tws = demo_tws_scenario();
    ASSERT_TRUE(tws) << tws.error();
    gateway.emplace(std::move(*tws));
    ASSERT_TRUE(gateway->start());
    config = home.write("config.toml", "[broker]\nbase_url = \"https://dx.example.test\"\ngateway_address = \"" +
                                           gateway->address() + "\"\n[agent]\nenabled = true\nidle_timeout = 30\n");
  }
  void TearDown() override {
    if (gateway) {
      stop_agents([this](std::vector<std::string> args) { return run(std::move(args)); });
      gateway->stop();
    }
  }

  CliRun run(const std::vector<std::string>& args, CliEnv env = {}) {
    std::vector<std::string> full = {"-c", config, "--broker", "ibkr"};
    full.insert(full.end(), args.begin(), args.end());
    env.changes["APPDATA"] = home.path();
    env.changes["ORVANE_DEBUG"] = std::nullopt;
    env.changes.try_emplace("XDG_DATA_HOME", home.path() + "/data");
    set_env(env);
    return run_cli(full, env);
  }
  std::optional<nlohmann::json> status() {
    return agent_status([this](std::vector<std::string> args) { return run(args); });
  }

  TempDir home;
  std::string config;
  std::optional<sandbox::tws::Gateway> gateway;
};

TEST_F(AgentIbkr, ViewsFromOneConnection) {
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"positions"}, {"orders", "-o", "json"}, {"accounts"}, {"lookup", "AAPL"}};
  std::vector<CliRun> cold_runs;
  for (const auto& command : commands) {
    std::vector<std::string> args = {"--no-agent"};
    args.insert(args.end(), command.begin(), command.end());
    cold_runs.push_back(run(args));
  }
  const std::size_t cold_connections = gateway->client_ids().size();

  CliRun first = run({"status"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.err, StartsWith("Connecting to https://dx.example.test (Ibkr)...\n"));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    CliRun warm = run(commands[i]);
    EXPECT_EQ(warm.status, cold_runs[i].status) << commands[i][0] << ": " << warm.err;
    EXPECT_EQ(warm.out, cold_runs[i].out) << commands[i][0];
    EXPECT_THAT(warm.err, Not(HasSubstr("Connecting"))) << commands[i][0];
  }
  EXPECT_EQ(gateway->client_ids().size(), cold_connections + 1) << "the agent's commands share one connection";
  auto described = status();
  ASSERT_TRUE(described);
  EXPECT_EQ((*described)["broker"], "ibkr");
  EXPECT_EQ((*described)["account"], "DU1234567");
  // The age of TWS's last message (the answers to the lookup, at the latest).
  EXPECT_TRUE((*described)["lastMessage"].is_string()) << described->dump();
  EXPECT_TRUE((*described)["lastMessageAgeSeconds"].is_number_integer()) << described->dump();
  CliRun text = run({"agent", "status"});
  EXPECT_THAT(text.out, HasSubstr("\nLast message:    "));
}

// A position TWS reports changed is in the very next warm command, as in a cold run: the agent
// keeps the position subscription open rather than asking every ten seconds.
TEST_F(AgentIbkr, APositionChangeIsInTheNextWarmCommand) {
  ASSERT_EQ(run({"status"}).status, 0);
  sandbox::tws::PositionRow aapl;
  aapl.account = "DU1234567";
  aapl.contract.con_id = 265598;
  aapl.contract.symbol = "AAPL";
  aapl.contract.sec_type = "STK";
  aapl.contract.exchange = "NASDAQ";
  aapl.contract.currency = "USD";
  aapl.position = 175;
  aapl.avg_cost = 183.1;
  gateway->set_position(aapl);
  CliRun warm = run({"positions"});
  EXPECT_EQ(warm.status, 0) << warm.err;
  EXPECT_THAT(warm.out, HasSubstr("\nAAPL          175.0     32042.50       183.10\n"));
  CliRun cold = run({"--no-agent", "positions"});
  EXPECT_EQ(warm.out, cold.out);
  // One position request for the connect's snapshot and one kept open, each cold run's own.
  EXPECT_EQ(gateway->received(sandbox::tws::FromClient::RequestPositions).size(), 3u);
}

// An order update TWS pushes makes the agent read the open orders once: the answers of that read
// are no new updates.
TEST_F(AgentIbkr, OnePushedOrderUpdateReadsTheOpenOrdersOnce) {
  ASSERT_EQ(run({"status"}).status, 0);
  auto reads = [&] { return gateway->received(sandbox::tws::FromClient::RequestOpenOrders).size(); };
  ASSERT_EQ(reads(), 1u);  // the connect's snapshot
  // A partial fill of the demo's AAPL order, which the gateway's list of open orders does not
  // show: the read's answer disagrees with the update.
  gateway->push(sandbox::tws::order_status(91, {"Submitted", 10, 40, 176.45}));
  EXPECT_TRUE(eventually([&] { return reads() == 2; }, 5s)) << reads();
  std::this_thread::sleep_for(1s);  // ten times what a read and its answers take
  EXPECT_EQ(reads(), 2u);
  CliRun warm = run({"orders"});
  EXPECT_EQ(warm.out, run({"--no-agent", "orders"}).out);
  EXPECT_EQ(reads(), 3u) << "the cold run's snapshot, and no further read by the agent";
}

// An order of the agent's own client arrives in its session: the agent's orders are then what
// a cold run reads.
TEST_F(AgentIbkr, TheAgentsOrdersAfterItsOwnOrderAreAColdRuns) {
  ASSERT_EQ(run({"status"}).status, 0);
  const std::size_t reads = gateway->received(sandbox::tws::FromClient::RequestOpenOrders).size();
  CliRun order = run({"order", "buy", "AAPL", "5", "--limit", "180.5", "--yes"});
  ASSERT_EQ(order.status, 0) << order.err;
  EXPECT_THAT(order.err, Not(HasSubstr("Connecting")));
  ASSERT_EQ(gateway->received(sandbox::tws::FromClient::PlaceOrder).size(), 1u);
  EXPECT_EQ(gateway->received(sandbox::tws::FromClient::PlaceOrder)[0].client_id, gateway->client_ids().back())
      << "the order went out on the agent's connection";
  CliRun cold = run({"--no-agent", "orders"});
  EXPECT_THAT(cold.out,
              ::testing::ContainsRegex("\nAAPL          BUY    LIMIT      5.0     180.50    WORKING [0-9]+\n"));
  CliRun warm;
  EXPECT_TRUE(eventually([&] {
    warm = run({"orders"});
    return warm.out == cold.out;
  })) << warm.out;
  // The order's burst of updates made the agent read the open orders once (besides the cold
  // run's read), and no more.
  const auto open_order_reads = [&] { return gateway->received(sandbox::tws::FromClient::RequestOpenOrders).size(); };
  EXPECT_TRUE(eventually([&] { return open_order_reads() == reads + 2; }, 5s)) << open_order_reads();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(open_order_reads(), reads + 2) << "one read of the agent's, one of the cold run's";
}

// IBKR trades in the agent go out on its connection, with its client id: an order placed warm
// is cancelled by a later cold run with the same id (TWS lets a client cancel only its own
// orders), and the other way round; a close runs in the agent too, and afterwards the agent's
// views are a cold run's.
TEST_F(AgentIbkr, TradesUseTheAgentsClientId) {
  using sandbox::tws::FromClient;
  const auto ids_of = [&](FromClient request) {
    std::vector<std::int32_t> ids;
    for (const auto& r : gateway->received(request)) ids.push_back(r.client_id);
    return ids;
  };
  CliRun warm_order = run({"order", "buy", "AAPL", "10", "--limit", "189", "--yes"});
  ASSERT_EQ(warm_order.status, 0) << warm_order.err;
  ASSERT_THAT(warm_order.out, ::testing::MatchesRegex("Order [0-9]+: WORKING\n"));
  const std::string warm_id = warm_order.out.substr(6, warm_order.out.find(':') - 6);
  ASSERT_EQ(run({"agent", "stop"}).status, 0);
  CliRun cold_cancel = run({"--no-agent", "order", "cancel", warm_id, "--yes"});
  EXPECT_EQ(cold_cancel.status, 0) << cold_cancel.err;
  EXPECT_EQ(cold_cancel.out, "Order " + warm_id + ": CANCELLED\n");

  CliRun cold_order = run({"--no-agent", "order", "buy", "AAPL", "5", "--limit", "188", "--yes"});
  ASSERT_EQ(cold_order.status, 0) << cold_order.err;
  const std::string cold_id = cold_order.out.substr(6, cold_order.out.find(':') - 6);
  CliRun warm_cancel = run({"order", "cancel", cold_id, "--yes"});
  EXPECT_EQ(warm_cancel.status, 0) << warm_cancel.err;
  EXPECT_EQ(warm_cancel.out, "Order " + cold_id + ": CANCELLED\n");
  EXPECT_EQ(ids_of(FromClient::PlaceOrder), (std::vector<std::int32_t>{2001, 2001}));
  EXPECT_EQ(ids_of(FromClient::CancelOrder), (std::vector<std::int32_t>{2001, 2001}));

  CliRun closed = run({"position", "close", "AAPL", "--yes"});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_THAT(closed.out, ::testing::MatchesRegex("Order [0-9]+: FILLED 150 @ 189.11\n"));
  EXPECT_THAT(closed.err, Not(HasSubstr("Connecting")));
  EXPECT_EQ(gateway->received(FromClient::PlaceOrder).size(), 3u);
  for (const std::vector<std::string>& view : {std::vector<std::string>{"positions"}, {"orders", "-o", "json"}}) {
    std::vector<std::string> cold_view = {"--no-agent"};
    cold_view.insert(cold_view.end(), view.begin(), view.end());
    const CliRun cold = run(cold_view);
    CliRun warm;
    EXPECT_TRUE(eventually(
        [&] {
          warm = run(view);
          return warm.out == cold.out;
        },
        5s))
        << view[0] << ":\n"
        << warm.out << "---\n"
        << cold.out;
  }
  // Each request journalled before it went out, and its outcome after, warm or cold.
  std::vector<std::string> kinds;
  std::istringstream lines(test_support::read_text(home.path() + "/data/orvane/journal.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    kinds.push_back(nlohmann::json::parse(line)["kind"].get<std::string>());
  }
  EXPECT_EQ(kinds.size(), 10u);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "request"), 5);
}

// position close --all runs in the agent as it runs cold: one preview, each close sent once
// on the agent's client id, one document.
TEST_F(AgentIbkr, CloseAllRunsInTheAgent) {
  CliRun dry = run({"position", "close", "--all", "--dry-run", "-o", "json"});
  EXPECT_EQ(dry.status, 1) << dry.err;  // MSFT is left out
  EXPECT_EQ(nlohmann::json::parse(dry.out).size(), 2u) << dry.out;
  CliRun closed = run({"position", "close", "--all", "--yes", "-o", "json"});
  EXPECT_EQ(closed.status, 1) << closed.err;
  EXPECT_THAT(closed.err, Not(HasSubstr("Connecting")));
  const auto report = nlohmann::json::parse(closed.out);
  ASSERT_EQ(report.size(), 3u) << closed.out;
  EXPECT_EQ(report[0]["symbol"], "AAPL");
  EXPECT_EQ(report[1]["symbol"], "TSLA");
  EXPECT_EQ(report[2]["status"], "LEFT_OUT");
  std::vector<std::int32_t> ids;
  for (const auto& r : gateway->received(sandbox::tws::FromClient::PlaceOrder)) ids.push_back(r.client_id);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{2001, 2001}));
  EXPECT_EQ(gateway->placed_orders().size(), 2u);
}

// agent list shows every agent of the user, whatever its configuration; agent stop --all ends
// them all and needs no configuration.
TEST_F(AgentIbkr, ListAndStopEveryAgent) {
  const std::string second = home.write("second.toml", test_support::read_text(config));
  ASSERT_EQ(run({"agent", "start"}).status, 0);
  CliEnv env;
  env.changes["APPDATA"] = home.path();
  set_env(env);
  ASSERT_EQ(run_cli({"-c", second, "-b", "ibkr", "agent", "start"}, env).status, 0);

  CliRun table = run_cli({"agent", "list"}, env);  // no configuration named: none needed
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out, StartsWith("PID      Broker   Account          Connected since      Idle         "
                                    "Configuration\n"));
  EXPECT_THAT(table.out, HasSubstr(" ibkr     DU1234567        "));
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 3) << table.out;
  CliRun json = run_cli({"agent", "list", "-o", "json"}, env);
  auto agents = nlohmann::json::parse(json.out);
  ASSERT_EQ(agents.size(), 2u);
  std::vector<std::string> configs;
  for (const auto& agent : agents) {
    configs.push_back(agent["config"].get<std::string>());
    pids_.push_back(agent["pid"].get<int>());
  }
  std::sort(configs.begin(), configs.end());
  EXPECT_EQ(configs, (std::vector<std::string>{std::filesystem::canonical(config).string(),
                                               std::filesystem::canonical(second).string()}));

  CliRun stopped = run_cli({"agent", "stop", "--all"}, env);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(std::count(stopped.out.begin(), stopped.out.end(), '\n'), 2) << stopped.out;
  EXPECT_THAT(stopped.out, HasSubstr("Stopped the agent (pid "));
  EXPECT_EQ(run_cli({"agent", "list"}, env).out, "No agent runs.\n");
  EXPECT_EQ(run_cli({"agent", "list", "-o", "json"}, env).out, "[]\n");
}

// The gateway drops the agent's connection: the agent sees it end, and the next command
// connects again with the client id a second connect of one process takes (the base id plus
// one), then answers as a cold run does.
TEST_F(AgentIbkr, ReconnectsWhenTheGatewayDropsTheConnection) {
  CliRun cold = run({"--no-agent", "status"});
  ASSERT_EQ(cold.status, 0) << cold.err;
  ASSERT_EQ(run({"status"}).status, 0);
  auto before = status();
  ASSERT_TRUE(before);
  ASSERT_EQ(gateway->client_ids(), (std::vector<std::int32_t>{2001, 2001}));

  gateway->drop_connections();
  EXPECT_TRUE(eventually([&] {
    auto described = status();
    return described && !(*described)["connected"].get<bool>();
  }));
  CliRun again = run({"status"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, cold.out);
  EXPECT_THAT(again.err, StartsWith("[agent] The session ended (the TWS connection closed); logging in again\n"
                                    "Connecting to https://dx.example.test (Ibkr)...\n"));
  // The ended session's connector was let go when its stream ended: its lines are in the log.
  EXPECT_THAT(again.err, Not(HasSubstr("thread exited")));
  EXPECT_THAT(again.err, Not(HasSubstr("[ibkr] disconnect")));
  EXPECT_EQ(gateway->client_ids(), (std::vector<std::int32_t>{2001, 2001, 2002}));
  EXPECT_EQ(gateway->open_connections(), 1u);
  auto after = status();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["pid"], (*before)["pid"]);
  EXPECT_EQ((*after)["logins"], 2);
}

}  // namespace
}  // namespace orvane::testing
