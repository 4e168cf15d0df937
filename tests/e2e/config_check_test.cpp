// config check through the real binary: a good file, a misspelt table, and no credentials
// stored. It connects to nothing: the platform address names no server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/support/run_cli.hpp"
#include "support/keyring_session.hpp"

namespace orvane::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

class ConfigCheckRun : public test_support::KeyringTest {
 protected:
  CliRun check(const std::string& text) {
    const std::string path = home.write("config.toml", text);
    CliEnv env;
    env.changes["APPDATA"] = home.path();
    env.changes["ORVANE_DEBUG"] = std::nullopt;
    env.changes["ORVANE_USERNAME"] = std::nullopt;
    return run_cli({"-c", path, "config", "check"}, env);
  }
  TempDir home;
};

TEST_F(ConfigCheckRun, GoodMisspeltAndWithoutCredentials) {
  const std::string good = "[broker]\nbase_url = \"https://trade.example.com\"\n[account]\nid = \"A1\"\n";
  CliRun none = check(good);
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.out, HasSubstr("Credentials:   no user name and password stored\n"
                                  "Problem:       no user name and password is stored: run 'orvane-cli login'\n"));
  EXPECT_THAT(none.out, EndsWith("1 problem: a run would fail or act on a guess.\n"));

  ASSERT_TRUE(keyring().store("username", "trader"));
  ASSERT_TRUE(keyring().store("password", "secret-password"));
  CliRun ready = check(good);
  EXPECT_EQ(ready.status, 0) << ready.out << ready.err;
  EXPECT_EQ(ready.err, "");
  EXPECT_THAT(ready.out, HasSubstr("Platform:      https://trade.example.com\nAccount:       A1\n"));
  EXPECT_THAT(ready.out, EndsWith("Ready: a run would use the settings above.\n"));
  EXPECT_THAT(ready.out, ::testing::Not(HasSubstr("secret-password")));

  CliRun misspelt = check("[broker]\nbase_url = \"https://trade.example.com\"\n[acount]\nid = \"A1\"\n");
  EXPECT_EQ(misspelt.status, 1);
  EXPECT_THAT(misspelt.out, HasSubstr("Account:       -- (the account the broker has current)\n"));
  EXPECT_THAT(misspelt.out,
              HasSubstr("Problem:       unknown key 'acount' at the top level; did you mean 'account'?\n"));
}

}  // namespace
}  // namespace orvane::testing
