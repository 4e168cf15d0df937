// The real orvane-cli binary: what it prints on each stream and how it exits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/support/run_cli.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A private APPDATA so no run can see a real configuration.
class Cli : public ::testing::Test {
 protected:
  CliRun run(const std::vector<std::string>& args) {
    CliEnv env;
    env.changes["APPDATA"] = home.path();
    env.changes["ORVANE_DEBUG"] = std::nullopt;
    return run_cli(args, env);
  }
  TempDir home;
};

TEST_F(Cli, NoArgumentsPrintsHelpAsAnError) {
  CliRun r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Sablewick Trader CLI\nUsage: orvane-cli"));
  EXPECT_THAT(r.err, HasSubstr("Short locate operations"));
}

TEST_F(Cli, Version) {
  CliRun r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, ::testing::MatchesRegex("orvane-cli 0\\.9\\.296 \\([0-9a-f]{8}\\)\n"));
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, RequestedHelpGoesToStandardOutput) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"help"}, {"--help"}, {"help", "locate"}}) {
    CliRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("Usage: orvane-cli"));
  }
  EXPECT_THAT(run({"help", "locate"}).out, StartsWith("Short locate operations\nUsage: orvane-cli locate"));
}

TEST_F(Cli, UsageErrorsExitWithTwoBeforeTheConfigIsRead) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"status", "--config", "x"},
           {"locate"},
           {"locate", "request", "AAPL", "1.5"},
           {"locate", "request", "AAPL", "-5"},
           {"lookup"},
           {"frobnicate"},
       }) {
    CliRun r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Error loading config"))) << ::testing::PrintToString(args);
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Connecting"))) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace orvane::testing
