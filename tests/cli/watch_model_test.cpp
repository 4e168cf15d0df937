#include "watch/watch_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::watch {
namespace {

using namespace std::chrono_literals;

TEST(WatchModel, RowsFromTheCoresRecords) {
  Position position;
  position.positionKey = PositionKey{"3438", "AAPL-1"};
  position.quantity = -50;
  position.costBasis = 250.5;
  const PositionRow row = position_row(position);
  EXPECT_EQ(row.symbol, "AAPL-1");
  EXPECT_EQ(row.quantity, -50);
  EXPECT_EQ(row.cost_basis, 250.5);
  position.symbol = "AAPL";
  EXPECT_EQ(position_row(position).symbol, "AAPL");
  EXPECT_EQ(position_row(Position{}).symbol, "?");

  Order order;
  order.orderId = "77";
  order.orderChainId = "5550001";
  order.instrument = "MSFT";
  order.type = "LIMIT";
  order.status = "WORKING";
  order.quantity = 1;
  order.limitPrice = 1;
  order.legs = std::vector<OrderLeg>{OrderLeg{.price = 410.5, .quantity = -10, .filledQuantity = -4}};
  const OrderRow o = order_row(order);
  EXPECT_EQ(o.id, "5550001");
  EXPECT_EQ(o.symbol, "MSFT");
  EXPECT_EQ(o.side, "SELL");  // no side: the sign of the leg's quantity
  EXPECT_EQ(o.quantity, 10);
  EXPECT_EQ(o.filled, 4);
  EXPECT_EQ(o.price, 410.5);
  EXPECT_EQ(o.status, "WORKING");
  EXPECT_EQ(o.stage, Stage::Acknowledged);
  EXPECT_TRUE(o.working());

  Order plain;
  plain.orderId = "78";
  plain.side = "buy";
  plain.quantity = 3;
  plain.limitPrice = 12.5;
  plain.filledQuantity = 1;
  const OrderRow p = order_row(plain);
  EXPECT_EQ(p.id, "78");
  EXPECT_EQ(p.side, "BUY");
  EXPECT_EQ(p.quantity, 3);
  EXPECT_EQ(p.filled, 1);
  EXPECT_EQ(p.price, 12.5);

  ShortLocateRequest request;
  request.id = "L-1";
  request.symbol = "GME";
  request.requestedQuantity = 500;
  request.availableQuantity = 300;
  request.ratePerShare = 0.015;
  request.status = ShortLocateStatus::Quoted;
  const LocateRow l = locate_row(request);
  EXPECT_EQ(l.id, "L-1");
  EXPECT_EQ(l.quantity, 500);
  EXPECT_EQ(l.status, "Quoted");
  EXPECT_EQ(l.available, 300);
  EXPECT_EQ(l.rate, 0.015);
  request.status = ShortLocateStatus::Pending;  // not quoted yet: nothing available to show
  EXPECT_EQ(locate_row(request).available, std::nullopt);
  EXPECT_EQ(locate_row(request).rate, std::nullopt);
}

TEST(WatchModel, StagesFromTheBrokersStatus) {
  const std::vector<std::pair<std::string, Stage>> cases = {
      {"WORKING", Stage::Acknowledged},   {"PARTIALLY_FILLED", Stage::Acknowledged},
      {"Submitted", Stage::Acknowledged}, {"FILLED", Stage::Filled},
      {"Completed", Stage::Filled},       {"CANCELLED", Stage::Cancelled},
      {"Canceled", Stage::Cancelled},     {"EXPIRED", Stage::Cancelled},
      {"Inactive", Stage::Cancelled},     {"REJECTED", Stage::Rejected},
  };
  for (const auto& [status, stage] : cases) {
    Order order;
    order.status = status;
    EXPECT_EQ(stage_of(order), stage) << status;
  }
  EXPECT_EQ(stage_of(Order{}), Stage::Acknowledged);
  EXPECT_EQ(stage_text(Stage::Staged), "staged");
  EXPECT_EQ(stage_text(Stage::Acknowledged), "acknowledged");
  EXPECT_FALSE((OrderRow{.stage = Stage::Filled}.working()));
}

TEST(WatchModel, MetricsAndPricesKeepWhatAnUpdateLeavesOut) {
  Header header;
  header.cash = 50000;
  AccountMetrics metrics;
  metrics.equity = 101234.56;
  metrics.availableFunds = 48765.43;
  metrics.openPl = -12.5;
  apply_metrics(header, metrics);
  EXPECT_EQ(header.equity, 101234.56);
  EXPECT_EQ(header.cash, 50000);
  EXPECT_EQ(header.available, 48765.43);
  EXPECT_EQ(header.open_pl, -12.5);

  const TimePoint t0 = TimePoint{} + 1000h;
  Quote quote;
  apply_price(quote, PriceUpdate{.bid = 189.25, .ask = 189.27, .symbol = "AAPL", .bidSize = 300}, t0);
  apply_price(quote, PriceUpdate{.last = 189.26, .symbol = "AAPL"}, t0 + 2s);
  EXPECT_EQ(quote.bid, 189.25);
  EXPECT_EQ(quote.ask, 189.27);
  EXPECT_EQ(quote.last, 189.26);
  EXPECT_EQ(quote.bid_size, 300);
  EXPECT_EQ(quote.ask_size, std::nullopt);
  EXPECT_EQ(quote.time, t0 + 2s);
  EXPECT_TRUE(fresh(quote, t0 + 7s));
  EXPECT_FALSE(fresh(quote, t0 + 7001ms));
  EXPECT_FALSE(fresh(Quote{}, t0));
}

TEST(WatchModel, TheSelectionMovesThroughPositionsThenOrders) {
  WatchModel model;
  EXPECT_EQ(move_selection(model, 1), std::nullopt);
  model.positions = {{"AAPL", 100}, {"TSLA", -50}};
  model.orders = {{.id = "1", .symbol = "MSFT"}};
  EXPECT_EQ(move_selection(model, 1), (Selection{Section::Positions, 0}));  // nothing selected: the first row
  model.selected = Selection{Section::Positions, 1};
  EXPECT_EQ(move_selection(model, 1), (Selection{Section::Orders, 0}));
  EXPECT_EQ(move_selection(model, -1), (Selection{Section::Positions, 0}));
  model.selected = Selection{Section::Orders, 0};
  EXPECT_EQ(move_selection(model, 1), (Selection{Section::Orders, 0}));  // the last row stays
  EXPECT_EQ(move_selection(model, -5), (Selection{Section::Positions, 0}));
  EXPECT_EQ(*model.selected_symbol(), "MSFT");
  EXPECT_EQ(model.position_of("TSLA")->quantity, -50);
  EXPECT_EQ(model.position_of("MSFT"), nullptr);

  // Rows went away under the selection.
  model.selected = Selection{Section::Positions, 5};
  EXPECT_EQ(clamp_selection(model), (Selection{Section::Positions, 1}));
  EXPECT_EQ(model.selected_symbol(), nullptr);
  model.positions.clear();
  EXPECT_EQ(clamp_selection(model), (Selection{Section::Orders, 0}));
  model.selected = Selection{Section::Orders, 3};
  model.positions = {{"AAPL", 100}, {"TSLA", -50}};
  model.orders.clear();
  EXPECT_EQ(clamp_selection(model), (Selection{Section::Positions, 1}));
  model.positions.clear();
  EXPECT_EQ(clamp_selection(model), std::nullopt);
}

TEST(WatchModel, TheTheme) {
  EXPECT_EQ(theme_choice(std::nullopt).theme, Theme::Dark);
  EXPECT_EQ(theme_choice("light").theme, Theme::Light);
  EXPECT_EQ(theme_choice("Dark").theme, Theme::Dark);
  EXPECT_EQ(theme_choice("light").problem, std::nullopt);
  const ThemeChoice unknown = theme_choice("solarized");
  EXPECT_EQ(unknown.theme, Theme::Dark);
  EXPECT_EQ(unknown.problem, "Unknown theme 'solarized': the dark theme is used");
}

}  // namespace
}  // namespace orvane::watch
