// With the debug lines on, no command of the real binary discloses the session's secrets:
// the password, the value of any cookie the platform set, or the CSRF token of its start
// page never reach standard output or standard error. Each command runs as its own test,
// on the paths where those secrets travel (login, push handshakes, account switches, the
// settings write over REST, the REST operations).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/support/sandbox_session.hpp"
#include "support/os.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

enum class Setup {
  Plain,
  OtherAccount,           // the configured account is not the one the platform starts on
  ChannelClosedMidBurst,  // the settings write falls back to REST
  WrongPassword,          // the platform refuses the login
  CredentialsInConfig,    // the password is still in the configuration file, to be moved
};

struct SecretCase {
  std::string name;
  std::vector<std::string> args;
  Setup setup;
  int status;
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

std::vector<SecretCase> secret_cases() {
  return {
      {"Status", {"status"}, Setup::Plain, 0},
      {"Positions", {"positions"}, Setup::Plain, 0},
      {"Orders", {"orders"}, Setup::Plain, 0},
      {"Accounts", {"accounts"}, Setup::Plain, 0},
      {"ProbeHistory", {"probe-history"}, Setup::Plain, 0},
      {"OrderHistory", {"order-history", "--from", "2024-05-01", "--output", "json"}, Setup::Plain, 0},
      {"OrderHistoryOfAnotherAccount", {"order-history", "--account", "DX-PAPER-2002"}, Setup::Plain, 0},
      {"Lookup", {"lookup", "aapl", "nothing"}, Setup::Plain, 0},
      {"LocateDestinations", {"locate", "destinations"}, Setup::Plain, 0},
      {"LocateList", {"locate", "list"}, Setup::Plain, 0},
      {"LocateRequest", {"locate", "request", "gme", "300"}, Setup::Plain, 0},
      {"LocateAccept", {"locate", "accept", "880001"}, Setup::Plain, 0},
      {"LocateDecline", {"locate", "decline", "880001"}, Setup::Plain, 0},
      {"RefusedLocateAccept", {"locate", "accept", "999"}, Setup::Plain, 1},
      {"StatusOfAnotherAccount", {"status"}, Setup::OtherAccount, 0},
      {"StatusAfterChannelClosedMidBurst", {"status"}, Setup::ChannelClosedMidBurst, 0},
      {"LoginRefused", {"status"}, Setup::WrongPassword, 1},
      {"CredentialsMovedOutOfTheConfigFile", {"accounts"}, Setup::CredentialsInConfig, 0},
  };
}

class SecretsUnderDebug : public SandboxSession, public ::testing::WithParamInterface<SecretCase> {};

TEST_P(SecretsUnderDebug, NeverPrinted) {
  const SecretCase& c = GetParam();
  std::string password = "demo-password";
  if (c.setup == Setup::ChannelClosedMidBurst) scenario.push.close_after_frames = 2;
  if (c.setup == Setup::WrongPassword) {
    password = "not-the-demo-password";
    ASSERT_TRUE(keyring().store("password", password));
  }
  start_platform();
  const std::string base = "[broker]\nbase_url = \"" + platform->base_url() + "\"\n";
  if (c.setup == Setup::OtherAccount) home.write("config.toml", base + "\n[account]\nid = \"DX-PAPER-2002\"\n");
  if (c.setup == Setup::CredentialsInConfig) {
    ASSERT_TRUE(keyring().store("password", "an-older-password"));
    home.write("config.toml",
               base + "username = \"demo\"\npassword = \"" + password + "\"\n\n[account]\nid = \"DX-PAPER-1001\"\n");
  }

  CliEnv env;
  env.changes["ORVANE_DEBUG"] = "1";
  CliRun r = run(c.args, env);

  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.setup != Setup::WrongPassword) {
    // The debug lines are on: the connect wrote its debug-only line.
    EXPECT_THAT(r.err, HasSubstr("\n[connect] default_stock_route="));
  }
  if (c.setup == Setup::ChannelClosedMidBurst) {
    EXPECT_THAT(r.err, HasSubstr("\n[connect] userSettings REST response: "));
  }
  if (c.setup == Setup::CredentialsInConfig) {
    // The stored password was replaced by the one from the file, which the file no longer holds.
    EXPECT_EQ(keyring().lookup("password"), password);
    EXPECT_THAT(test_support::read_text(config_path), Not(HasSubstr(password)));
  }

  std::vector<std::string> cookies = platform->issued_cookie_values();
  std::vector<std::string> csrf = platform->issued_csrf_tokens();
  ASSERT_FALSE(cookies.empty());
  ASSERT_FALSE(csrf.empty());
  std::vector<std::string> secrets = {password};
  secrets.insert(secrets.end(), cookies.begin(), cookies.end());
  secrets.insert(secrets.end(), csrf.begin(), csrf.end());
  for (const std::string& secret : secrets) {
    EXPECT_THAT(r.out, Not(HasSubstr(secret))) << "standard output shows a secret";
    EXPECT_THAT(r.err, Not(HasSubstr(secret))) << "standard error shows a secret";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, SecretsUnderDebug, ::testing::ValuesIn(secret_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::testing
