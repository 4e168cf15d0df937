// `events` through the agent, by the real binary: a stream the agent ends says so in its last
// line and on standard error, and ends with status 1, as a stream whose connection ends does
// without the agent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/run_cli.hpp"
#include "e2e/support/sandbox_session.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

class EventsThroughTheAgent : public SandboxSession {
 protected:
  void SetUp() override {
    SandboxSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    start_platform();
    std::ifstream in(config_path);
    const std::string config((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::ofstream(config_path, std::ios::trunc) << config << "\n[agent]\nenabled = true\nidle_timeout = 30\n";
  }
  void TearDown() override {
    if (platform) {
      run({"agent", "stop"});
      if (pid_ > 0) {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (::kill(pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
      }
    }
    SandboxSession::TearDown();
  }

  CliRun run(std::vector<std::string> args) {
    CliEnv env;
    env.changes["XDG_RUNTIME_DIR"] = runtime_.path();
    env.changes.try_emplace("ORVANE_NO_AGENT", std::nullopt);
    return SandboxSession::run(args, env);
  }
  // `agent status -o json`, or nothing when no agent runs.
  std::optional<nlohmann::json> status() {
    CliRun r = run({"agent", "status", "-o", "json"});
    if (r.status != 0) return std::nullopt;
    auto parsed = nlohmann::json::parse(r.out, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    pid_ = parsed.at("pid").get<int>();
    return parsed;
  }

  TempDir runtime_;
  int pid_ = 0;
};

// The agent asked to stop ends every stream it serves: the "stopped" line comes last, the
// command says why and ends with status 1 (not 0: the stream did not end as asked).
TEST_F(EventsThroughTheAgent, AStreamTheAgentEndsEndsWithStatusOne) {
  ASSERT_EQ(run({"agent", "start"}).status, 0);
  std::optional<CliRun> streamed;
  std::jthread reader([&] { streamed = run({"events"}); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    auto described = status();
    if (described && (*described)["commandsServed"] == 1) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stream never started";
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(run({"agent", "stop"}).status, 0);
  reader.join();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->status, 1) << streamed->err;
  EXPECT_EQ(streamed->err, "The agent ended the stream: asked to stop.\n");
  std::vector<nlohmann::json> lines;
  std::istringstream in(streamed->out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_GE(lines.size(), 2u) << streamed->out;
  EXPECT_EQ(lines.front()["data"]["state"], "connected");
  EXPECT_EQ(lines.back()["type"], "connection");
  EXPECT_EQ(lines.back()["data"]["state"], "stopped");
  EXPECT_EQ(lines.back()["data"]["reason"], "asked to stop");
}

}  // namespace
}  // namespace orvane::testing
