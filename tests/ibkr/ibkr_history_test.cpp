// Order history from completed orders and executions, and the times TWS writes: the pure
// conversions.

#include <date/tz.h>
#include <gtest/gtest.h>

#include "ibkr/history.hpp"
#include "ibkr/support/scenario.hpp"
#include "support/os.hpp"

namespace orvane::ibkr {
namespace {

// 2024-03-01 14:30:05 UTC
constexpr std::int64_t kT = 1709303405000;

TEST(IbkrTwsTime, FormsTwsWrites) {
  test_support::prepare_time_zones();
  const date::time_zone* new_york = date::locate_zone("America/New_York");
  struct Case {
    const char* text;
    const date::time_zone* local;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"20240301-14:30:05", new_york, kT},                  // UTC form
      {"20240301 09:30:05 America/New_York", nullptr, kT},  // IANA zone
      {"20240301  09:30:05 US/Eastern", nullptr, kT},       // two spaces, old zone name
      {"20240301 09:30:05 EST", nullptr, kT},
      {"20240301 14:30:05 UTC", new_york, kT},
      {"20240301 09:30:05", new_york, kT},  // no zone: the machine's
      {"20240301 14:30:05", nullptr, kT},   // no zone and no machine zone: UTC
      // Summer time in New York: UTC-4.
      {"20240701 09:30:05 America/New_York", nullptr, 1719840605000},
      {"20240301 09:30:05 Mars/Olympus", nullptr, std::nullopt},
      {"20240301", nullptr, std::nullopt},
      {"2024-03-01 09:30:05", nullptr, std::nullopt},
      {"20240301 9:30:05", nullptr, std::nullopt},
      {"20240301 09:30:x5", new_york, std::nullopt},  // seconds that do not read
      {"20240300  09:31:\3770 UTC", nullptr, std::nullopt},
      {"2024o301 09:30:05", new_york, std::nullopt},
      {"", nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tws_time_ms(c.text, c.local), c.ms) << c.text;
}

tws::CompletedOrder completed(std::int64_t perm_id, std::string account, std::string time,
                              std::string status = "Filled") {
  tws::CompletedOrder c;
  c.contract = testing_ibkr::stock(265598, "AAPL");
  c.order.action = "SELL";
  c.order.total_quantity = 20;
  c.order.order_type = "LMT";
  c.order.lmt_price = 181.5;
  c.order.tif = "GTC";
  c.order.account = std::move(account);
  c.order.perm_id = perm_id;
  c.status = std::move(status);
  c.filled_quantity = 20;
  c.completed_time = std::move(time);
  return c;
}

tws::ExecDetails execution(std::int64_t perm_id, std::string account, std::string time, double cum_qty,
                           double avg_price, std::string side = "BOT") {
  tws::ExecDetails e;
  e.perm_id = perm_id;
  e.contract = testing_ibkr::stock(272093, "MSFT");
  e.account = std::move(account);
  e.time = std::move(time);
  e.side = std::move(side);
  e.cum_qty = cum_qty;
  e.avg_price = avg_price;
  return e;
}

TEST(IbkrHistory, CompletedOrdersWithTheirFillsAndWorkingOrdersFromExecutions) {
  const std::vector<tws::CompletedOrder> done = {
      completed(11, "DU111", "20240301-14:30:05"),
      completed(12, "DU999", "20240301-14:30:05"),               // another account
      completed(13, "DU111", "20240229-14:30:05"),               // before the range
      completed(14, "DU111", "20240301-15:00:00", "Cancelled"),  // no fills
      completed(15, "DU111", "garbled"),                         // no time: cannot be placed
      completed(16, "DU999", "garbled"),                         // another account's: not reported
  };
  const std::vector<tws::ExecDetails> fills = {
      execution(11, "DU111", "20240301-14:30:01", 15, 181.4, "SLD"),
      execution(11, "DU111", "20240301-14:30:05", 20, 181.45, "SLD"),
      execution(21, "DU111", "20240301-14:40:00", 30, 415.2),  // a working order
      execution(21, "DU111", "20240301-14:41:00", 50, 415.3),
      execution(22, "DU999", "20240301-14:40:00", 5, 1.0),  // another account
      execution(23, "DU111", "20240301-14:40:00", 5, 1.0),  // a working order whose latest fill
      execution(23, "DU111", "1:50 pm", 7, 1.0),            // has a time that does not read
  };
  const std::int64_t from = kT - 3600'000, to = kT + 3600'000;
  auto history = history_orders(done, fills, "DU111", from, to, nullptr);
  const auto& orders = history.orders;
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(history.unreadable, (std::vector<UnreadableTime>{{15, "garbled"}, {23, "1:50 pm"}}));

  const Order& filled = orders[0];
  EXPECT_EQ(filled.orderId, "11");
  EXPECT_EQ(filled.orderChainId, "11");
  EXPECT_EQ(filled.account, "DU111");
  EXPECT_EQ(filled.instrument, "AAPL");
  EXPECT_EQ(filled.side, "SELL");
  EXPECT_EQ(filled.type, "LIMIT");
  EXPECT_EQ(filled.status, "FILLED");
  EXPECT_EQ(filled.tif, "GTC");
  EXPECT_EQ(filled.timeInForce, "GTC");
  EXPECT_EQ(filled.quantity, 20);
  EXPECT_EQ(filled.limitPrice, 181.5);
  EXPECT_EQ(filled.filledQuantity, 20);
  EXPECT_EQ(filled.averagePrice, 181.45);  // of the latest execution
  EXPECT_EQ(filled.transactionTime, "2024-03-01T14:30:05Z");

  EXPECT_EQ(orders[1].orderId, "14");
  EXPECT_EQ(orders[1].status, "CANCELLED");
  EXPECT_EQ(orders[1].averagePrice, std::nullopt);
  EXPECT_EQ(orders[1].transactionTime, "2024-03-01T15:00:00Z");

  const Order& working = orders[2];
  EXPECT_EQ(working.orderChainId, "21");
  EXPECT_EQ(working.instrument, "MSFT");
  EXPECT_EQ(working.side, "BUY");
  EXPECT_EQ(working.status, "WORKING");
  EXPECT_EQ(working.filledQuantity, 50);
  EXPECT_EQ(working.averagePrice, 415.3);
  EXPECT_EQ(working.type, std::nullopt);
  EXPECT_EQ(working.quantity, std::nullopt);
  EXPECT_EQ(working.transactionTime, "2024-03-01T14:41:00Z");

  // The range is inclusive at both ends.
  EXPECT_EQ(history_orders(done, {}, "DU111", kT, kT, nullptr).orders.size(), 1u);
  EXPECT_TRUE(history_orders(done, fills, "DU111", kT + 1, kT + 1, nullptr).orders.empty());
}

}  // namespace
}  // namespace orvane::ibkr
