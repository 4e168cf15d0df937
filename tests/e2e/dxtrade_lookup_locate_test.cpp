// The real orvane-cli against the simulated DXtrade platform playing the demo scenario:
// lookup with borrow status, and a locate request whose quote is pushed back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "e2e/support/run_cli.hpp"
#include "platform/dx_platform.hpp"
#include "scenario.hpp"
#include "support/keyring_session.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

struct DemoPlatform {
  std::unique_ptr<sandbox::DxPlatform> platform;
  TempDir home;
  std::string config;
};

std::unique_ptr<DemoPlatform> demo_platform() {
  auto scenario = sandbox::load_scenario_file(std::string(ORVANE_SOURCE_DIR) + "/sandbox/scenarios/demo.json");
  EXPECT_TRUE(scenario) << scenario.error();
  if (!scenario) return nullptr;
  scenario->push.heartbeat_ms = 500;  // keeps the quiet reads of connect short
  auto demo = std::make_unique<DemoPlatform>();
  demo->platform = std::make_unique<sandbox::DxPlatform>(*scenario);
  auto started = demo->platform->start();
  EXPECT_TRUE(started) << started.error();
  demo->config = demo->home.write("config.toml", fmt::format("[broker]\nbase_url = \"{}\"\n", demo->platform->base_url()));
  return demo;
}

TEST(DxtradeLookupLocate, LookupShowsBorrowStatusAndIncrements) {
  ORVANE_PRIVATE_KEYRING(keyring);
  ASSERT_TRUE(keyring.store("username", "demo"));
  ASSERT_TRUE(keyring.store("password", "demo-password"));
  auto demo = demo_platform();
  ASSERT_TRUE(demo);

  CliRun run = run_cli({"--config", demo->config, "lookup", "tsla", "zzz", "amc"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "=== TSLA ===\nDescription: Tesla, Inc.\nType:        STOCK\nExchange:    XNAS\n"
            "Borrow:      HTB (Hard to Borrow)\nQty Incr:    1\nPrice Incr:  0.01\nMultiplier:  1\nMarket Open: Yes\n"
            "\n\n"
            "=== AMC ===\nDescription: AMC Entertainment Holdings, Inc.\nType:        STOCK\nExchange:    XNYS\n"
            "Borrow:      HTB (Hard to Borrow)\nQty Incr:    1\nPrice Incr:  0.0001\nMultiplier:  1\nMarket Open: No\n");
  EXPECT_THAT(run.err, HasSubstr("No results for 'ZZZ'\n"));
  auto searched = demo->platform->requests_to("/api/suggest/multiasset");
  ASSERT_EQ(searched.size(), 3u);
  EXPECT_EQ(searched[0].target,
            "/api/suggest/multiasset?text=TSLA&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");
}

TEST(DxtradeLookupLocate, LocateRequestWaitsForThePushedQuote) {
  ORVANE_PRIVATE_KEYRING(keyring);
  ASSERT_TRUE(keyring.store("username", "demo"));
  ASSERT_TRUE(keyring.store("password", "demo-password"));
  auto demo = demo_platform();
  ASSERT_TRUE(demo);

  CliRun run = run_cli({"--config", demo->config, "locate", "request", "gme", "300"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Using destination: LOCA\nRequesting short locate: GME x 300 shares via LOCA...\n"
                                 "Waiting for quote (up to 30s)...\n"));
  EXPECT_THAT(run.out, MatchesRegex("=== Short Locate Result ===\nID:          900001\nSymbol:      GME\n"
                                    "Requested:   300 shares\nStatus:      Quoted\nAvailable:   300 shares\n"
                                    "Rate/Share:  \\$0\\.0350\nTotal Cost:  \\$10\\.50\n"
                                    "Expires:     [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\n\n"
                                    "To accept:  orvane-cli locate accept 900001\n"
                                    "To decline: orvane-cli locate decline 900001\n"));
  EXPECT_EQ(demo->platform->requests_to("/api/shortlocate/issue").at(0).target,
            "/api/shortlocate/issue?accountId=DX-PAPER-1001&symbol=GME&quantity=300");
}

}  // namespace
}  // namespace orvane::testing
