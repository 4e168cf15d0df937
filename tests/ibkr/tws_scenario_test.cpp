// The "tws" section of sandbox scenario files, and the demo scenario's paper account
// served to the connector.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ibkr/ibkr.hpp"
#include "ibkr/support/fixture.hpp"
#include "scenario.hpp"
#include "tws_gateway/scenario.hpp"

namespace orvane::ibkr {
namespace {

using namespace testing_ibkr;

TEST(TwsScenario, ReadsRowsWithContractMembersBesideThem) {
  auto section = nlohmann::json::parse(R"({
    "managed_accounts": ["DU1"], "next_order_id": 40,
    "positions": [{"account": "DU1", "con_id": 5, "symbol": "AAPL", "position": -2, "avg_cost": 1.5}],
    "open_orders": [{"order_id": 3, "symbol": "MSFT", "action": "SELL", "total_quantity": 4, "order_type": "LMT",
                     "lmt_price": 10, "status": {"status": "Filled", "filled": 4}, "status_before_order": true}],
    "account_summary": [{"account": "DU1", "tag": "UnrealizedPnL", "value": "7.5", "currency": "BASE"}],
    "pnl": [{"account": "DU1", "daily": 1.25}],
    "faults": {"positions": {"withhold_end": true},
               "account_summary": {"error": {"code": 322, "message": "Error processing request"}}}
  })");
  auto s = sandbox::tws::scenario_from_json(section);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->managed_accounts, std::vector<std::string>{"DU1"});
  EXPECT_EQ(s->next_order_id, 40);
  ASSERT_EQ(s->positions.size(), 1u);
  EXPECT_EQ(s->positions[0].contract.con_id, 5);
  EXPECT_EQ(s->positions[0].contract.sec_type, "STK");
  EXPECT_EQ(s->positions[0].contract.currency, "USD");
  EXPECT_EQ(s->positions[0].position, -2);
  ASSERT_EQ(s->open_orders.size(), 1u);
  EXPECT_EQ(s->open_orders[0].lmt_price, 10);
  EXPECT_EQ(s->open_orders[0].aux_price, std::nullopt);
  ASSERT_TRUE(s->open_orders[0].status.has_value());
  EXPECT_EQ(s->open_orders[0].status->filled, 4);
  EXPECT_TRUE(s->open_orders[0].status_before_order);
  ASSERT_EQ(s->pnl.size(), 1u);
  EXPECT_EQ(s->pnl[0].daily, 1.25);
  EXPECT_EQ(s->pnl[0].unrealized, std::nullopt);
  ASSERT_EQ(s->account_summary.size(), 1u);
  EXPECT_EQ(s->account_summary[0].currency, "BASE");
  EXPECT_TRUE(s->faults.positions.withhold_end);
  EXPECT_FALSE(s->faults.positions.error.has_value());
  ASSERT_TRUE(s->faults.account_summary.error.has_value());
  EXPECT_EQ(s->faults.account_summary.error->code, 322);
  EXPECT_EQ(s->faults.account_summary.error->message, "Error processing request");
  EXPECT_FALSE(s->faults.account_summary.withhold_end);
  EXPECT_FALSE(s->faults.open_orders.withhold_end || s->faults.open_orders.error);

  auto bad = sandbox::tws::scenario_from_json(nlohmann::json::parse(R"({"positions": [{"position": "many"}]})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "tws scenario: member \"position\" has the wrong type");
  auto bad_fault = sandbox::tws::scenario_from_json(
      nlohmann::json::parse(R"({"faults": {"open_orders": {"error": "Error validating request"}}})"));
  ASSERT_FALSE(bad_fault.has_value());
  EXPECT_EQ(bad_fault.error(), "tws scenario: member \"error\" of faults.open_orders must be an object");
}

TEST(TwsScenario, DemoPaperAccountThroughTheConnector) {
  auto demo = sandbox::load_scenario_file(std::string(ORVANE_SOURCE_DIR) + "/sandbox/scenarios/demo.json");
  ASSERT_TRUE(demo.has_value()) << demo.error();
  auto tws_scenario = sandbox::tws::scenario_from_json(demo->raw.at("tws"));
  ASSERT_TRUE(tws_scenario.has_value()) << tws_scenario.error();
  sandbox::tws::Gateway gateway(*tws_scenario);
  ASSERT_TRUE(gateway.start().has_value());
  auto connection = connect(ibkr_config(gateway.address()), fast_timings());
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  const BrokerState& state = connection->state;
  EXPECT_EQ(state.current_account_id(), "DU1234567");
  EXPECT_EQ(state.current_account->paperMoney, true);
  EXPECT_EQ(state.positions.size(), 3u);
  EXPECT_EQ(state.orders.size(), 2u);
  ASSERT_TRUE(state.metrics.has_value());
  EXPECT_EQ(state.metrics->equity, 102480.15);
  auto info = connection->broker->instrument_info("MSFT");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->description, "MICROSOFT CORP");
  connection->broker->disconnect();
}

}  // namespace
}  // namespace orvane::ibkr
