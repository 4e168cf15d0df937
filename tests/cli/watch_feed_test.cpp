#include "watch/watch_feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/event_lines.hpp"

namespace orvane::watch {
namespace {

using namespace std::chrono_literals;
using cli::EventLine;

const TimePoint kStart = TimePoint(1717162200s);

Position position(const char* uid, const char* symbol, double quantity, double cost_basis) {
  Position p;
  p.uid = uid;
  p.accountId = "A1";
  p.symbol = symbol;
  p.quantity = quantity;
  p.costBasis = cost_basis;
  return p;
}

Order order(const char* chain, const char* symbol, const char* side, double quantity, double price,
            const char* status) {
  Order o;
  o.account = "A1";
  o.orderId = std::string(chain) + "0";
  o.orderChainId = chain;
  o.instrument = symbol;
  o.side = side;
  o.type = "LIMIT";
  o.status = status;
  o.legs = std::vector<OrderLeg>{OrderLeg{.price = price, .quantity = quantity, .filledQuantity = 0}};
  return o;
}

BrokerState account_state() {
  BrokerState s;
  Account account;
  account.id = "A1";
  account.paperMoney = true;
  s.accounts = {account};
  s.current_account = account;
  AccountMetrics metrics;
  metrics.equity = 102480.15;
  metrics.cashWithoutLoan = 61890;
  metrics.availableFunds = 87250.4;
  metrics.openPl = 1312.75;
  s.metrics = metrics;
  s.positions = {position("p1", "AAPL", 150, 182.75), position("p2", "TSLA", -25, 178.85)};
  s.orders = {order("5550001", "AAPL", "BUY", 50, 176.5, "WORKING")};
  return s;
}

// The lines as the stream writes them and the view reads them back.
std::vector<EventLine> through_text(const std::vector<EventLine>& lines) {
  std::vector<EventLine> read;
  for (const EventLine& line : lines) {
    auto back = parse_event_line(cli::event_line_text(1, kStart, line));
    EXPECT_TRUE(back.has_value()) << line.data;
    if (back) read.push_back(*back);
  }
  return read;
}

struct Fed {
  WatchModel model;
  Feed feed;
  void apply(const std::vector<EventLine>& lines, TimePoint at = kStart) {
    for (const EventLine& line : through_text(lines)) feed.apply(model, line, at);
  }
  void quote(const char* symbol, double bid, double ask, std::optional<double> last, TimePoint at = kStart) {
    PriceUpdate update;
    update.symbol = symbol;
    update.bid = bid;
    update.ask = ask;
    update.last = last;
    BrokerState none;
    apply(cli::event_lines(none, event::PriceUpdate{update}), at);
  }
};

TEST(WatchFeed, TheEventLinesAreReadBackAsTheyWereWritten) {
  const BrokerState state = account_state();
  const std::vector<EventLine> written = cli::snapshot_lines(state);
  EXPECT_EQ(through_text(written), written);
  const EventLine connected = cli::connection_line("connected", "", state);
  EXPECT_EQ(through_text({connected}), std::vector<EventLine>{connected});
  for (const char* text : {"", "{}", "[1]", "{\"type\":\"order\"}", "{\"type\":\"order\",\"data\":3}", "not json"}) {
    EXPECT_FALSE(parse_event_line(text)) << text;
  }
}

TEST(WatchFeed, TheSnapshotAndItsChangesFillTheHeaderAndTheRows) {
  Fed f;
  BrokerState state = account_state();
  f.apply({cli::connection_line("connected", "", state)});
  f.apply(cli::snapshot_lines(state));
  EXPECT_EQ(f.model.header.account_id, "A1");
  EXPECT_FALSE(f.model.header.live);
  EXPECT_EQ(f.model.header.connection, Connection::Connected);
  EXPECT_EQ(f.model.header.equity, 102480.15);
  EXPECT_EQ(f.model.header.cash, 61890);
  EXPECT_EQ(f.model.header.available, 87250.4);
  EXPECT_EQ(f.model.header.open_pl, 1312.75);
  EXPECT_EQ(f.model.header.updated, kStart);
  ASSERT_EQ(f.model.positions.size(), 2u);
  EXPECT_EQ(f.model.positions[0].symbol, "AAPL");
  EXPECT_EQ(f.model.positions[0].quantity, 150);
  EXPECT_EQ(f.model.positions[1].quantity, -25);
  ASSERT_EQ(f.model.orders.size(), 1u);
  EXPECT_EQ(f.model.orders[0].id, "5550001");
  EXPECT_EQ(f.model.orders[0].price, 176.5);
  EXPECT_EQ(f.feed.symbols(), (std::vector<std::string>{"AAPL", "TSLA"}));

  // A quote prices the positions of its symbol: from the last trade, else the midpoint.
  f.quote("AAPL", 189.10, 189.12, 189.11, kStart + 1s);
  f.quote("TSLA", 178.80, 178.90, std::nullopt, kStart + 1s);
  EXPECT_NEAR(*f.model.positions[0].open_pl, (189.11 - 182.75) * 150, 1e-9);
  EXPECT_NEAR(*f.model.positions[1].open_pl, (178.85 - 178.85) * -25, 1e-9);
  EXPECT_EQ(f.model.symbols.at("AAPL").quote.time, kStart + 1s);

  // The position that goes comes with quantity 0 and its row goes; the other keeps its P&L.
  const BrokerState before = state;
  state.positions = {position("p1", "AAPL", 100, 182.75)};
  f.apply(cli::event_lines(before, event::Positions{"A1", state.positions}), kStart + 2s);
  ASSERT_EQ(f.model.positions.size(), 1u);
  EXPECT_EQ(f.model.positions[0].quantity, 100);
  EXPECT_NEAR(*f.model.positions[0].open_pl, (189.11 - 182.75) * 100, 1e-9);

  f.apply({cli::connection_line("session_ended", "the push channel closed", state)});
  EXPECT_EQ(f.model.header.connection, Connection::SessionEnded);
  EXPECT_EQ(f.model.header.connection_text, "the push channel closed");
}

TEST(WatchFeed, AnEndedOrderStaysWithItsFinalStageForAWhileAndDoesNotComeBack) {
  Fed f;
  BrokerState state = account_state();
  f.apply(cli::snapshot_lines(state));
  const BrokerState before = state;
  Order filled = state.orders[0];
  filled.status = "FILLED";
  filled.legs->front().filledQuantity = 50;
  filled.filledQuantity = 50;
  f.apply(cli::event_lines(before, event::Orders{"A1", {filled}}), kStart + 1s);
  ASSERT_EQ(f.model.orders.size(), 1u);
  EXPECT_EQ(f.model.orders[0].stage, Stage::Filled);
  EXPECT_EQ(f.model.status.text, "Filled BUY 50 AAPL");  // the fill's line, without an average price
  EXPECT_EQ(f.feed.next_expiry(), kStart + 1s + kEndedOrderShownFor);

  EXPECT_FALSE(f.feed.expire(f.model, kStart + 10s));
  EXPECT_TRUE(f.feed.expire(f.model, kStart + 11s));
  EXPECT_TRUE(f.model.orders.empty());
  EXPECT_FALSE(f.feed.next_expiry());
  // The platform repeats the final status: the order stays gone.
  f.apply(cli::event_lines(BrokerState{}, event::Orders{"A1", {filled}}), kStart + 12s);
  EXPECT_TRUE(f.model.orders.empty());
}

TEST(WatchFeed, TheViewsOwnOrderIsStagedSentAndNamedByTheBrokersFirstLineOfIt) {
  Fed f;
  f.apply(cli::snapshot_lines(account_state()));
  OrderRow mine{.symbol = "AAPL", .side = "BUY", .type = "LIMIT", .quantity = 1, .price = 189.12};
  const std::uint64_t token = f.feed.stage(f.model, mine);
  ASSERT_EQ(f.model.orders.size(), 2u);
  EXPECT_EQ(f.model.orders[1].stage, Stage::Staged);
  EXPECT_EQ(f.model.orders[1].own, token);

  // Before it was sent, a line of an order of the same terms is someone else's.
  f.apply(
      cli::event_lines(BrokerState{}, event::Orders{"A1", {order("7000009", "AAPL", "BUY", 1, 189.12, "WORKING")}}));
  ASSERT_EQ(f.model.orders.size(), 3u);
  EXPECT_EQ(f.model.orders[1].stage, Stage::Staged);

  f.feed.sent(f.model, token, kStart + 1s);
  EXPECT_EQ(f.model.orders[1].stage, Stage::Sent);
  // Another price is another order.
  f.apply(cli::event_lines(BrokerState{}, event::Orders{"A1", {order("7000010", "AAPL", "BUY", 1, 189.13, "WORKING")}}),
          kStart + 1200ms);
  EXPECT_EQ(f.model.orders[1].own, token);
  f.apply(cli::event_lines(BrokerState{}, event::Orders{"A1", {order("7000011", "AAPL", "BUY", 1, 189.12, "WORKING")}}),
          kStart + 1152ms);
  ASSERT_EQ(f.model.orders.size(), 4u);
  EXPECT_EQ(f.model.orders[1].id, "7000011");
  EXPECT_EQ(f.model.orders[1].own, 0u);
  EXPECT_EQ(f.model.orders[1].stage, Stage::Acknowledged);
  EXPECT_EQ(f.model.orders[1].ack_time, 152ms);
  // Its command's end comes after: the named row stays.
  f.feed.dropped(f.model, token);
  EXPECT_EQ(f.model.orders.size(), 4u);

  // One that was declined goes.
  const std::uint64_t declined = f.feed.stage(f.model, mine);
  f.feed.dropped(f.model, declined);
  EXPECT_EQ(f.model.orders.size(), 4u);
}

TEST(WatchFeed, AnOrderWhoseOutcomeIsUnknownStaysWorkingUntilTheBrokerNamesIt) {
  Fed f;
  f.apply(cli::snapshot_lines(account_state()));
  OrderRow mine{.symbol = "AAPL", .side = "SELL", .type = "LIMIT", .quantity = 150, .price = 189.1};
  const std::uint64_t token = f.feed.stage(f.model, mine);
  f.feed.sent(f.model, token, kStart + 1s);
  // No answer in time: it may be working, so it still counts against a second close.
  f.feed.unknown(f.model, token);
  ASSERT_EQ(f.model.orders.size(), 2u);
  EXPECT_EQ(f.model.orders[1].status, "UNKNOWN");
  EXPECT_TRUE(f.model.orders[1].working());
  // The broker's late line names it.
  f.apply(
      cli::event_lines(BrokerState{}, event::Orders{"A1", {order("7000012", "AAPL", "SELL", 150, 189.1, "WORKING")}}),
      kStart + 12s);
  ASSERT_EQ(f.model.orders.size(), 2u);
  EXPECT_EQ(f.model.orders[1].id, "7000012");
  EXPECT_EQ(f.model.orders[1].status, "WORKING");
}

TEST(WatchFeed, TheSelectionStaysOnItsRowWhenRowsBeforeItGo) {
  Fed f;
  BrokerState state = account_state();
  state.positions.push_back(position("p3", "MSFT", 40, 415.5));
  f.apply(cli::snapshot_lines(state));
  ASSERT_EQ(f.model.positions.size(), 3u);
  f.model.selected = Selection{Section::Positions, 1};
  ASSERT_EQ(*f.model.selected_symbol(), "TSLA");
  // AAPL is closed: TSLA stays selected, not MSFT that took its place.
  BrokerState before = state;
  state.positions.erase(state.positions.begin());
  f.apply(cli::event_lines(before, event::Positions{"A1", state.positions}), kStart + 1s);
  ASSERT_EQ(f.model.positions.size(), 2u);
  EXPECT_EQ(*f.model.selected_symbol(), "TSLA");

  // An ended order above the selected one goes after its while: the selection stays on its order.
  f.apply(cli::event_lines(BrokerState{}, event::Orders{"A1",
                                                        {order("5550009", "MSFT", "BUY", 5, 400, "WORKING"),
                                                         order("5550010", "TSLA", "BUY", 5, 170, "WORKING")}}),
          kStart + 2s);
  ASSERT_EQ(f.model.orders.size(), 3u);
  f.model.selected = Selection{Section::Orders, 1};
  f.apply(cli::event_lines(BrokerState{}, event::Orders{"A1", {order("5550001", "AAPL", "BUY", 50, 176.5, "FILLED")}}),
          kStart + 3s);
  EXPECT_TRUE(f.feed.expire(f.model, kStart + 14s));
  ASSERT_EQ(f.model.orders.size(), 2u);
  EXPECT_EQ(f.model.selected, (Selection{Section::Orders, 0}));
  EXPECT_EQ(*f.model.selected_symbol(), "MSFT");
}

TEST(WatchFeed, AnAccountNotKnownToBePaperIsShownLive) {
  Fed f;
  BrokerState state = account_state();
  f.apply({cli::connection_line("connected", "", state)});
  EXPECT_FALSE(f.model.header.live);
  state.current_account->paperMoney = std::nullopt;
  f.apply({cli::connection_line("connected", "", state)});
  EXPECT_TRUE(f.model.header.live);  // as trading takes it: the typed account id is asked for
  // A line that knows no account changes nothing.
  f.apply({cli::connection_line("logging_in", "", "", std::nullopt)});
  EXPECT_TRUE(f.model.header.live);
}

TEST(WatchFeed, AnOrderGoneWhileTheSessionLoggedInAgainEndsAndGoes) {
  Fed f;
  const BrokerState before = account_state();
  f.apply(cli::snapshot_lines(before));
  BrokerState after = before;
  after.orders.clear();
  f.apply(cli::change_lines(before, after), kStart + 1s);
  ASSERT_EQ(f.model.orders.size(), 1u);
  EXPECT_EQ(f.model.orders[0].stage, Stage::Ended);
  EXPECT_FALSE(f.model.orders[0].working());
  EXPECT_TRUE(f.feed.expire(f.model, kStart + 12s));
  EXPECT_TRUE(f.model.orders.empty());
}

TEST(WatchFeed, ALookupGivesTheSymbolsBorrowStatusAndIncrements) {
  WatchModel model;
  EXPECT_TRUE(apply_lookup(model, R"([{"symbol":"aapl","borrow":{"status":"HTB"},
      "instrument":{"quantityIncrement":1.0,"priceIncrement":0.01}},
      {"symbol":"GME","borrow":{"status":"NOT_SHORTABLE"},"instrument":{"quantityIncrement":0,"priceIncrement":null}}])"));
  EXPECT_EQ(model.symbols.at("AAPL").borrow, "HTB");
  EXPECT_EQ(model.symbols.at("AAPL").quantity_increment, 1.0);
  EXPECT_EQ(model.symbols.at("AAPL").price_increment, 0.01);
  EXPECT_EQ(model.symbols.at("GME").borrow, "NONE");
  EXPECT_FALSE(model.symbols.at("GME").quantity_increment);
  EXPECT_FALSE(apply_lookup(model, "No borrow data for 'X'"));
}

TEST(WatchFeed, OpenPlNeedsACostBasisAndAPrice) {
  const PositionRow held{.symbol = "AAPL", .quantity = -10, .cost_basis = 100};
  EXPECT_EQ(open_pl(held, Quote{.last = 90}), 100);
  EXPECT_EQ(open_pl(held, Quote{.bid = 104, .ask = 106}), -50);
  EXPECT_FALSE(open_pl(held, Quote{.bid = 104}));
  EXPECT_FALSE(open_pl(PositionRow{.symbol = "AAPL", .quantity = 1}, Quote{.last = 90}));
}

}  // namespace
}  // namespace orvane::watch
