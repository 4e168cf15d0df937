// config check: what a run would use and what would make it fail or act on a guess, from the
// parsed configuration, the keys it does not know and where the credentials would come from.

#include "entry/config_check.hpp"

#include <gtest/gtest.h>

namespace orvane::cli {
namespace {

using Kind = CredentialFinding::Kind;

Config dxtrade(const char* base_url) {
  Config config;
  config.broker.base_url = base_url;
  config.account.id = "DX-PAPER-1001";
  return config;
}

TEST(ConfigCheck, AConfigurationARunCanUseAsItIs) {
  Config config = dxtrade("https://trade.example.com");
  config.agent.enabled = true;
  ConfigCheckReport check =
      check_configuration("/home/me/.config/orvane/config.toml", config, false, {}, {Kind::Stored, {}});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.report,
            "Configuration: /home/me/.config/orvane/config.toml\n"
            "Broker:        dxtrade\n"
            "Platform:      https://trade.example.com\n"
            "Account:       DX-PAPER-1001\n"
            "Live accounts: refused (allow_live = false)\n"
            "Agent:         on, ends after 15m without a command\n"
            "Credentials:   user name and password stored in " +
                std::string(credential_store_name()) +
                "\n"
                "Ready: a run would use the settings above.\n");
}

TEST(ConfigCheck, EachThingARunWouldFailOnOrGuessIsAProblem) {
  Config config = dxtrade("https://trade.example-broker.com");  // what config init writes without --base-url
  config.account.id.reset();
  config.account.allow_live = true;
  const std::vector<UnknownKey> unknown = {{"acount", "at the top level", "account"}, {"colour", "in [tui]", {}}};
  ConfigCheckReport check =
      check_configuration("c.toml", config, false, unknown, {Kind::Missing, "user name and password"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.report,
            "Configuration: c.toml\n"
            "Broker:        dxtrade\n"
            "Platform:      https://trade.example-broker.com\n"
            "Account:       -- (the account the broker has current)\n"
            "Live accounts: allowed (allow_live = true)\n"
            "Agent:         off\n"
            "Credentials:   no user name and password stored\n"
            "Problem:       the platform address is the placeholder 'config init' writes: set base_url in [broker]\n"
            "Problem:       allow_live = true without an account id: a run would act on whatever account the broker "
            "has current; set id in [account]\n"
            "Problem:       no user name and password is stored: run 'orvane-cli login'\n"
            "Problem:       unknown key 'acount' at the top level; did you mean 'account'?\n"
            "Problem:       unknown key 'colour' in [tui]\n"
            "5 problems: a run would fail or act on a guess.\n");
}

TEST(ConfigCheck, IbkrShowsItsGatewayAndNeedsNoCredentials) {
  Config config = dxtrade("https://trade.example-broker.com");  // not used by IBKR
  config.broker.broker_type = BrokerKind::Ibkr;
  config.account.id.reset();
  ConfigCheckReport check = check_configuration("c.toml", config, true, {}, {Kind::NotNeeded, {}});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.report,
            "Configuration: c.toml\n"
            "Broker:        ibkr (from --broker)\n"
            "Gateway:       127.0.0.1:4002 (the default), client id 2001\n"
            "Account:       -- (the account the broker has current)\n"
            "Live accounts: refused (allow_live = false)\n"
            "Agent:         off\n"
            "Credentials:   not used by IBKR\n"
            "Ready: a run would use the settings above.\n");
}

TEST(ConfigCheck, UnknownKeysComeInTheFilesOrderWithTheirNearestKnownKey) {
  auto unknown = unknown_config_keys(
      "[acount]\nid = \"A\"\n[broker]\nbase_url = \"x\"\nbrokr_type = \"ibkr\"\nsomething_else = 1\n[tui]\ntheme = "
      "1\n");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, (std::vector<UnknownKey>{{"acount", "at the top level", "account"},
                                               {"brokr_type", "in [broker]", "broker_type"},
                                               {"something_else", "in [broker]", std::nullopt},
                                               {"theme", "in [tui]", std::nullopt}}));
  EXPECT_FALSE(unknown_config_keys("[broker"));
}

}  // namespace
}  // namespace orvane::cli
