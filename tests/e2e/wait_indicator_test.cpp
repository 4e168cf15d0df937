// The wait indicator as a person at a terminal sees it while orvane-cli connects to the
// simulated DXtrade platform: what each wait says, and that Ctrl-C leaves no indicator
// line behind, nor a terminal without echo.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <regex>

#include "e2e/support/sandbox_session.hpp"
#include "e2e/support/terminal_session.hpp"

namespace orvane::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class WaitIndicator : public SandboxSession {
 protected:
  CliEnv terminal() {
    CliEnv env;
    env.stderr_terminal = true;
    return env;
  }
};

// Every wait of the connect shows its time left; with the configured account already
// current, nothing claims an account switch.
TEST_F(WaitIndicator, ReceivingAccountDataShowsTheTimeLeftAndNoSwitchIsClaimed) {
  CliRun r = run({"status"}, terminal());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("Receiving account data\\.\\.\\. \\([0-9]+s left\\)"))) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("Receiving account data...\r")));
  EXPECT_THAT(r.err, Not(HasSubstr("Switching account")));
}

TEST_F(WaitIndicator, SwitchingAccountAppearsWhenTheAccountChanges) {
  start_platform();
  const std::string other = home.write(
      "other.toml", "[broker]\nbase_url = \"" + platform->base_url() + "\"\n\n[account]\nid = \"DX-PAPER-2002\"\n");
  CliEnv env = terminal();
  env.changes["APPDATA"] = home.path();
  env.changes["ORVANE_DEBUG"] = std::nullopt;
  CliRun r = run_cli({"-c", other, "status"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("Switching account\\.\\.\\. \\([0-9]+s left\\)"))) << r.err;
}

// Ctrl-C in the middle of a wait: the indicator line is erased, and the process ends as
// SIGINT ends it (the shell reports 130).
TEST_F(WaitIndicator, CtrlCErasesTheIndicatorBeforeTheRunEnds) {
  scenario.push.silent = true;  // the connect-time read waits out its 12 seconds
  CliEnv env = terminal();
  env.interrupt_on = "Receiving account data... (";
  env.timeout = std::chrono::seconds(30);
  CliRun r = run({"status"}, env);
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_EQ(r.status, -1);
  EXPECT_THAT(r.err, EndsWith("\r\x1b[K"));
  EXPECT_EQ(r.out, "");
}

// Ctrl-C while login waits for the password, which is typed without echo: once the run has
// ended, the terminal shows what is typed again.
TEST_F(WaitIndicator, CtrlCAtThePasswordPromptPutsEchoBack) {
  start_platform();
  TerminalSession terminal({ORVANE_CLI_PATH, "-c", config_path, "login", "-u", "trader"}, CliEnv{});
  auto shows = [&](const std::string& text) { return terminal.transcript().find(text) != std::string::npos; };
  ASSERT_TRUE(terminal.read_until([&] { return shows("Password: "); }, std::chrono::seconds(30)))
      << terminal.transcript();
  ASSERT_TRUE(terminal.read_until([&] { return !terminal.echoes(); }, std::chrono::seconds(10)));
  terminal.type("\x03");
  const std::optional<int> status = terminal.wait_for_exit(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value()) << terminal.transcript();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
  EXPECT_TRUE(terminal.echoes());
}

}  // namespace
}  // namespace orvane::testing
