// What the report commands leave behind and what scripts get from them, through the real
// binary against the simulated platform (demo scenario, account DX-PAPER-1001): a history of
// another account puts the account back, and the platform's record shows every request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "e2e/support/sandbox_session.hpp"
#include "scenario.hpp"
#include "tws_gateway/gateway.hpp"
#include "tws_gateway/scenario.hpp"

namespace orvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using json = nlohmann::json;

class ReportCommands : public SandboxSession {
 protected:
  // The accounts named by the switch requests the platform received, in order.
  std::vector<std::string> switched_accounts() const {
    std::vector<std::string> ids;
    for (const auto& request : platform->requests_to("/api/accounts/switch")) {
      ids.push_back(request.target.substr(request.target.find("accountId=") + 10));
    }
    return ids;
  }

  // Runs the binary while `during` acts on the platform once the history has been requested.
  CliRun run_with_history_requested(const std::vector<std::string>& args, const std::function<void()>& during) {
    start_platform();
    auto running = std::async(std::launch::async, [&] { return run(args); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (platform->requests_to("/api/orders/historyToOrders").empty() &&
           running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up) {
    }
    if (!platform->requests_to("/api/orders/historyToOrders").empty()) during();
    return running.get();
  }
};

TEST_F(ReportCommands, HistoryOfAnotherAccountSwitchesBack) {
  CliRun r = run({"order-history", "-a", "DX-PAPER-2002", "-o", "csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n");
  EXPECT_THAT(r.err, HasSubstr("\nSwitched to account DX-PAPER-2002\nRequesting order history: "));
  EXPECT_THAT(r.err, EndsWith("\nNo orders found for the specified date range.\n"
                              "Switched back to account DX-PAPER-1001\n"));
  // The connect's own switch, the one to the history's account, and the one back.
  EXPECT_THAT(switched_accounts(), ElementsAre("DX-PAPER-1001", "DX-PAPER-2002", "DX-PAPER-1001"));
  EXPECT_EQ(platform->current_account(), "DX-PAPER-1001");
  const auto requests = platform->requests();
  auto history = std::find_if(requests.begin(), requests.end(),
                              [](const auto& q) { return q.path() == "/api/orders/historyToOrders"; });
  auto back = std::find_if(requests.rbegin(), requests.rend(),
                           [](const auto& q) { return q.path() == "/api/accounts/switch"; });
  ASSERT_NE(history, requests.end());
  EXPECT_LT(history - requests.begin(), requests.rend() - back - 1);  // the history came first

  // The next command finds the configured account current, with its positions.
  CliRun positions = run({"positions"});
  EXPECT_EQ(positions.status, 0) << positions.err;
  EXPECT_THAT(positions.out, HasSubstr("\nAAPL "));
}

TEST_F(ReportCommands, FailedSwitchBackIsReportedAfterTheHistory) {
  CliRun r = run_with_history_requested({"order-history", "-a", "DX-PAPER-2002", "-o", "csv"}, [&] {
    platform->set_reaction("POST /api/accounts/switch", sandbox::Reaction{.close_connection = true});
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, EndsWith("\nNo orders found for the specified date range.\n"
                              "Failed to switch back to account DX-PAPER-1001: HTTP error: Empty reply from server\n"));
  // The switch back was asked for (the transport sends a request once more on a fresh
  // connection when a kept one closes without an answer) and the platform stayed on 2002.
  const std::vector<std::string> switched = switched_accounts();
  ASSERT_GE(switched.size(), 3u);
  EXPECT_THAT(std::vector(switched.begin(), switched.begin() + 3),
              ElementsAre("DX-PAPER-1001", "DX-PAPER-2002", "DX-PAPER-1001"));
  for (std::size_t i = 3; i < switched.size(); ++i) EXPECT_EQ(switched[i], "DX-PAPER-1001");
  EXPECT_EQ(platform->current_account(), "DX-PAPER-2002");
}

// Beside the answer, the channel brings live order updates: here one of the account from
// outside the range, and one of another account. Both are left out and counted.
TEST_F(ReportCommands, HistoryIsTheRangeAndAccountAskedFor) {
  auto order = [](std::int64_t id, const char* account, std::int64_t modified) {
    return json{{"account", account},
                {"orderId", id},
                {"type", "LIMIT"},
                {"status", "WORKING"},
                {"quantity", 10},
                {"limitPrice", 100.5},
                {"orderChainId", id},
                {"modifiedTime", modified},
                {"instruments", {{"SPY", {{"symbol", "SPY"}}}}}};
  };
  CliRun r =
      run_with_history_requested({"order-history", "-o", "csv", "--from", "2024-05-30", "--to", "2024-06-03"}, [&] {
        platform->push_frame(sandbox::push_frame_of(
            {sandbox::push_envelope("ORDERS", "DX-PAPER-1001",
                                    json::array({order(8001, "DX-PAPER-1001", 1718029800000)})),
             sandbox::push_envelope("ORDERS", "DX-PAPER-2002",
                                    json::array({order(8002, "DX-PAPER-2002", 1717162200000)}))}));
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(" (ET)\n2 orders outside the range or account left out\n3 orders found.\n"));
  EXPECT_EQ(r.out,
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
            "2024-05-30T13:30:00Z,AAPL,BUY,MARKET,COMPLETED,150.0,,182.7500,150.0,DAY,5549990\n"
            "2024-05-31T13:31:00Z,AAPL,BUY,LIMIT,WORKING,50.0,176.5000,,0.0,DAY,5550001\n"
            "2024-05-31T14:32:00Z,MSFT,SELL,STOP_LIMIT,WORKING,-40.0,405.0000,,0.0,GTC,5550002\n");
}

// The locate operations give scripts the locate record: the quote, then the accepted one.
TEST_F(ReportCommands, LocateOperationsAsDocuments) {
  CliRun request = run({"locate", "request", "gme", "300", "-o", "json"});
  EXPECT_EQ(request.status, 0) << request.err;
  ASSERT_TRUE(json::accept(request.out)) << request.out;
  const json quoted = json::parse(request.out);
  EXPECT_EQ(quoted["id"], "900001");
  EXPECT_EQ(quoted["symbol"], "GME");
  EXPECT_EQ(quoted["destination"], "LOCA");
  EXPECT_EQ(quoted["requestedQuantity"], 300);
  EXPECT_EQ(quoted["availableQuantity"], 300);
  EXPECT_EQ(quoted["ratePerShare"], 0.035);
  EXPECT_EQ(quoted["status"], "Quoted");
  EXPECT_TRUE(quoted["expiresAt"].is_string());
  EXPECT_THAT(request.err, EndsWith("\nWaiting for quote (up to 30s)...\n"));

  CliRun accept = run({"locate", "accept", "900001", "-o", "json"});
  EXPECT_EQ(accept.status, 0) << accept.err;
  ASSERT_TRUE(json::accept(accept.out)) << accept.out;
  const json accepted = json::parse(accept.out);
  EXPECT_EQ(accepted["id"], "900001");
  EXPECT_EQ(accepted["symbol"], "GME");
  EXPECT_EQ(accepted["status"], "Accepted");
  EXPECT_EQ(platform->requests_to("/api/shortlocate/accept").at(0).target,
            "/api/shortlocate/accept?accountId=DX-PAPER-1001&shortLocateOrderId=900001");

  CliRun decline = run({"locate", "decline", "880001", "-o", "csv"});
  EXPECT_EQ(decline.status, 0) << decline.err;
  EXPECT_THAT(decline.out, ::testing::StartsWith("id,symbol,destination,createdTime,expiresAt,availableQuantity,"
                                                 "ratePerShare,totalCost,requestedQuantity,status\n880001,GME,"));
  EXPECT_THAT(decline.out, EndsWith(",Declined\n"));

  // A refusal prints no document.
  CliRun refused = run({"locate", "accept", "999", "-o", "json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
}

// Against the simulated TWS gateway (the demo scenario's "tws" section): the verdict from the
// shortable ticks, with the shares and the reason when TWS refused the data.
TEST(IbkrReports, LookupDocumentCarriesTheBorrowVerdict) {
  auto tws = demo_tws_scenario();
  ASSERT_TRUE(tws) << tws.error();
  sandbox::tws::Gateway gateway(std::move(*tws));
  ASSERT_TRUE(gateway.start());
  TempDir home;
  const std::string config = home.write("config.toml",
                                        "[broker]\nbase_url = \"https://dx.example.test\"\n"
                                        "gateway_address = \"" +
                                            gateway.address() + "\"\n");
  CliEnv env;
  env.changes["APPDATA"] = home.path();
  env.changes["ORVANE_DEBUG"] = std::nullopt;
  CliRun r = run_cli({"-c", config, "--broker", "ibkr", "lookup", "aapl", "msft", "tsla", "-o", "json"}, env);
  gateway.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(json::accept(r.out)) << r.out;
  const json found = json::parse(r.out);
  ASSERT_EQ(found.size(), 3u);
  const json none = nullptr;
  EXPECT_EQ(found[0]["borrow"], (json{{"status", "ETB"},
                                      {"raw", none},
                                      {"shortable", 3.0},
                                      {"shortableShares", 250000.0},
                                      {"unavailableReason", none}}));
  EXPECT_EQ(found[1]["borrow"]["status"], "HTB");
  EXPECT_EQ(found[1]["borrow"]["shortableShares"], 1200.0);
  EXPECT_EQ(found[2]["borrow"]["status"], none);
  EXPECT_EQ(found[2]["borrow"]["unavailableReason"], "TWS error 354: Requested market data is not subscribed.");
  EXPECT_THAT(r.err, HasSubstr("\nNo borrow data for 'TSLA': TWS error 354: "));
}

}  // namespace
}  // namespace orvane::testing
