#include "views/order_history.hpp"

#include <date/tz.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/support/demo_broker.hpp"
#include "cli/support/fake_broker.hpp"
#include "entry/platform.hpp"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using testing::FakeBroker;
using ::testing::HasSubstr;
using testing::RecordingOutput;

Order timed(std::optional<std::string> transaction, std::optional<std::string> issue, std::string id) {
  Order o;
  o.transactionTime = std::move(transaction);
  o.issueTime = std::move(issue);
  o.orderId = std::move(id);
  return o;
}

std::vector<std::string> ids(const std::vector<const Order*>& orders) {
  std::vector<std::string> out;
  for (const Order* o : orders) out.push_back(*o->orderId);
  return out;
}

TEST(HistorySort, ByTimeKeyBytewiseAndStable) {
  std::vector<Order> orders = {
      timed("2024-03-01T10:00:00Z", std::nullopt, "a"),
      timed(std::nullopt, std::nullopt, "none"),
      timed("2024-03-01T09:00:00Z", "2024-03-01T11:00:00Z", "transaction-wins"),
      timed(std::nullopt, "2024-03-01T09:30:00Z", "issue"),
      timed("2024-03-01T10:00:00Z", std::nullopt, "a-again"),
      timed("2024-03-01T10", std::nullopt, "prefix"),
      timed("\xc3\xa9", std::nullopt, "utf8"),  // bytes above ASCII sort last
      timed("Z", std::nullopt, "upper"),
      timed(std::nullopt, std::nullopt, "none-again"),
  };
  EXPECT_THAT(ids(sort_by_time(orders)), ElementsAre("none", "none-again", "transaction-wins", "issue", "prefix", "a",
                                                     "a-again", "upper", "utf8"));
}

TEST(HistoryFilter, TimeKeysInIsoFormWithTheirZone) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> millis;
  };
  const Case cases[] = {
      {"2024-03-01T14:30:05Z", 1709303405000},
      {"2024-03-01T14:30:05.123Z", 1709303405123},
      {"2024-03-01T14:30:05.1Z", 1709303405100},
      {"2024-03-01T14:30:05.123456789Z", 1709303405123},
      {"2024-03-01 09:30:05-05:00", 1709303405000},
      {"2024-03-01T15:30:05+0100", 1709303405000},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2024-03-01", std::nullopt},             // a date alone
      {"2024-03-01T14:30:05", std::nullopt},    // no zone
      {"2024-03-01T14:30:05.Z", std::nullopt},  // a point without digits
      {"2024-03-01T14:30:05Zx", std::nullopt},  // trailing text
      {"2023-02-29T00:00:00Z", std::nullopt},   // no such day
      {"2024-03-01T24:00:00Z", std::nullopt},
      {"2024-03-01T14:30:05+01", std::nullopt},  // a short offset
      {"2024/03/01T14:30:05Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(time_key_millis(c.text), c.millis) << c.text;
}

// The range is 2024-03-01 05:00:00.000 to 2024-03-02 04:59:59.999 UTC (one day in New York).
TEST(HistoryFilter, KeepsTheRangeAndTheAccountAskedFor) {
  const HistoryFilter filter{1709269200000, 1709355599999, "A1"};
  std::vector<Order> orders = {
      timed("2024-03-01T05:00:00Z", std::nullopt, "first-millisecond"),
      timed("2024-03-01T04:59:59.999Z", std::nullopt, "before"),
      timed(std::nullopt, "2024-03-02T04:59:59.999Z", "last-millisecond"),
      timed("2024-03-02T05:00:00Z", "2024-03-01T12:00:00Z", "after"),  // the transaction time decides
      timed("2024-05-31T13:31:00Z", std::nullopt, "working-order"),
      timed(std::nullopt, std::nullopt, "no-time"),
      timed("yesterday", std::nullopt, "unreadable"),
  };
  EXPECT_EQ(keep_in_history(orders, "A1", filter), 3u);
  std::vector<std::string> kept;
  for (const Order& o : orders) kept.push_back(*o.orderId);
  EXPECT_THAT(kept, ElementsAre("first-millisecond", "last-millisecond", "no-time", "unreadable"));

  std::vector<Order> other = {timed("2024-03-01T12:00:00Z", std::nullopt, "1"), timed("x", std::nullopt, "2")};
  EXPECT_EQ(keep_in_history(other, "A2", filter), 2u);
  EXPECT_TRUE(other.empty());
  std::vector<Order> unnamed = {timed("2024-03-01T12:00:00Z", std::nullopt, "1")};
  EXPECT_EQ(keep_in_history(unnamed, "", filter), 0u);
  std::vector<Order> any = {timed("2024-03-01T12:00:00Z", std::nullopt, "1")};
  EXPECT_EQ(keep_in_history(any, "A2", HistoryFilter{filter.from_ms, filter.to_ms, ""}), 0u);
}

// Three orders covering present, absent and over-long values.
std::vector<Order> sample_orders() {
  Order full;
  full.transactionTime = "2024-03-01T14:30:05.123Z";
  full.instrument = "AAPL";
  full.side = "BUY";
  full.type = "LIMIT";
  full.quantity = 100;
  full.limitPrice = 185.5;
  full.status = "WORKING";
  full.tif = "DAY";
  full.timeInForce = "GTC";
  full.orderChainId = "777";
  Order bare;
  Order filled;
  filled.issueTime = "2024-03-01";
  filled.instrument = "TSLA";
  filled.side = "SELL";
  filled.type = "MARKET";
  filled.quantity = -5;
  filled.averagePrice = 201.1;
  filled.filledQuantity = 5;
  filled.status = "FILLED";
  filled.timeInForce = "GTC";
  return {full, bare, filled};
}

TEST(HistoryOutput, Table) {
  EXPECT_EQ(render_order_history(sample_orders(), "table"),
            "Time                 Symbol     Side     Type      Qty      Limit       Fill   Filled     Status\n"
            "------------------------------------------------------------------------------------------------\n"
            "--                   ?             ?        ?      0.0         --         --       --          ?\n"
            "2024-03-01           TSLA       SELL   MARKET     -5.0         --     201.10      5.0     FILLED\n"
            "2024-03-01T14:30:05  AAPL        BUY    LIMIT    100.0     185.50         --       --    WORKING\n");
  // Anything but "json" and "csv" is the table.
  EXPECT_EQ(render_order_history(sample_orders(), "JSON"), render_order_history(sample_orders(), "table"));
  EXPECT_EQ(render_order_history(sample_orders(), ""), render_order_history(sample_orders(), "table"));
}

TEST(HistoryOutput, Csv) {
  EXPECT_EQ(render_order_history(sample_orders(), "csv"),
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
            ",,,,,,,,,,\n"
            "2024-03-01,TSLA,SELL,MARKET,FILLED,-5.0,,201.1000,5.0,GTC,\n"
            "2024-03-01T14:30:05.123Z,AAPL,BUY,LIMIT,WORKING,100.0,185.5000,,,DAY,777\n");
}

TEST(HistoryOutput, CsvQuotesFieldsThatWouldBreakTheLine) {
  Order o;
  o.transactionTime = "2024-03-01T10:00:00Z";
  o.instrument = "BRK,B";
  o.side = "say \"hi\"";
  o.type = "a\nb";
  o.status = "c\rd";
  o.orderChainId = "plain";
  EXPECT_EQ(render_order_history({o}, "csv"),
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
            "2024-03-01T10:00:00Z,\"BRK,B\",\"say \"\"hi\"\"\",\"a\nb\",\"c\rd\",,,,,,plain\n");
}

TEST(HistoryOutput, JsonIsThePrettyOrderArrayInSortedOrder) {
  std::vector<Order> orders = sample_orders();
  std::vector<Order> sorted = {orders[1], orders[2], orders[0]};
  const std::string json = render_order_history(orders, "json");
  EXPECT_EQ(json, orders_json_pretty(sorted) + "\n");
  EXPECT_THAT(json, ::testing::StartsWith("[\n  {\n    \"account\": null,\n"));
  EXPECT_EQ(render_history_json({}), "[]\n");
}

class HistoryHandler : public ::testing::Test {
 protected:
  HistoryHandler() {
    ctx.timings.order_history_wait = 100ms;
    ctx.timings.probe_history_wait = 100ms;
    // 2024-03-01 15:00:00 UTC, 10:00 in New York.
    ctx.now = [] { return std::chrono::system_clock::time_point(1709305200000ms); };
    prepare_time_zones();
    ctx.local_zone = date::locate_zone("America/New_York");
  }

  static StateEvent orders_event(std::string account, std::vector<Order> orders) {
    return event::Orders{std::move(account), std::move(orders)};
  }

  int history(command::OrderHistory args) {
    BrokerConnection connection = FakeBroker::connect(broker, state);
    return run_order_history(args, connection, ctx);
  }
  int probe() {
    BrokerConnection connection = FakeBroker::connect(broker, state);
    return run_probe_history(connection, ctx);
  }

  std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
  BrokerState state;
  RecordingOutput output;
  HandlerContext ctx{output};
};

TEST_F(HistoryHandler, CollectsAllOrdersEventsSortsAndPrints) {
  std::vector<Order> orders = sample_orders();
  broker->before_request = {orders_event("OLD", {timed("2000", std::nullopt, "stale")})};
  broker->after_request = {orders_event("A1", {orders[0]}), event::Idle{},
                           orders_event("OTHER", {orders[1], orders[2]})};
  command::OrderHistory args;
  args.from = "2024-03-01";
  args.to = "2024-03-01";
  args.output = "csv";
  EXPECT_EQ(history(args), 0);
  EXPECT_THAT(broker->calls(), ElementsAre("start_events", "request_order_history 1709269200000 1709355599999"));
  EXPECT_EQ(output.err_text,
            "Requesting order history: 2024-03-01 05:00:00 UTC to 2024-03-02 04:59:59.999 UTC (ET)\n"
            "3 orders found.\n");
  EXPECT_EQ(output.out_text, render_order_history(orders, "csv"));
}

// The live updates that arrive beside the answer: other dates and another account are left
// out and counted; the current account is the one asked for when --account is not given.
TEST_F(HistoryHandler, LeavesOutOrdersOutsideTheRangeOrAccount) {
  state.current_account = Account{.id = "A1"};
  broker->after_request = {
      orders_event("A1", {timed("2024-03-01T14:00:00Z", std::nullopt, "in"),
                          timed("2024-05-31T13:31:00Z", std::nullopt, "working")}),
      orders_event("A2", {timed("2024-03-01T14:10:00Z", std::nullopt, "other-account")}),
      orders_event("A1", {timed("2024-02-29T14:00:00Z", std::nullopt, "day-before")}),
  };
  broker->disconnect_after_request = true;
  command::OrderHistory args;
  args.output = "csv";
  EXPECT_EQ(history(args), 0);
  EXPECT_THAT(output.err_text, ::testing::EndsWith("(ET)\n3 orders outside the range or account left out\n"
                                                   "1 orders found.\n"));
  EXPECT_EQ(output.out_text,
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
            "2024-03-01T14:00:00Z,,,,,,,,,,\n");

  // Nothing left: the history is empty.
  broker = std::make_shared<FakeBroker>();
  output = RecordingOutput{};
  broker->after_request = {orders_event("A2", {timed("2024-03-01T14:10:00Z", std::nullopt, "other-account")})};
  broker->disconnect_after_request = true;
  args.output = "table";
  EXPECT_EQ(history(args), 0);
  EXPECT_THAT(output.err_text, ::testing::EndsWith("(ET)\n1 orders outside the range or account left out\n"
                                                   "No orders found for the specified date range.\n"));
  EXPECT_EQ(output.out_text, "");
}

TEST_F(HistoryHandler, DefaultRangeIsTodayEtUntilNow) {
  broker->after_request = {orders_event("", {timed("t", std::nullopt, "1")})};
  broker->disconnect_after_request = true;  // ends the collection at once, silently
  EXPECT_EQ(history({}), 0);
  EXPECT_THAT(broker->calls(), ElementsAre("start_events", "request_order_history 1709269200000 1709305200000"));
  EXPECT_EQ(output.err_text,
            "Requesting order history: 2024-03-01 05:00:00 UTC to 2024-03-01 15:00:00 UTC (ET)\n"
            "1 orders found.\n");
  EXPECT_THAT(output.out_text, ::testing::StartsWith("Time "));
}

TEST_F(HistoryHandler, SwitchesAccountFirst) {
  broker->after_request = {orders_event("", {timed("t", std::nullopt, "1")})};
  command::OrderHistory args;
  args.account = "A1";
  args.from = "2024-03-01";
  args.output = "json";
  EXPECT_EQ(history(args), 0);
  EXPECT_THAT(broker->calls(),
              ElementsAre("switch_account A1", "start_events", "request_order_history 1709269200000 1709305200000"));
  EXPECT_THAT(output.err_text, ::testing::StartsWith("Switched to account A1\nRequesting order history: "));
  EXPECT_THAT(output.out_text, ::testing::StartsWith("[\n  {\n"));
}

// The account that was current before --account is selected again: after the history is
// printed, after a failure past the switch, and not at all when nothing was changed.
TEST_F(HistoryHandler, SwitchesBackToTheAccountThatWasCurrent) {
  struct Case {
    std::string name;
    std::function<void(FakeBroker&, command::OrderHistory&)> setup;
    int status;
    std::string err_end;
    std::vector<std::string> calls;
    std::string out_start;
  };
  const std::string requested = "request_order_history 1709269200000 1709305200000";
  const std::vector<Case> cases = {
      {"history printed",
       [](FakeBroker&, command::OrderHistory&) {},
       0,
       "1 orders found.\nSwitched back to account D1001\n",
       {"switch_account D2002", "start_events", requested, "switch_account D1001"},
       "time,"},
      {"request refused",
       [](FakeBroker& b, command::OrderHistory&) { b.history_result = fail(CoreError::http("refused")); },
       1,
       "Request failed: HTTP error: refused\nSwitched back to account D1001\n",
       {"switch_account D2002", "start_events", requested, "switch_account D1001"},
       ""},
      {"stream not started",
       [](FakeBroker& b, command::OrderHistory&) { b.start_error = CoreError::websocket("closed"); },
       1,
       "Failed to start WS stream: WebSocket error: closed\nSwitched back to account D1001\n",
       {"switch_account D2002", "start_events", "switch_account D1001"},
       ""},
      {"switch back refused",
       [](FakeBroker& b, command::OrderHistory&) { b.switch_results["D1001"] = fail(CoreError::http("timed out")); },
       1,
       "1 orders found.\nFailed to switch back to account D1001: HTTP error: timed out\n",
       {"switch_account D2002", "start_events", requested, "switch_account D1001"},
       "time,"},
      {"the current account asked for",
       [](FakeBroker&, command::OrderHistory& a) { a.account = "D1001"; },
       0,
       "1 orders found.\n",
       {"switch_account D1001", "start_events", requested},
       "time,"},
      {"switch refused",
       [](FakeBroker& b, command::OrderHistory&) { b.switch_result = fail(CoreError::http("no")); },
       1,
       "Failed to switch to account D2002: HTTP error: no\n",
       {"switch_account D2002"},
       ""},
  };
  for (const Case& c : cases) {
    broker = std::make_shared<FakeBroker>();
    output = RecordingOutput{};
    state.accounts = {Account{.id = "D1001", .paperMoney = true}, Account{.id = "D2002", .paperMoney = true}};
    state.current_account = state.accounts[0];
    broker->after_request = {orders_event("", {timed("2024-03-01T14:00:00Z", std::nullopt, "1")})};
    command::OrderHistory args;
    args.account = "D2002";
    args.output = "csv";
    c.setup(*broker, args);
    EXPECT_EQ(history(args), c.status) << c.name;
    EXPECT_THAT(output.err_text, ::testing::EndsWith(c.err_end)) << c.name;
    EXPECT_EQ(broker->calls(), c.calls) << c.name;
    EXPECT_THAT(output.out_text, ::testing::StartsWith(c.out_start)) << c.name;
  }
}

TEST_F(HistoryHandler, AccountIsCheckedBeforeTheSwitch) {
  auto account = [](std::string id, std::optional<bool> paper) {
    Account a;
    a.id = std::move(id);
    a.paperMoney = paper;
    return a;
  };
  struct Case {
    std::string account;
    bool allow_live;
    std::string err_start;  // empty: the switch goes ahead
  };
  const std::vector<Case> cases = {
      {"D9999", false,
       "Failed to switch to account D9999: config error: Account D9999 is not available; available accounts: D1001, "
       "L2002, U3003\n"},
      {"L2002", false,
       "Failed to switch to account L2002: live account guard: account L2002 is not a paper account "
       "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.\n"},
      {"U3003", false,
       "Failed to switch to account U3003: live account guard: account U3003 is not a paper account "
       "(paperMoney=None). Set allow_live = true to trade on live accounts.\n"},
      {"L2002", true, ""},
      {"D1001", false, ""},
  };
  for (const Case& c : cases) {
    broker = std::make_shared<FakeBroker>();
    output = RecordingOutput{};
    state.accounts = {account("D1001", true), account("L2002", false), account("U3003", std::nullopt)};
    ctx.allow_live = c.allow_live;
    command::OrderHistory args;
    args.account = c.account;
    if (c.err_start.empty()) {
      broker->disconnect_after_request = true;
      EXPECT_EQ(history(args), 0) << c.account;
      EXPECT_THAT(broker->calls(), ElementsAre("switch_account " + c.account, "start_events",
                                               "request_order_history 1709269200000 1709305200000"));
    } else {
      EXPECT_EQ(history(args), 1) << c.account;
      EXPECT_EQ(output.err_text, c.err_start);
      EXPECT_TRUE(broker->calls().empty()) << c.account;
    }
  }
  // Without a list from the broker there is nothing to check against: the switch decides.
  state.accounts.clear();
  broker = std::make_shared<FakeBroker>();
  broker->disconnect_after_request = true;
  command::OrderHistory args;
  args.account = "ANY";
  EXPECT_EQ(history(args), 0);
  EXPECT_EQ(broker->calls().front(), "switch_account ANY");
}

// An empty history is still a document for the forms scripts read; the table shows nothing.
TEST_F(HistoryHandler, NothingArrives) {
  const std::pair<std::string, std::string> cases[] = {
      {"table", ""},
      {"json", "[]\n"},
      {"csv", "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"},
  };
  for (const auto& [format, out] : cases) {
    broker = std::make_shared<FakeBroker>();
    output = RecordingOutput{};
    command::OrderHistory args;
    args.output = format;
    EXPECT_EQ(history(args), 0) << format;
    EXPECT_EQ(output.out_text, out) << format;
    EXPECT_THAT(output.err_text, ::testing::EndsWith("(ET)\nNo orders found for the specified date range.\n"))
        << format;
  }
}

// A format name the program does not know (the names are exact, lower case) prints the table
// and says so first.
TEST_F(HistoryHandler, UnknownFormatPrintsTheTableWithAWarning) {
  for (const std::string format : {"xml", "JSON", "Csv", ""}) {
    broker = std::make_shared<FakeBroker>();
    output = RecordingOutput{};
    broker->after_request = {orders_event("", {timed("2024-03-01T14:00:00Z", std::nullopt, "1")})};
    command::OrderHistory args;
    args.output = format;
    EXPECT_EQ(history(args), 0) << format;
    EXPECT_THAT(output.err_text, ::testing::StartsWith(
                                     "Unknown output format '" + format +
                                     "' (expected table, csv or json); printing the table\nRequesting order history: "))
        << format;
    EXPECT_THAT(output.out_text, ::testing::StartsWith("Time                 Symbol")) << format;
  }
  output = RecordingOutput{};
  broker = std::make_shared<FakeBroker>();
  command::OrderHistory table;
  EXPECT_EQ(history(table), 0);
  EXPECT_THAT(output.err_text, ::testing::StartsWith("Requesting order history: "));
}

TEST_F(HistoryHandler, Failures) {
  struct Case {
    std::string name;
    std::function<void(FakeBroker&, command::OrderHistory&)> setup;
    std::string err;
    std::vector<std::string> calls;
  };
  const std::string requesting = "Requesting order history: 2024-03-01 05:00:00 UTC to 2024-03-01 15:00:00 UTC (ET)\n";
  const std::vector<Case> cases = {
      {"switch refused",
       [](FakeBroker& b, command::OrderHistory& a) {
         a.account = "A9";
         a.from = "bad";  // the switch comes first
         b.switch_result = fail(CoreError::http("no such account"));
       },
       "Failed to switch to account A9: HTTP error: no such account\n",
       {"switch_account A9"}},
      {"bad from and to",
       [](FakeBroker&, command::OrderHistory& a) {
         a.from = "2024-13-01";
         a.to = "2024-13-01";
       },
       "Invalid date '2024-13-01': input is out of range (expected YYYY-MM-DD)\n",
       {}},
      {"bad to",
       [](FakeBroker&, command::OrderHistory& a) { a.to = "03/01/2024"; },
       "Invalid date '03/01/2024': input contains invalid characters\n",
       {}},
      {"stream not started",
       [](FakeBroker& b, command::OrderHistory&) { b.start_error = CoreError::websocket("closed"); },
       requesting + "Failed to start WS stream: WebSocket error: closed\n",
       {"start_events"}},
      {"request refused",
       [](FakeBroker& b, command::OrderHistory&) { b.history_result = fail(CoreError::http("HTTP 500 from x: y")); },
       requesting + "Request failed: HTTP error: HTTP 500 from x: y\n",
       {"start_events", "request_order_history 1709269200000 1709305200000"}},
  };
  for (const Case& c : cases) {
    broker = std::make_shared<FakeBroker>();
    output = RecordingOutput{};
    command::OrderHistory args;
    c.setup(*broker, args);
    EXPECT_EQ(history(args), 1) << c.name;
    EXPECT_EQ(output.err_text, c.err) << c.name;
    EXPECT_EQ(output.out_text, "") << c.name;
    EXPECT_EQ(broker->calls(), c.calls) << c.name;
  }
}

TEST_F(HistoryHandler, ProbeShowsRawEventsAsTheyCome) {
  Order known;
  known.instrument = "AAPL";
  known.status = "WORKING";
  known.orderChainId = "55";
  state.orders = {known, Order{}};
  Order first;
  first.orderId = "1";
  Order second;
  second.orderId = "2";
  broker->before_request = {orders_event("A1", {first, first, first}), event::Idle{}};
  broker->after_request = {orders_event("A1", {first}), event::Idle{}, event::ShortLocateDestinations{{"LOC"}},
                           orders_event("", {first, second})};
  broker->disconnect_after_request = true;
  EXPECT_EQ(probe(), 0);
  EXPECT_THAT(broker->calls(), ElementsAre("start_events", "request_order_history 1709269200000 1709305200000"));
  EXPECT_EQ(output.err_text,
            "Orders from WS handshake: 2\n"
            "  [handshake] AAPL WORKING chain=55\n"
            "  [handshake] ? ? chain=?\n"
            "[pre-POST ws] got 3 orders\n"
            "POST /api/orders/historyToOrders from=1709269200000 to=1709305200000 "
            "(2024-03-01 00:00:00 EST -> 2024-03-01 10:00:00.000 -05:00)\n"
            "POST sent, listening for WS response...\n"
            "[ws] other event: Discriminant(7)\n"
            "[ws] disconnected\n");
  EXPECT_EQ(output.out_text, "=== ORDERS event: account=A1 count=1 ===\n" + order_json(first, 2) +
                                 "\n=== ORDERS event: account= count=2 ===\n" + order_json(first, 2) + "\n" +
                                 order_json(second, 2) + "\nTotal orders received: 3\n");
}

TEST_F(HistoryHandler, ProbeWithoutAnswer) {
  EXPECT_EQ(probe(), 0);
  EXPECT_EQ(output.out_text, "No ORDERS events received within 10s after POST.\n");
  EXPECT_THAT(output.err_text, ::testing::EndsWith("POST sent, listening for WS response...\n"));
}

TEST_F(HistoryHandler, ProbeFailures) {
  broker->start_error = CoreError::websocket("gone");
  EXPECT_EQ(probe(), 1);
  EXPECT_EQ(output.err_text, "Orders from WS handshake: 0\nFailed to start WS stream: WebSocket error: gone\n");

  broker = std::make_shared<FakeBroker>();
  output = RecordingOutput{};
  broker->history_result = fail(CoreError::http("refused"));
  EXPECT_EQ(probe(), 1);
  EXPECT_THAT(output.err_text, ::testing::EndsWith("-05:00)\nPOST failed: HTTP error: refused\n"));
  EXPECT_EQ(output.out_text, "");
}

// The order history of the demo account, as the simulated platform answers the request,
// the command line run in-process; the history's wait is short, as nothing comes after the
// platform's answer.
class DemoHistory : public testing::DemoSession {
 protected:
  testing::CommandRun history(const std::vector<std::string>& args) {
    Timings timings;
    timings.order_history_wait = 300ms;
    return run(args, timings);
  }
};

// A script always gets a document: [] for an empty history. A format the program does not
// know prints the table, and says so.
TEST_F(DemoHistory, EmptyHistoryIsADocumentAndUnknownFormatsAreNamed) {
  testing::CommandRun empty = history({"order-history", "-o", "json", "--from", "2020-01-06", "--to", "2020-01-10"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "[]\n");
  EXPECT_THAT(empty.err, EndsWith(" (ET)\nNo orders found for the specified date range.\n"));

  testing::CommandRun xml = history({"order-history", "--output", "XML", "--from", "2024-05-30", "--to", "2024-05-30"});
  EXPECT_EQ(xml.status, 0) << xml.err;
  EXPECT_THAT(xml.err, HasSubstr("\nUnknown output format 'XML' (expected table, csv or json); printing the table\n"
                                 "Requesting order history: "));
  EXPECT_EQ(xml.out,
            "Time                 Symbol     Side     Type      Qty      Limit       Fill   Filled     Status\n"
            "------------------------------------------------------------------------------------------------\n"
            "2024-05-30T13:30:00  AAPL        BUY   MARKET    150.0         --     182.75    150.0  COMPLETED\n");
}

}  // namespace
}  // namespace orvane::cli
