// The real orvane-cli against the simulated DXtrade platform: the whole connect with the
// shipped waits, credentials from a private keyring, and the connect diagnostics.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/support/run_cli.hpp"
#include "e2e/support/sandbox_session.hpp"
#include "platform/dx_platform.hpp"
#include "scenario.hpp"
#include "support/keyring_session.hpp"

namespace orvane::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The configuration names DX-PAPER-2002 while the platform starts on DX-PAPER-1001. One status run
// therefore has to switch accounts, open a new WebSocket, carry the short locates across and,
// finding no STOCK route among the user settings, save one.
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
  // The base URL is written with a slash at its end, so this run also covers its removal.
  std::string config = home.write("config.toml", fmt::format("[broker]\nbase_url = \"{}/\"\n\n[account]\n"
                                                             "id = \"DX-PAPER-2002\"\n",
                                                             platform.base_url()));
  CliEnv env;
  env.changes["APPDATA"] = home.path();
  env.changes["ORVANE_DEBUG"] = "";
  CliRun run = run_cli({"--config", config, "status"}, env);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("DX-PAPER-2002"));
  // Target and current account differ, which is why a new WebSocket is needed. These checks look
  // for each line separately and do not prove the order of the lines.
  EXPECT_THAT(run.err, HasSubstr("[connect] Account switch: target=DX-PAPER-2002, current=Some(\"DX-PAPER-1001\"), "
                                 "needs_new_ws=true\n"));
  EXPECT_THAT(run.err, HasSubstr("[connect] Saved 2 destinations and 2 locates before new WS\n"));
  EXPECT_THAT(run.err, HasSubstr("[connect] Merging 2 saved short locate requests from pre-switch WS\n"));
  // The count stays at 2 from the saved requests to the final ones: none is lost in the switch and
  // none is listed twice.
  EXPECT_THAT(run.err, HasSubstr("[connect] Final short locate: 2 destinations, 2 requests\n"));
  EXPECT_THAT(run.err, HasSubstr("[connect] default_stock_route=Some(\"NSDQ\") user_has_stock_route=false\n"));
  // The route written is the default stock route from the line above, and the setting's name
  // carries the account id followed by a space and STOCK.
  EXPECT_THAT(run.err, HasSubstr("[connect] USER_SETTINGS missing STOCK route \u2014 setting "
                                 "DEFAULT_ORDER_ROUTE_DX-PAPER-2002 STOCK=NSDQ\n"));
  // The JSON is compared as text, so the order of its keys counts: body comes before type.
  EXPECT_THAT(run.err, HasSubstr("[ws] Writing user settings: {\"body\":{\"settings\":{\"DEFAULT_ORDER_ROUTE_"
                                 "DX-PAPER-2002 STOCK\":\"NSDQ\"}},\"type\":\"SAVE_USER_SETTINGS\"}\n"));
  EXPECT_THAT(run.err, HasSubstr("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route\n"));
  // Looks at the platform's side: the setting was not only sent but received and stored.
  EXPECT_EQ(platform.user_settings().at("DEFAULT_ORDER_ROUTE_DX-PAPER-2002 STOCK"), "NSDQ");
  // The password never shows.
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("demo-password")));
}

// The demo platform with the configuration naming `account`.
class DxtradeAccountRun : public SandboxSession {
 protected:
  // A test changes scenario before calling this, because the platform is started here. The start
  // has to come before the file is written, since only a running platform can supply the base URL.
  CliRun status_for(const std::string& account) {
    start_platform();
    config_path = home.write("config.toml", fmt::format("[broker]\nbase_url = \"{}\"\n\n[account]\nid = \"{}\"\n",
                                                        platform->base_url(), account));
    return run({"status"});
  }
};

// The account is checked against the list from the login, so the run ends before any connect
// diagnostics appear and without asking the platform to switch.
TEST_F(DxtradeAccountRun, ConfiguredAccountTheLoginDoesNotOffer) {
  CliRun run = status_for("D9999");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  // The leading line break in the expected ending makes sure that the error stands on a line of
  // its own, as the last one.
  EXPECT_THAT(run.err, EndsWith("\nConnection failed: config error: Account D9999 is not available; available "
                                "accounts: DX-PAPER-1001, DX-PAPER-2002, DX-LIVE-3003\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("[connect]")));
  EXPECT_TRUE(platform->requests_to("/api/accounts/switch").empty());
}

TEST_F(DxtradeAccountRun, SwitchRefusedByThePlatform) {
  // The platform answers the switch with this status and body, and the diagnostics repeat the body
  // unchanged.
  scenario.reactions["POST /api/accounts/switch"] = {.status = 404, .body = R"({"error":"Account not permitted"})"};
  CliRun run = status_for("DX-PAPER-2002");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("[auth] switch_account got 404 for account DX-PAPER-2002: "
                                 "{\"error\":\"Account not permitted\"}\n"));
  // The 404 does not end the connect at once. It goes on to the final short-locate line and fails
  // only after that, when the account in use turns out not to be the configured one. Working on
  // with the wrong account is never an option.
  EXPECT_THAT(run.err, EndsWith("\n[connect] Final short locate: 2 destinations, 2 requests\n"
                                "Connection failed: config error: Account DX-PAPER-2002 could not be selected; the "
                                "platform stayed on DX-PAPER-1001\n"));
  // A refused switch is not tried again.
  EXPECT_EQ(platform->requests_to("/api/accounts/switch").size(), 1u);
  EXPECT_EQ(platform->current_account(), "DX-PAPER-1001");
}

// The platform sends the push handshake from 127.0.0.1 to localhost (the same listener under
// another host name): the session cookie does not follow, and without it there is no session.
TEST_F(DxtradeAccountRun, PushRedirectToAnotherHostLeavesTheCookieBehind) {
  scenario.push.redirects = 1;
  scenario.push.redirect_location = "ws://localhost:{port}/client/connector";
  // This is the account the platform starts on, so no switch is involved and the failure belongs
  // to the push handshake alone.
  CliRun run = status_for("DX-PAPER-1001");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, EndsWith("\nConnection failed: WebSocket error: HTTP error: 403 Forbidden\n"));

  auto handshakes = platform->requests_to("/client/connector");
  ASSERT_EQ(handshakes.size(), 2u);
  // header() gives a list of values, so its size is checked before the first one is read.
  ASSERT_EQ(handshakes[0].header("Cookie").size(), 1u);
  EXPECT_THAT(handshakes[0].header("Cookie")[0], HasSubstr("SESSION="));
  EXPECT_EQ(handshakes[1].header("Host"), std::vector<std::string>{fmt::format("localhost:{}", platform->port())});
  // An empty list means that the second handshake had no Cookie header at all, which is what leads
  // to the 403.
  EXPECT_TRUE(handshakes[1].header("Cookie").empty());
}

}  // namespace
}  // namespace orvane::testing
