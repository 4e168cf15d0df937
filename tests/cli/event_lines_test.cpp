// The lines of `events`: what each change of the account means as JSON lines, the snapshot,
// the selection by --types and --quotes, and the writer's count.

#include "views/event_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli/support/fake_broker.hpp"
#include "views/event_stream.hpp"

namespace orvane::cli {
namespace {

using ::testing::ElementsAre;
using testing::RecordingOutput;

Position position(const char* uid, const char* symbol, double quantity) {
  Position p;
  p.uid = uid;
  p.accountId = "A1";
  p.symbol = symbol;
  p.quantity = quantity;
  return p;
}

Order order(const char* id, const char* status, double filled) {
  Order o;
  o.account = "A1";
  o.orderId = id;
  o.orderChainId = id;
  o.instrument = "AAPL";
  o.side = "BUY";
  o.status = status;
  o.quantity = 10;
  o.filledQuantity = filled;
  o.averagePrice = filled > 0 ? std::optional<double>(189.11) : std::nullopt;
  return o;
}

BrokerState state_with(std::vector<Position> positions, std::vector<Order> orders) {
  BrokerState s;
  s.current_account = Account{.id = "A1"};
  s.positions = std::move(positions);
  s.orders = std::move(orders);
  return s;
}

std::vector<std::string> types_of(const std::vector<EventLine>& lines) {
  std::vector<std::string> types;
  for (const EventLine& l : lines) types.push_back(l.type);
  return types;
}

TEST(EventLines, ChangedAndGoneRecordsOnlyWithTheirFills) {
  const BrokerState before = state_with({position("p1", "AAPL", 10), position("p2", "MSFT", 5)},
                                        {order("7", "WORKING", 0), order("8", "WORKING", 0)});
  // AAPL changes, MSFT is gone, TSLA is new.
  auto positions =
      event_lines(before, event::Positions{"A1", {position("p1", "AAPL", 20), position("p3", "TSLA", -3)}});
  ASSERT_THAT(types_of(positions), ElementsAre("position", "position", "position"));
  EXPECT_THAT(positions[0].data, ::testing::StartsWith(R"({"uid":"p1","accountId":"A1","symbol":"AAPL",)"));
  EXPECT_THAT(positions[0].data, ::testing::HasSubstr(R"("quantity":20.0)"));
  EXPECT_THAT(positions[1].data, ::testing::HasSubstr(R"("symbol":"TSLA")"));
  EXPECT_THAT(positions[2].data, ::testing::HasSubstr(R"("symbol":"MSFT","positionKey":null,"quantity":0.0)"));
  EXPECT_EQ(positions[2].account, "A1");
  EXPECT_EQ(positions[2].symbol, "MSFT");

  // Order 7 fills 4 of 10, order 8 is told again unchanged: one order line and its fill.
  auto orders = event_lines(before, event::Orders{"A1", {order("7", "WORKING", 4), order("8", "WORKING", 0)}});
  ASSERT_THAT(types_of(orders), ElementsAre("order", "fill"));
  EXPECT_EQ(
      orders[1].data,
      R"({"orderId":"7","symbol":"AAPL","side":"BUY","quantity":4,"price":189.11,"filledQuantity":4,"status":"WORKING"})");
  // An order that ends comes once more, with its final status.
  auto cancelled = event_lines(before, event::Orders{"A1", {order("8", "CANCELED", 0)}});
  ASSERT_THAT(types_of(cancelled), ElementsAre("order"));
  EXPECT_THAT(cancelled[0].data, ::testing::HasSubstr(R"("status":"CANCELED")"));

  // The same metrics again say nothing.
  BrokerState with_metrics = before;
  with_metrics.metrics = AccountMetrics{};
  with_metrics.metrics->equity = 100;
  AccountMetrics same = *with_metrics.metrics;
  EXPECT_TRUE(event_lines(with_metrics, event::AccountMetrics{same, "A1"}).empty());
  same.equity = 101;
  EXPECT_THAT(types_of(event_lines(with_metrics, event::AccountMetrics{same, "A1"})), ElementsAre("account"));
  EXPECT_THAT(types_of(event_lines(before, event::OrderRejection{{"7", "AAPL", "No funds"}})),
              ElementsAre("rejection"));
  EXPECT_EQ(event_lines(before, event::OrderRejection{{"7", "AAPL", "No funds"}})[0].data,
            R"({"code":"7","symbol":"AAPL","reason":"No funds"})");
  EXPECT_TRUE(event_lines(before, event::Idle{}).empty());
}

// The platform pushes some positions with an instrument id and no symbol; the state names them
// from its instruments. Told again unchanged, such a position is no change, and a changed one
// comes with its symbol.
TEST(EventLines, PositionsNamedByTheirInstrument) {
  Position held = position("p2", "MSFT", 40);
  held.positionKey = PositionKey{.instrumentId = "10002", .positionCode = "PC-MSFT-1"};
  BrokerState before = state_with({position("p1", "AAPL", 10), held}, {});
  Instrument msft;
  msft.id = "10002";
  msft.symbol = "MSFT";
  before.instruments = {msft};
  Position pushed = held;
  pushed.symbol.reset();

  EXPECT_TRUE(event_lines(before, event::Positions{"A1", {position("p1", "AAPL", 10), pushed}}).empty());
  pushed.quantity = 60;
  auto changed = event_lines(before, event::Positions{"A1", {position("p1", "AAPL", 10), pushed}});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].symbol, "MSFT");
  EXPECT_THAT(changed[0].data, ::testing::StartsWith(R"({"uid":"p2","accountId":"A1","symbol":"MSFT",)"));
  EXPECT_THAT(changed[0].data, ::testing::HasSubstr(R"("quantity":60.0)"));
}

// After a gap (a new login), the lines that take a stream from the picture it had to the one
// the login reads: what changed, a position that is gone with quantity 0, and a working order
// that is gone once more as last known, marked final, so that no reader keeps it as working.
TEST(EventLines, ChangeLinesAfterAGap) {
  BrokerState before = state_with({position("p1", "AAPL", 10), position("p2", "MSFT", 5)},
                                  {order("7", "WORKING", 0), order("8", "WORKING", 0), order("9", "FILLED", 10)});
  before.metrics = AccountMetrics{};
  before.metrics->equity = 100;
  BrokerState after = state_with({position("p1", "AAPL", 10)}, {order("7", "WORKING", 4)});
  after.metrics = AccountMetrics{};
  after.metrics->equity = 101;

  const std::vector<EventLine> lines = change_lines(before, after);
  ASSERT_THAT(types_of(lines), ElementsAre("account", "position", "order", "fill", "order"));
  EXPECT_THAT(lines[0].data, ::testing::HasSubstr(R"("equity":101)"));
  EXPECT_THAT(lines[1].data, ::testing::HasSubstr(R"("symbol":"MSFT","positionKey":null,"quantity":0.0)"));
  EXPECT_THAT(lines[2].data, ::testing::HasSubstr(R"("orderId":"7")"));
  EXPECT_EQ(
      lines[3].data,
      R"({"orderId":"7","symbol":"AAPL","side":"BUY","quantity":4,"price":189.11,"filledQuantity":4,"status":"WORKING"})");
  EXPECT_THAT(lines[4].data, ::testing::HasSubstr(R"("orderId":"8")"));
  EXPECT_THAT(lines[4].data, ::testing::HasSubstr(R"("status":"WORKING")"));
  EXPECT_THAT(lines[4].data, ::testing::HasSubstr(R"("finalStatus":true)"));
  EXPECT_EQ(lines[4].account, "A1");
  EXPECT_EQ(lines[4].symbol, "AAPL");

  EXPECT_TRUE(change_lines(after, after).empty()) << "nothing changed, nothing said";
}

TEST(EventLines, SnapshotSelectionAndTheLineAsWritten) {
  const BrokerState state = state_with({position("p1", "AAPL", 10)}, {order("7", "WORKING", 0)});
  EXPECT_THAT(types_of(snapshot_lines(state)), ElementsAre("position", "order", "snapshot_end"));

  EventSelection orders{{"orders"}, {}};
  EXPECT_TRUE(orders.wants({"order", "A1", "{}"}));
  EXPECT_FALSE(orders.wants({"position", "A1", "{}"}));
  EXPECT_TRUE(orders.wants({"snapshot_end", "A1", "{}"}));
  EventSelection quotes{{}, {"AAPL"}};
  EXPECT_TRUE(quotes.wants({"quote", "", "{}", "AAPL"}));
  EXPECT_FALSE(quotes.wants({"quote", "", "{}", "MSFT"}));
  for (const char* word : {"order", "orders", "fills", "heartbeat", "account"})
    EXPECT_TRUE(event_category(word)) << word;
  EXPECT_FALSE(event_category("trades"));

  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709303405123));
  EXPECT_EQ(event_line_text(3, at, {"order", "A1", R"({"orderId":"7"})"}),
            "{\"v\":1,\"seq\":3,\"ts\":\"2024-03-01T14:30:05.123Z\",\"type\":\"order\",\"account\":\"A1\","
            "\"data\":{\"orderId\":\"7\"}}\n");
  EXPECT_EQ(event_line_text(4, at, heartbeat_line()),
            "{\"v\":1,\"seq\":4,\"ts\":\"2024-03-01T14:30:05.123Z\",\"type\":\"heartbeat\",\"account\":null,"
            "\"data\":{}}\n");
}

TEST(EventStream, UsageMistakesAndTheCount) {
  command::Events args;
  args.types = "orders, positions";
  EXPECT_EQ(events_usage_mistake(args), std::nullopt);
  args.types = "orders,trades";
  EXPECT_EQ(events_usage_mistake(args),
            "--types: 'trades' is none of account, positions, orders, fills, quotes, "
            "locates, rejections, connection, heartbeat");
  args.types.clear();
  args.count = "0";
  EXPECT_EQ(events_usage_mistake(args), "--count: '0' is not a positive whole number");
  args.quotes = "aapl,msft, AAPL";
  EXPECT_EQ(events_quote_symbols(args), (std::vector<std::string>{"AAPL", "MSFT"}));

  args.count = "2";
  args.types = "orders";
  RecordingOutput output;
  EventWriter writer(args, output, [] { return std::chrono::system_clock::time_point(); });
  EXPECT_TRUE(writer.write({{"position", "A1", "{}"}, {"order", "A1", "{}"}}));
  EXPECT_FALSE(writer.write({{"order", "A1", "{}"}, {"order", "A1", "{}"}}));
  EXPECT_EQ(std::count(output.out_text.begin(), output.out_text.end(), '\n'), 2);
  EXPECT_THAT(output.out_text, ::testing::Not(::testing::HasSubstr("position")));
}

TEST(EventWriter, AccountQuotesAsksOnceForEachSymbolOfThePositionsAndOrdersAndWritesItsQuotes) {
  command::Events args;
  args.account_quotes = true;
  RecordingOutput output;
  std::vector<std::string> asked;
  EventWriter writer(
      args, output, [] { return std::chrono::system_clock::time_point(); },
      [&](const std::vector<std::string>& symbols) { asked.insert(asked.end(), symbols.begin(), symbols.end()); });
  EXPECT_TRUE(writer.write({{"quote", "", "{\"q\":1}", "AAPL"},
                            {"position", "A1", "{}", "aapl"},
                            {"position", "A1", "{}", "AAPL"},
                            {"order", "A1", "{}", "TSLA"},
                            {"quote", "", "{\"q\":2}", "AAPL"},
                            {"quote", "", "{\"q\":3}", "MSFT"}}));
  EXPECT_EQ(asked, (std::vector<std::string>{"AAPL", "TSLA"}));
  EXPECT_THAT(output.out_text, ::testing::Not(::testing::HasSubstr("\"q\":1")));
  EXPECT_THAT(output.out_text, ::testing::HasSubstr("\"q\":2"));
  EXPECT_THAT(output.out_text, ::testing::Not(::testing::HasSubstr("\"q\":3")));
}

// The heartbeat comes when the heartbeat time passes without a line written, however often
// events come meanwhile that write nothing (DXtrade's idle ticks, lines --types leaves out).
TEST(EventStream, HeartbeatWhileEventsComeThatWriteNothing) {
  auto broker = std::make_shared<testing::FakeBroker>();
  auto [sender, receiver] = Channel<StateEvent>::create();
  BrokerConnection connection = testing::FakeBroker::connect(broker);
  connection.start_events = EventStarter([receiver = std::move(receiver)]() mutable -> Result<EventStream> {
    return EventStream(std::move(receiver), std::thread());
  });
  std::thread platform([sender = std::move(sender)]() mutable {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < end) {
      sender.send(event::Idle{});
      sender.send(event::Positions{"A1", {position("p1", "AAPL", 10)}});  // left out by --types
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  command::Events args;
  args.types = "heartbeat,connection";
  RecordingOutput output;
  HandlerContext ctx{output};
  ctx.timings.events_heartbeat = std::chrono::milliseconds(50);
  const int status = run_events(args, connection, ctx);
  platform.join();
  EXPECT_EQ(status, 1) << "the connection ended";
  // About eight in the 400 ms; without them none at all.
  std::size_t heartbeats = 0;
  for (std::size_t at = 0;
       (at = output.out_text.find(R"("type":"heartbeat","account":null,"data":{}})", at)) != std::string::npos; ++at)
    ++heartbeats;
  EXPECT_GE(heartbeats, 3u) << output.out_text;
  EXPECT_THAT(output.out_text, ::testing::Not(::testing::HasSubstr(R"("type":"position")")));
  EXPECT_EQ(output.err_text, "The connection ended.\n");
}

}  // namespace
}  // namespace orvane::cli
