// The real orvane-cli against the simulated DXtrade platform: the whole connect with the
// shipped waits, credentials from a private keyring, and the connect diagnostics.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/support/run_cli.hpp"
#include "platform/dx_platform.hpp"
#include "scenario.hpp"
#include "support/keyring_session.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;

TEST(DxtradeRun, StatusConnectsSwitchesAndRepairsTheStockRoute) {
  ORVANE_PRIVATE_KEYRING(keyring);
  ASSERT_TRUE(keyring.store("username", "demo"));
  ASSERT_TRUE(keyring.store("password", "demo-password"));

  auto scenario = sandbox::load_scenario_file(std::string(ORVANE_SOURCE_DIR) + "/sandbox/scenarios/demo.json");
  ASSERT_TRUE(scenario) << scenario.error();
  scenario->push.heartbeat_ms = 500;  // keeps the quiet reads of connect short
  sandbox::DxPlatform platform(*scenario);
  ASSERT_TRUE(platform.start());

  TempDir home;
  std::string config = home.write("config.toml", fmt::format("[broker]\nbase_url = \"{}/\"\n\n[account]\n"
                                                             "id = \"DX-PAPER-2002\"\n",
                                                             platform.base_url()));
  CliEnv env;
  env.changes["APPDATA"] = home.path();
  env.changes["ORVANE_DEBUG"] = "";
  CliRun run = run_cli({"--config", config, "status"}, env);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("DX-PAPER-2002"));
  EXPECT_THAT(run.err, HasSubstr("[connect] Account switch: target=DX-PAPER-2002, current=Some(\"DX-PAPER-1001\"), "
                                 "needs_new_ws=true\n"));
  EXPECT_THAT(run.err, HasSubstr("[connect] Saved 2 destinations and 2 locates before new WS\n"));
  EXPECT_THAT(run.err, HasSubstr("[connect] Merging 2 saved short locate requests from pre-switch WS\n"));
  EXPECT_THAT(run.err, HasSubstr("[connect] Final short locate: 2 destinations, 2 requests\n"));
  EXPECT_THAT(run.err, HasSubstr("[connect] default_stock_route=Some(\"NSDQ\") user_has_stock_route=false\n"));
  EXPECT_THAT(run.err, HasSubstr("[connect] USER_SETTINGS missing STOCK route \u2014 setting "
                                 "DEFAULT_ORDER_ROUTE_DX-PAPER-2002 STOCK=NSDQ\n"));
  EXPECT_THAT(run.err, HasSubstr("[ws] Writing user settings: {\"body\":{\"settings\":{\"DEFAULT_ORDER_ROUTE_"
                                 "DX-PAPER-2002 STOCK\":\"NSDQ\"}},\"type\":\"SAVE_USER_SETTINGS\"}\n"));
  EXPECT_THAT(run.err, HasSubstr("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route\n"));
  EXPECT_EQ(platform.user_settings().at("DEFAULT_ORDER_ROUTE_DX-PAPER-2002 STOCK"), "NSDQ");
  // The password never shows.
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("demo-password")));
}

}  // namespace
}  // namespace orvane::testing
