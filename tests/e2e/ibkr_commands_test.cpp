// The real binary against the simulated TWS gateway (the demo scenario's "tws" section):
// the views come from the connect snapshots, and the locate operations are refused.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/run_cli.hpp"
#include "e2e/support/sandbox_session.hpp"
#include "scenario.hpp"
#include "tws_gateway/gateway.hpp"
#include "tws_gateway/scenario.hpp"

namespace orvane::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class IbkrCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tws = demo_tws_scenario();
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

  CliRun run(const std::vector<std::string>& args, CliEnv env = {}) {
    std::vector<std::string> full = {"-c", config, "--broker", "ibkr"};
    full.insert(full.end(), args.begin(), args.end());
    env.changes["APPDATA"] = home.path();
    // The locate commands are journalled: into the test's folder, never the user's journal.
    env.changes["XDG_DATA_HOME"] = home.path() + "/data";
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

  // A separate process with its own connect, so this view cannot rest on anything the status run
  // left in memory.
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
            "Symbol       Side     Type      Qty      Price     Status ID\n"
            "------------------------------------------------------------\n"
            "AAPL          BUY    LIMIT     50.0     176.50    WORKING 91\n"
            "MSFT         SELL STOP_LIMIT     40.0     405.00    PENDING 92\n");

  CliRun lookup = run({"lookup", "aapl", "zzz"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  EXPECT_EQ(lookup.out,
            "=== AAPL ===\n"
            "Description: APPLE INC\n"
            "Type:        Stock\n"
            "Borrow:      ETB (Easy to Borrow)\n"
            "Shortable:   250000 shares\n"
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
  // Replacing the path is enough to send the next run elsewhere. The gateway from SetUp keeps
  // running but is not contacted, so its live account plays no part in the second half.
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
  // The reason shows up twice: once in the [ibkr] log line and once inside the message that ends
  // the connect.
  EXPECT_THAT(positions.err,
              EndsWith("\n[ibkr] failed to fetch positions: TWS error 321: Error validating request\n"
                       "Connection failed: config error: Position snapshot failed: TWS error 321: Error validating "
                       "request\n"));

  // The configured account is not one TWS manages: no other account is taken instead.
  gateway->update_scenario([](sandbox::tws::Scenario& s) { s.managed_accounts = {"DU555", "DU111"}; });
  config = home.write("account.toml", "[broker]\nbase_url = \"https://dx.example.test\"\ngateway_address = \"" +
                                          gateway->address() + "\"\n\n[account]\nid = \"DU999\"\n");
  // The position fault set above is still active. That the run ends with the account message
  // instead shows that the account is checked before positions are fetched.
  CliRun unknown = run({"status"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  // The available accounts are listed in the order the gateway gave them, DU555 before DU111, not
  // sorted.
  EXPECT_THAT(unknown.err, EndsWith("\n[ibkr] connected successfully (server_version=176)\n"
                                    "Connection failed: config error: Account DU999 is not available; available "
                                    "accounts: DU555, DU111\n"));
}

TEST_F(IbkrCommands, LookupShowsBorrowAvailability) {
  // TSLA's market data is refused; GOOG has no borrow data at all and waits out 3 s.
  gateway->update_scenario([](sandbox::tws::Scenario& s) {
    // auto makes a copy, so renaming it to GOOG leaves the first contract as it was. The new
    // symbol needs an entry in both lists: the contract and the symbol sample.
    auto goog = s.contracts.at(0);
    goog.contract.symbol = "GOOG";
    goog.contract.con_id = 208813719;
    s.contracts.push_back(goog);
    auto sample = s.symbol_samples.at(0);
    sample.contract.symbol = "GOOG";
    // The description printed by the lookup is the one set here, on the sample and not on the
    // contract.
    sample.contract.description = "ALPHABET INC-CL C";
    s.symbol_samples.push_back(sample);
  });
  CliRun lookup = run({"lookup", "aapl", "msft", "tsla", "goog"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  // Missing borrow data does not drop a symbol or change the exit status: TSLA and GOOG keep their
  // blocks, with "--" for Borrow and no Shortable line.
  EXPECT_EQ(lookup.out,
            "=== AAPL ===\nDescription: APPLE INC\nType:        Stock\n"
            "Borrow:      ETB (Easy to Borrow)\nShortable:   250000 shares\nPrice Incr:  0.01\n"
            "\n=== MSFT ===\nDescription: MICROSOFT CORP\nType:        Stock\n"
            "Borrow:      HTB (Hard to Borrow)\nShortable:   1200 shares\nPrice Incr:  0.01\n"
            "\n=== TSLA ===\nDescription: TESLA INC\nType:        Stock\nBorrow:      --\nPrice Incr:  0.01\n"
            "\n=== GOOG ===\nDescription: ALPHABET INC-CL C\nType:        Stock\nBorrow:      --\n"
            "Price Incr:  0.01\n");
  EXPECT_THAT(lookup.err, HasSubstr("\nNo borrow data for 'TSLA': TWS error 354: Requested market data is not "
                                    "subscribed.\nNo borrow data for 'GOOG': no shortable data within 3 s\n"));
  // Each request asked for generic tick 236, streaming, and was cancelled.
  auto requests = gateway->received(sandbox::tws::FromClient::RequestMarketData);
  // One request for each symbol, the refused TSLA one included. ASSERT keeps the loop from passing
  // over an empty list.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.fields.at(16), "236");
    EXPECT_EQ(r.fields.at(17), "0");
  }
  // The gateway may not have read the last cancellation by the time the process has ended, so this
  // waits up to 5 seconds. The count of 4 covers the refused and the timed-out requests too.
  EXPECT_TRUE(gateway->wait_for(sandbox::tws::FromClient::CancelMarketData, 4, std::chrono::seconds(5)));
}

TEST_F(IbkrCommands, OrderHistoryFromCompletedOrdersAndExecutions) {
  // The scenario's orders are dated relative to the current time, so the range starts far back and
  // has no end date.
  CliRun history = run({"order-history", "--from", "2000-01-01", "--output", "csv"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_THAT(history.err, HasSubstr("\n3 orders found.\n"));
  // Oldest first: the cancelled MSFT order (10 minutes ago), the filled AAPL order with
  // the price of its execution (5 minutes ago), and the TSLA order that has a fill but is
  // not completed (2 minutes ago). The times are the gateway's clock: compared from the
  // first comma on.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < history.out.size();) {
    std::size_t end = history.out.find('\n', at);
    lines.push_back(history.out.substr(at, end - at));
    at = end + 1;
  }
  // The header plus three orders. A wrong count has to stop the test here, because the checks
  // below index the lines directly.
  ASSERT_EQ(lines.size(), 4u) << history.out;
  EXPECT_EQ(lines[0], "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id");
  // Empty fields are values that are not known or do not apply. The market order has no limit
  // price and the cancelled one no fill price; the TSLA row, known only from its execution, lacks
  // type, quantity, limit price and time in force.
  const std::string rest[] = {
      ",MSFT,BUY,LIMIT,CANCELLED,25.0,405.0000,,0.0,GTC,1843000103",
      ",AAPL,BUY,MARKET,FILLED,20.0,,189.1100,20.0,DAY,1843000101",
      ",TSLA,SELL,,WORKING,,,181.5200,10.0,,1843000102",
  };
  for (std::size_t i = 0; i < 3; ++i) {
    // A time such as 2024-05-30T13:30:00Z takes 20 characters: 10 for the date, 1 for T, 8 for the
    // clock and 1 for Z at index 19. The fixed part therefore starts at index 20, with its comma.
    // Checking the length first keeps both accesses below within the line.
    ASSERT_EQ(lines[i + 1].size(), 20 + rest[i].size()) << lines[i + 1];
    EXPECT_EQ(lines[i + 1].substr(20), rest[i]);
    EXPECT_EQ(lines[i + 1][19], 'Z');
  }
}

TEST_F(IbkrCommands, HistoryTimesWithoutAZoneAreReadInTheZoneTzNames) {
  // TWS writes most times in its own zone without naming it. The machine runs on UTC
  // (/etc/localtime) but TZ says New York: 11:25:26 there is 16:25:26 UTC, after the order
  // completed at 16:00:00 UTC.
  gateway->update_scenario([](sandbox::tws::Scenario& s) {
    s.completed_orders.at(0).completed_time = "20240301 11:25";  // AAPL, 1843000101: no seconds
    s.completed_orders.at(1).completed_time = "20240301-16:00:00";
    s.executions.at(1).time = "20240301 11:25:26";  // TSLA, still working
  });
  CliEnv env;
  env.changes["TZ"] = "America/New_York";
  CliRun history = run({"order-history", "--from", "2024-03-01", "--to", "2024-03-01", "--output", "csv"}, env);
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(history.out,
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
            "2024-03-01T16:00:00Z,MSFT,BUY,LIMIT,CANCELLED,25.0,405.0000,,0.0,GTC,1843000103\n"
            "2024-03-01T16:25:26Z,TSLA,SELL,,WORKING,,,181.5200,10.0,,1843000102\n");
  // The order whose time does not read is named, not dropped silently.
  EXPECT_THAT(history.err, HasSubstr("\n[ibkr] order 1843000101 skipped: unreadable time '20240301 11:25'\n"));
  EXPECT_THAT(history.err, HasSubstr("\n2 orders found.\n"));
}

TEST_F(IbkrCommands, BusyClientIdsAndANagleGateway) {
  gateway->update_scenario([](sandbox::tws::Scenario& s) {
    // The client starts at 2001 and adds one after each refusal, so two busy ids lead to 2003.
    s.busy_client_ids = {2001, 2002};
    s.nagle = true;
  });
  CliRun status = run({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, demo_status_text("DU1234567 (DU1234567)"));
  EXPECT_THAT(status.err, HasSubstr(" with client_id=2001\n"
                                    "[ibkr] client id 2001 is in use, trying 2002\n"
                                    "[ibkr] client id 2002 is in use, trying 2003\n"
                                    "[ibkr] connected successfully (server_version=176)\n"));
  // The last id the gateway saw must agree with the one the log announced.
  EXPECT_EQ(gateway->client_ids().back(), 2003);
}

// The demo's scripted symbols play what TWS does with an order; the command ends as soon as the
// outcome is known, and TWS's notices are only notices.
TEST_F(IbkrCommands, OrdersEndAsTwsEndsThem) {
  CliEnv env;
  env.changes["XDG_DATA_HOME"] = home.path() + "/data";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string notice;  // on standard error, "" for none
  };
  const Case cases[] = {
      {"notices, then the fill",
       {"order", "buy", "NVDA", "10", "--yes"},
       0,
       "Order 101: FILLED 10 @ 131.52\n",
       "\n[ibkr] order 101: TWS notice 10349: Order TIF was set to DAY based on order preset.\n"},
      {"rejected by 201",
       {"order", "sell", "GME", "5", "--limit", "23.1", "--yes"},
       1,
       "Order 102: REJECTED: Order rejected - reason: The contract is not available for short sale.\n",
       ""},
      // TWS works the order three seconds later: a command that waited would say WORKING.
      {"held (PreSubmitted)", {"order", "buy", "AMD", "5", "--limit", "166", "--yes"}, 0, "Order 103: PENDING\n", ""},
      // Submitted first: a command that took it for the outcome would say WORKING.
      {"immediate or cancel, partly filled",
       {"order", "buy", "INTC", "100", "--limit", "30.16", "--tif", "ioc", "--yes"},
       0,
       "Order 104: CANCELLED after 40 of 100 filled @ 30.15\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRun r = run(c.args, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.notice.empty()) {
      EXPECT_THAT(r.err, Not(HasSubstr("TWS notice"))) << r.err;
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.notice));
    }
  }
  ASSERT_EQ(gateway->placed_orders().size(), 4u);

  // The contract details' size increment is checked before anything is sent.
  CliRun fraction = run({"order", "buy", "NVDA", "10.5", "--yes"}, env);
  EXPECT_EQ(fraction.status, 1);
  EXPECT_EQ(fraction.out, "");
  EXPECT_THAT(fraction.err, EndsWith("\nQuantity 10.5 is not a multiple of NVDA's quantity increment 1\n"));
  EXPECT_EQ(gateway->placed_orders().size(), 4u);

  // What the orders filled is in the positions.
  CliRun positions = run({"positions"});
  EXPECT_THAT(positions.out, HasSubstr("\nNVDA           10.0 "));
  EXPECT_THAT(positions.out, HasSubstr("\nINTC           40.0 "));
}

// The connection closes once placeOrder is written: the outcome is unknown at once, not after
// the outcome wait.
TEST_F(IbkrCommands, ConnectionClosedAfterTheOrderIsAnUnknownOutcomeAtOnce) {
  gateway->update_scenario([](sandbox::tws::Scenario& s) { s.faults.drop_after_place_order = true; });
  CliEnv env;
  env.changes["XDG_DATA_HOME"] = home.path() + "/data";
  CliRun r = run({"order", "buy", "NVDA", "1", "--limit", "131", "--yes"}, env);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err,
              HasSubstr("\nUnknown outcome of request 101: the connection ended before its status came. The "
                        "broker may have acted on it: check with 'orvane-cli orders' before sending it again.\n"));
  EXPECT_EQ(gateway->placed_orders().size(), 1u);
}

// TWS names share classes with a space ("BRK B"): such a position is shown and can be closed.
TEST_F(IbkrCommands, APositionTwsNamesWithASpaceCloses) {
  gateway->update_scenario([](sandbox::tws::Scenario& s) {
    sandbox::tws::PositionRow brk;
    brk.account = "DU1234567";
    brk.contract.con_id = 72063691;
    brk.contract.symbol = "BRK B";
    brk.contract.sec_type = "STK";
    brk.contract.currency = "USD";
    brk.position = 30;
    brk.avg_cost = 410;
    s.positions.push_back(brk);
    s.quotes.push_back({"BRK B", 412.2, 412.4, 412.3, 100, 100, 0, 0});
  });
  CliEnv env;
  env.changes["XDG_DATA_HOME"] = home.path() + "/data";
  CliRun closed = run({"position", "close", "BRK B", "--yes"}, env);
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_THAT(closed.err, HasSubstr("Closed by:      SELL 30 at market\n"));
  EXPECT_EQ(closed.out, "Order 101: FILLED 30 @ 412.3\n");
  ASSERT_EQ(gateway->placed_orders().size(), 1u);
  EXPECT_EQ(gateway->placed_orders()[0].contract.symbol, "BRK B");
}

// The last trade's time that TWS sends after the prices is in the quote.
TEST_F(IbkrCommands, AQuoteKeepsTheTimeThatComesAfterThePrices) {
  CliRun quote = run({"quote", "GME", "-o", "csv"});
  EXPECT_EQ(quote.status, 0) << quote.err;
  EXPECT_EQ(quote.out,
            "symbol,bid,bidSize,ask,askSize,last,volume,time\nGME,23.1,500,23.14,400,23.12,9400000,"
            "2024-05-31T13:30:00Z\n");
}

TEST_F(IbkrCommands, LocatesAreNotSupported) {
  // Without -d the program has to choose a destination itself. There is none to choose, so it
  // stops before it announces a request.
  CliRun request = run({"locate", "request", "gme", "5"});
  EXPECT_EQ(request.status, 1);
  EXPECT_EQ(request.out, "");
  EXPECT_THAT(request.err, EndsWith("\nNo short locate destinations available. Cannot submit request.\n"));

  // Naming a destination skips that choice, so the request is announced and it is the broker
  // operation itself that refuses.
  CliRun given = run({"locate", "request", "gme", "5", "-d", "LOCA"});
  EXPECT_EQ(given.status, 1);
  // The event threads may still write their exit lines while the process ends.
  EXPECT_THAT(given.err, HasSubstr("\nRequesting short locate: GME x 5 shares via LOCA...\n"
                                   "Request failed: HTTP error: Short locate not supported\n"));

  // Accepting goes through the connect as well and fails with the same broker error, this time
  // with the locate id in the message.
  CliRun accept = run({"locate", "accept", "L1"});
  EXPECT_EQ(accept.status, 1);
  EXPECT_EQ(accept.out, "");
  EXPECT_THAT(accept.err, EndsWith("\nFailed to accept locate L1: HTTP error: Short locate not supported\n"));
}

}  // namespace
}  // namespace orvane::testing
