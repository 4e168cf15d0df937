// The real orvane-cli binary: what it prints on each stream and how it exits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/support/run_cli.hpp"
#include "support/keyring_session.hpp"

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
           {"status", "--bogus"},
           {"locate"},
           {"locate", "request", "AAPL", "1.5"},
           {"locate", "request", "AAPL", "-5x"},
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

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class CliConfig : public Cli {
 protected:
  std::string good_config() const { return home.write("good.toml", "[broker]\nbase_url = \"http://127.0.0.1:9/\"\n"); }
};

TEST_F(CliConfig, MissingFileNamesThePath) {
  const std::string path = home.path() + "/missing.toml";
  CliRun r = run({"-c", path, "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error loading config: config error: Config file not found: " + path +
                       ". Copy config.example.toml to " + path + "\n");
}

TEST_F(CliConfig, DefaultLocationIsUnderAppdata) {
  const std::string path = home.path() + "/orvane/config.toml";
  CliRun r = run({"accounts"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error loading config: config error: Config file not found: " + path +
                       ". Copy config.example.toml to " + path + "\n");
}

// Without APPDATA (Linux): $XDG_CONFIG_HOME/orvane/config.toml, else ~/.config/orvane/config.toml;
// `config path` names it, `config init` writes it, and a run reads it.
TEST_F(CliConfig, WithoutAppdataTheXdgConfigFolder) {
  CliEnv env;
  env.changes = {{"APPDATA", std::nullopt},
                 {"XDG_CONFIG_HOME", std::nullopt},
                 {"HOME", home.path()},
                 {"ORVANE_DEBUG", std::nullopt}};
  const std::string in_home = home.path() + "/.config/orvane/config.toml";
  CliRun missing = run_cli({"accounts"}, env);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error loading config: config error: Config file not found: " + in_home +
                             ". Copy config.example.toml to " + in_home + "\n");
  EXPECT_EQ(run_cli({"config", "path"}, env).out, in_home + "\n");

  env.changes["XDG_CONFIG_HOME"] = home.path() + "/xdg";
  const std::string in_xdg = home.path() + "/xdg/orvane/config.toml";
  EXPECT_EQ(run_cli({"config", "path"}, env).out, in_xdg + "\n");
  CliRun init = run_cli({"config", "init", "--base-url", "http://127.0.0.1:9"}, env);
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "Wrote " + in_xdg + "\n");
  // The run reads that file: it gets as far as the broker check.
  CliRun read = run_cli({"-b", "nonsense", "status"}, env);
  EXPECT_EQ(read.err, "Unknown broker type 'nonsense' (expected: dxtrade, ibkr)\n");
}

// A key a slip away from a known one is pointed out, and the run goes on.
TEST_F(CliConfig, MisspeltKeyIsPointedOut) {
  const std::string path = home.write("typo.toml",
                                      "[broker]\nbroker-type = \"ibkr\"\nbase_url = \"http://127.0.0.1:9\"\n"
                                      "[account]\nallow-live = true\ncolour = \"red\"\n");
  CliRun r = run({"-c", path, "-b", "nonsense", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "config: unknown key 'broker-type' in [broker]; did you mean 'broker_type'?\n"
            "config: unknown key 'allow-live' in [account]; did you mean 'allow_live'?\n"
            "Unknown broker type 'nonsense' (expected: dxtrade, ibkr)\n");
}

TEST_F(CliConfig, InvalidFile) {
  const std::string path = home.write("bad.toml", "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"x\"\n");
  CliRun r = run({"-c", path, "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error loading config: config error: Failed to parse " + path + ": "));
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
}

TEST_F(CliConfig, ConfigErrorBeforeBrokerCheck) {
  const std::string path = home.path() + "/missing.toml";
  CliRun r = run({"-c", path, "--broker", "nonsense", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error loading config: config error: Config file not found: "));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Unknown broker type")));
}

TEST_F(CliConfig, UnknownBrokerTypeAfterAGoodConfig) {
  CliRun r = run({"-c", good_config(), "--broker", "Dxtrade", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown broker type 'Dxtrade' (expected: dxtrade, ibkr)\n");
}

}  // namespace
}  // namespace orvane::testing

namespace orvane::testing {
namespace {

// Both connectors against a port where nothing listens: the progress line, then the
// connector's error on one line.
TEST(CliConnect, FailureIsReportedAfterTheProgressLine) {
  ORVANE_PRIVATE_KEYRING(keyring);
  ASSERT_TRUE(keyring.store("username", "demo"));
  ASSERT_TRUE(keyring.store("password", "demo-password"));
  TempDir home;
  const int port = closed_port();
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port);
  const std::string path = home.write("config.toml", "[broker]\nbase_url = \"" + base_url +
                                                         "\"\ngateway_address = \"127.0.0.1:" + std::to_string(port) +
                                                         "\"\n\n[account]\nid = \"DX-PAPER-1001\"\n");
  CliEnv env;
  env.changes["ORVANE_DEBUG"] = std::nullopt;
  for (const auto& [broker, debug_name] :
       std::vector<std::pair<std::string, std::string>>{{"dxtrade", "Dxtrade"}, {"ibkr", "Ibkr"}}) {
    CliRun r = run_cli({"-c", path, "-b", broker, "status"}, env);
    EXPECT_EQ(r.status, 1) << broker;
    EXPECT_EQ(r.out, "") << broker;
    const std::string progress = "Connecting to " + base_url + " (" + debug_name + ")...\n";
    ASSERT_THAT(r.err, StartsWith(progress)) << broker;
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_THAT(last, StartsWith("Connection failed: ")) << broker << "\n" << r.err;
    EXPECT_EQ(last.find('\n'), last.size() - 1) << broker;
  }
}

}  // namespace
}  // namespace orvane::testing
