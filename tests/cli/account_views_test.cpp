#include "views/account_views.hpp"

#include <gtest/gtest.h>

#include "cli/support/demo_broker.hpp"
#include "support/demo_texts.hpp"

namespace orvane::cli {
namespace {

using testing::demo_status_text;

TEST(StatusView, EmptyStateShowsOnlyTheCounts) {
  EXPECT_EQ(render_status(BrokerState{}), "=== Account Status ===\n\nPositions: 0\nOrders:    0\n");
}

TEST(StatusView, AccountMetricsAndCounts) {
  BrokerState state;
  state.current_account = Account{"1001", "DEMO-1", true, std::nullopt, std::nullopt, "USD"};
  AccountMetrics m;
  m.equity = 1234.5;
  m.cashWithoutLoan = -20.126;
  m.availableFunds = 1e9;
  m.openPl = 0;
  m.initialMargin = 3.14159;
  m.stockBuyingPower = 99;  // not shown
  state.metrics = m;
  state.positions.resize(2);
  state.orders.resize(3);
  EXPECT_EQ(render_status(state),
            "=== Account Status ===\n"
            "Account:  1001 (DEMO-1)\n"
            "Type:     Paper\n"
            "Currency: USD\n"
            "\n"
            "--- Metrics ---\n"
            "Equity:               1234.50\n"
            "Cash Balance:          -20.13\n"
            "Available Funds: 1000000000.00\n"
            "Open P&L:                0.00\n"
            "Initial Margin:          3.14\n"
            "\n"
            "Positions: 2\n"
            "Orders:    3\n");
}

TEST(StatusView, MissingCodeAndPaperFlagAndPartialMetrics) {
  BrokerState state;
  state.current_account = Account{"7", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  state.metrics = AccountMetrics{};
  state.metrics->equity = 1234.5;
  EXPECT_EQ(render_status(state),
            "=== Account Status ===\n"
            "Account:  7 (?)\n"
            "Type:     Live\n"
            "\n"
            "--- Metrics ---\n"
            "Equity:               1234.50\n"
            "\n"
            "Positions: 0\n"
            "Orders:    0\n");
}

TEST(PositionsView, Table) {
  EXPECT_EQ(render_positions({}), "No open positions.\n");

  Position named;
  named.symbol = "AAPL";
  named.quantity = -150;
  named.cost = 27123.456;
  named.costBasis = 180.82;
  Position by_code;
  by_code.positionKey = PositionKey{"55", "ABC"};
  by_code.quantity = 2.26;
  Position unknown;
  unknown.positionKey = PositionKey{"56", std::nullopt};
  Position long_name;
  long_name.symbol = "VERYLONGSYMBOL";
  long_name.cost = 1;
  EXPECT_EQ(render_positions({named, by_code, unknown, long_name}),
            "Symbol          Qty         Cost   Cost Basis\n"
            "----------------------------------------------\n"
            "AAPL         -150.0     27123.46       180.82\n"
            "ABC             2.3         0.00         0.00\n"
            "?               0.0         0.00         0.00\n"
            "VERYLONGSYMBOL      0.0         1.00         0.00\n");
}

TEST(OrdersView, Table) {
  EXPECT_EQ(render_orders({}), "No pending orders.\n");

  Order with_leg;
  with_leg.instrument = "MSFT";
  with_leg.side = "BUY";
  with_leg.type = "LIMIT";
  with_leg.status = "WORKING";
  with_leg.quantity = 999;  // the leg wins
  with_leg.limitPrice = 999;
  with_leg.legs =
      std::vector<OrderLeg>{OrderLeg{"MSFT", "OPEN", 410.5, 1.0, 10, std::nullopt, std::nullopt, std::nullopt}};
  with_leg.orderId = "7001";
  with_leg.orderChainId = "5550001234";  // the chain id is the one `order cancel` takes
  Order without_legs;
  without_legs.orderId = "42";
  without_legs.instrument = "TSLA";
  without_legs.side = "SELL";
  without_legs.type = "STOP";
  without_legs.status = "FILLED";
  without_legs.quantity = -5;
  without_legs.limitPrice = 201.256;
  Order leg_lacks_price;
  leg_lacks_price.legs = std::vector<OrderLeg>{OrderLeg{}};
  leg_lacks_price.legs->front().quantity = 3;
  leg_lacks_price.limitPrice = 12;
  Order bare;
  bare.legs = std::vector<OrderLeg>{};
  EXPECT_EQ(render_orders({with_leg, without_legs, leg_lacks_price, bare}),
            "Symbol       Side     Type      Qty      Price     Status ID\n"
            "--------------------------------------------------------------------\n"
            "MSFT          BUY    LIMIT     10.0     410.50    WORKING 5550001234\n"
            "TSLA         SELL     STOP     -5.0     201.26     FILLED 42\n"
            "?               ?        ?      3.0      12.00          ? ?\n"
            "?               ?        ?      0.0       0.00          ? ?\n");
}

TEST(AccountsView, MarksOnlyTheCurrentAccount) {
  Account paper{"1001", "DEMO", true, "MARGIN", std::vector<std::string>{"STOCK", "OPTION"}, "USD"};
  Account live{"1002", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt};
  Account unknown{"1003", "X", std::nullopt, std::nullopt, std::vector<std::string>{}, std::nullopt};
  EXPECT_EQ(render_accounts({paper, live, unknown}, std::string("1002")),
            "=== Accounts ===\n"
            "  1001 (DEMO) - Paper STOCK, OPTION\n"
            "  1002 (?) - Live  *\n"
            "  1003 (X) - Live \n");
  EXPECT_EQ(render_accounts({paper, live}, std::nullopt),
            "=== Accounts ===\n"
            "  1001 (DEMO) - Paper STOCK, OPTION\n"
            "  1002 (?) - Live \n");
  EXPECT_EQ(render_accounts({}, std::string("1")), "=== Accounts ===\n");
}

// The account views of the demo account (the simulated platform's demo scenario, account
// DX-PAPER-1001), the command line run in-process against the state a connect to that
// platform leaves.
class DemoViews : public testing::DemoSession {
 protected:
  void expect_run(const std::vector<std::string>& args, const std::string& out) { EXPECT_EQ(document(args), out); }
};

TEST_F(DemoViews, StatusAndPositions) {
  expect_run({"status"}, demo_status_text("DX-PAPER-1001 (PAPER1001)"));
  // MSFT's symbol comes from the instrument list.
  expect_run({"positions"},
             "Symbol          Qty         Cost   Cost Basis\n"
             "----------------------------------------------\n"
             "AAPL          150.0     27412.50       182.75\n"
             "MSFT           40.0     16620.00       415.50\n"
             "TSLA          -25.0     -4471.25       178.85\n");
}

TEST_F(DemoViews, OrdersAndAccounts) {
  expect_run({"orders"},
             "Symbol       Side     Type      Qty      Price     Status ID\n"
             "-----------------------------------------------------------------\n"
             "AAPL          BUY    LIMIT     50.0     176.50    WORKING 5550001\n"
             "MSFT         SELL STOP_LIMIT     40.0     405.00    WORKING 5550002\n");
  expect_run({"accounts"},
             "=== Accounts ===\n"
             "  DX-PAPER-1001 (PAPER1001) - Paper STOCK, ETF *\n"
             "  DX-PAPER-2002 (PAPER2002) - Paper STOCK\n"
             "  DX-LIVE-3003 (LIVE3003) - Live STOCK, ETF\n");
}

}  // namespace
}  // namespace orvane::cli
