// The real binary against the simulated TWS gateway (the demo scenario's "tws" section):
// the views come from the connect snapshots, and the locate operations are refused.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/support/run_cli.hpp"
#include "scenario.hpp"
#include "tws/gateway.hpp"
#include "tws/scenario.hpp"

namespace orvane::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class IbkrCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scenario = sandbox::load_scenario_file(ORVANE_SOURCE_DIR "/sandbox/scenarios/demo.json");
    ASSERT_TRUE(scenario) << scenario.error();
    auto tws = sandbox::tws::scenario_from_json(scenario->raw.at("tws"));
    ASSERT_TRUE(tws) << tws.error();
    gateway.emplace(std::move(*tws));
    ASSERT_TRUE(gateway->start());
    // The configured kind is DXtrade: --broker ibkr selects the gateway.
    config = home.write("config.toml", "[broker]\nbase_url = \"https://dx.example.test\"\ngateway_address = \"" +
                                           gateway->address() + "\"\n");
  }
  void TearDown() override {
    if (gateway) gateway->stop();
  }

  CliRun run(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"-c", config, "--broker", "ibkr"};
    full.insert(full.end(), args.begin(), args.end());
    CliEnv env;
    env.changes["APPDATA"] = home.path();
    env.changes["ORVANE_DEBUG"] = std::nullopt;
    CliRun r = run_cli(full, env);
    EXPECT_THAT(r.err, StartsWith("Connecting to https://dx.example.test (Ibkr)...\n"));
    return r;
  }

  TempDir home;
  std::string config;
  std::optional<sandbox::tws::Gateway> gateway;
};

TEST_F(IbkrCommands, ViewsFromTheSnapshots) {
  CliRun status = run({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, demo_status_text("DU1234567 (DU1234567)"));

  CliRun accounts = run({"accounts"});
  EXPECT_EQ(accounts.status, 0) << accounts.err;
  EXPECT_EQ(accounts.out, "=== Accounts ===\n  DU1234567 (DU1234567) - Paper  *\n");
}

TEST_F(IbkrCommands, PositionsOrdersAndLookup) {
  CliRun positions = run({"positions"});
  EXPECT_EQ(positions.status, 0) << positions.err;
  EXPECT_EQ(positions.out,
            "Symbol          Qty         Cost   Cost Basis\n"
            "----------------------------------------------\n"
            "AAPL          150.0     27412.50       182.75\n"
            "MSFT           40.0     16620.00       415.50\n"
            "TSLA          -25.0      4471.25       178.85\n");

  CliRun orders = run({"orders"});
  EXPECT_EQ(orders.status, 0) << orders.err;
  EXPECT_EQ(orders.out,
            "Symbol       Side     Type      Qty      Price     Status\n"
            "---------------------------------------------------------\n"
            "AAPL          BUY    LIMIT     50.0     176.50    WORKING\n"
            "MSFT         SELL STOP_LIMIT     40.0     405.00    PENDING\n");

  CliRun lookup = run({"lookup", "aapl", "zzz"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  EXPECT_EQ(lookup.out,
            "=== AAPL ===\n"
            "Description: APPLE INC\n"
            "Type:        Stock\n"
            "Borrow:      --\n"
            "Price Incr:  0.01\n"
            "\n");
  EXPECT_THAT(lookup.err, EndsWith("\nNo results for 'ZZZ'\n"));
}

TEST_F(IbkrCommands, RefusedConnects) {
  // A live account without allow_live: refused after the accounts are known.
  gateway->update_scenario([](sandbox::tws::Scenario& s) { s.managed_accounts = {"U7654321"}; });
  CliRun live = run({"status"});
  EXPECT_EQ(live.status, 1);
  EXPECT_EQ(live.out, "");
  EXPECT_THAT(live.err, EndsWith("\n[ibkr] connected successfully (server_version=176)\n"
                                 "Connection failed: live account guard: account U7654321 is not a paper account "
                                 "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.\n"));

  // Nothing listening at the gateway address.
  const std::string address = "127.0.0.1:" + std::to_string(closed_port());
  config = home.write("refused.toml",
                      "[broker]\nbase_url = \"https://dx.example.test\"\ngateway_address = \"" + address + "\"\n");
  CliRun refused = run({"status"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err,
              EndsWith("\nConnection failed: config error: Failed to connect to TWS/Gateway at " + address +
                       " (client_id=2001): TCP connect failed: Connection refused — is TWS/Gateway "
                       "running and accepting API connections?\n"));
}

TEST_F(IbkrCommands, RefusedSnapshotAndUnknownAccount) {
  // TWS refuses the position request: no empty list passes for the account's positions.
  gateway->update_scenario([](sandbox::tws::Scenario& s) {
    s.faults.positions.error = sandbox::tws::ErrorAnswer{321, "Error validating request"};
  });
  CliRun positions = run({"positions"});
  EXPECT_EQ(positions.status, 1);
  EXPECT_EQ(positions.out, "");
  EXPECT_THAT(positions.err,
              EndsWith("\n[ibkr] failed to fetch positions: TWS error 321: Error validating request\n"
                       "Connection failed: config error: Position snapshot failed: TWS error 321: Error validating "
                       "request\n"));

  // The configured account is not one TWS manages: no other account is taken instead.
  gateway->update_scenario([](sandbox::tws::Scenario& s) { s.managed_accounts = {"DU555", "DU111"}; });
  config = home.write("account.toml", "[broker]\nbase_url = \"https://dx.example.test\"\ngateway_address = \"" +
                                          gateway->address() + "\"\n\n[account]\nid = \"DU999\"\n");
  CliRun unknown = run({"status"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_THAT(unknown.err, EndsWith("\n[ibkr] connected successfully (server_version=176)\n"
                                    "Connection failed: config error: Account DU999 is not available; available "
                                    "accounts: DU555, DU111\n"));
}

TEST_F(IbkrCommands, LocatesAreNotSupported) {
  CliRun request = run({"locate", "request", "gme", "5"});
  EXPECT_EQ(request.status, 1);
  EXPECT_EQ(request.out, "");
  EXPECT_THAT(request.err, EndsWith("\nNo short locate destinations available. Cannot submit request.\n"));

  CliRun given = run({"locate", "request", "gme", "5", "-d", "LOCA"});
  EXPECT_EQ(given.status, 1);
  // The event threads may still write their exit lines while the process ends.
  EXPECT_THAT(given.err, HasSubstr("\nRequesting short locate: GME x 5 shares via LOCA...\n"
                                   "Request failed: HTTP error: Short locate not supported\n"));

  CliRun accept = run({"locate", "accept", "L1"});
  EXPECT_EQ(accept.status, 1);
  EXPECT_EQ(accept.out, "");
  EXPECT_THAT(accept.err, EndsWith("\nFailed to accept locate L1: HTTP error: Short locate not supported\n"));
}

}  // namespace
}  // namespace orvane::testing
