// The three threads behind start_events: position polling, order stream, P&L stream.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "ibkr/ibkr.hpp"
#include "ibkr/support/fixture.hpp"

namespace orvane::ibkr {
namespace {

using namespace testing_ibkr;
using namespace std::chrono_literals;
using sandbox::tws::FromClient;

// The next event of type T that satisfies `accept`, skipping everything else.
template <class T>
std::optional<T> next_event(EventReceiver& events, const std::function<bool(const T&)>& accept = nullptr,
                            std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto got = events.recv_until(deadline);
    if (got.status != RecvStatus::Ok) return std::nullopt;
    if (const auto* e = std::get_if<T>(&*got.value); e && (!accept || accept(*e))) return *e;
  }
}

class IbkrEventsTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    auto connected = connect(config(), fast_timings());
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    connection = std::move(*connected);
  }

  EventStream start() {
    auto stream = connection.start_events();
    EXPECT_TRUE(stream.has_value());
    return stream ? std::move(*stream) : EventStream();
  }

  BrokerConnection connection;
};

TEST_F(IbkrEventsTest, PositionPollingFollowsTheCurrentAccount) {
  EventStream stream = start();
  auto first = next_event<event::Positions>(stream.receiver);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->accountId, "DU111");
  ASSERT_EQ(first->positions.size(), 2u);
  EXPECT_EQ(first->positions[0].symbol, "AAPL");

  ASSERT_TRUE(connection.broker->switch_account("U222").has_value());
  auto switched = next_event<event::Positions>(stream.receiver, [](const auto& e) { return e.accountId == "U222"; });
  ASSERT_TRUE(switched.has_value());
  ASSERT_EQ(switched->positions.size(), 1u);
  EXPECT_EQ(switched->positions[0].symbol, "MSFT");

  // A poll whose request breaks still reports, with an empty list.
  ASSERT_TRUE(connection.broker->switch_account("DU111").has_value());
  gateway.override_reply(FromClient::RequestPositions, {sandbox::tws::Reply::message({"61", "x"})});
  auto broken = next_event<event::Positions>(stream.receiver, [](const auto& e) { return e.accountId == "DU111"; });
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(broken->positions.empty());
  connection.broker->disconnect();
}

TEST_F(IbkrEventsTest, OrderStreamSendsEveryChangeOfAnOrder) {
  EventStream stream = start();
  auto placed = connection.broker->prepare_order({.symbol = "AAPL",
                                                  .side = "BUY",
                                                  .order_type = "LIMIT",
                                                  .quantity = 10,
                                                  .limit_price = 150.0,
                                                  .time_in_force = "DAY"});
  ASSERT_TRUE(placed.has_value()) << placed.error().display();
  ASSERT_EQ((*placed)->send().kind, SendOutcome::Kind::Answered);
  auto is_order_7 = [](const event::Orders& e) { return e.orders.size() == 1 && e.orders[0].orderId == "7"; };

  // openOrder first: its own state's status, no quantities yet.
  auto opened = next_event<event::Orders>(stream.receiver, is_order_7);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->accountId, "DU111");
  EXPECT_EQ(opened->orders[0].status, "WORKING");
  EXPECT_EQ(opened->orders[0].limitPrice, 150);
  EXPECT_EQ(opened->orders[0].filledQuantity, std::nullopt);
  // Then the orderStatus, applied to the open order seen before.
  auto status = next_event<event::Orders>(stream.receiver, is_order_7);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->orders[0].filledQuantity, 0);
  EXPECT_EQ(status->orders[0].remainingQuantity, 10);

  // A status for an order whose openOrder never came is kept, not sent.
  gateway.push(sandbox::tws::order_status(55, {"Filled", 1, 0, 10}));
  gateway.push(sandbox::tws::order_status(7, {"Filled", 10, 0, 149.5}));
  auto filled = next_event<event::Orders>(stream.receiver);
  ASSERT_TRUE(filled.has_value());
  ASSERT_EQ(filled->orders.size(), 1u);
  EXPECT_EQ(filled->orders[0].orderId, "7");
  EXPECT_EQ(filled->orders[0].status, "FILLED");
  EXPECT_EQ(filled->orders[0].averagePrice, 149.5);
  connection.broker->disconnect();
}

TEST_F(IbkrEventsTest, PnlUpdatesCarryTheSummaryAndStayWithTheConnectAccount) {
  EventStream stream = start();
  // The update TWS sent right after reqPnL: daily 42.5, unrealized 12.5, no realized.
  auto first = next_event<event::AccountMetrics>(stream.receiver);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->accountId, "DU111");
  const AccountMetrics& m = first->metrics;
  EXPECT_EQ(m.dayNetPl, 42.5);
  EXPECT_EQ(m.openPl, 12.5);
  EXPECT_EQ(m.dayClosedPl, 0.0);
  EXPECT_EQ(m.equity, 99000);
  EXPECT_EQ(m.availableFunds, 50000.25);
  EXPECT_EQ(m.settledFunds, std::nullopt);
  EXPECT_EQ(m.dayOpenPl, std::nullopt);

  ASSERT_TRUE(connection.broker->switch_account("U222").has_value());
  gateway.push_pnl("DU111", 1.5, std::nullopt, 5.0);
  auto second = next_event<event::AccountMetrics>(stream.receiver);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->accountId, "DU111");
  // Without an unrealized figure in the update there is none, whatever the summary says.
  EXPECT_EQ(second->metrics.openPl, std::nullopt);
  EXPECT_EQ(second->metrics.dayClosedPl, 5.0);
  EXPECT_EQ(second->metrics.dayNetPl, 1.5);
  EXPECT_EQ(second->metrics.netLiquidation, 100000.5);
  connection.broker->disconnect();
}

TEST_F(IbkrEventsTest, OrderHistoryArrivesAsOneOrdersEvent) {
  gateway.update_scenario([](sandbox::tws::Scenario& s) {
    sandbox::tws::CompletedOrderRow filled;
    filled.contract = gateway_stock(265598, "AAPL");
    filled.action = "SELL";
    filled.total_quantity = 10;
    filled.lmt_price = 181.5;
    filled.account = "DU111";
    filled.perm_id = 501;
    filled.filled_quantity = 10;
    filled.seconds_ago = 60;
    sandbox::tws::CompletedOrderRow elsewhere = filled;
    elsewhere.account = "U222";
    elsewhere.perm_id = 502;
    sandbox::tws::ExecutionRow fill;
    fill.perm_id = 501;
    fill.contract = filled.contract;
    fill.account = "DU111";
    fill.side = "SLD";
    fill.cum_qty = 10;
    fill.avg_price = 181.52;
    fill.seconds_ago = 61;
    s.completed_orders = {filled, elsewhere};
    s.executions = {fill};
  });
  // The history arrives over the event channel, so it needs the events started.
  EXPECT_EQ(connection.broker->request_order_history(0, 1).error(),
            CoreError::config("Order history needs the event stream, which is not started"));
  EXPECT_TRUE(gateway.received(FromClient::RequestCompletedOrders).empty());
  EventStream stream = start();
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE(connection.broker->request_order_history(now - 3600'000, now).has_value());
  auto history = next_event<event::Orders>(stream.receiver);
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(history->accountId, "DU111");
  ASSERT_EQ(history->orders.size(), 1u);
  const Order& order = history->orders[0];
  EXPECT_EQ(order.orderChainId, "501");
  EXPECT_EQ(order.instrument, "AAPL");
  EXPECT_EQ(order.side, "SELL");
  EXPECT_EQ(order.status, "FILLED");
  EXPECT_EQ(order.filledQuantity, 10);
  EXPECT_EQ(order.averagePrice, 181.52);
  ASSERT_TRUE(order.transactionTime.has_value());
  // Every client's completed orders; the executions of the current account.
  EXPECT_EQ(gateway.received(FromClient::RequestCompletedOrders).at(0).fields, (sandbox::tws::Fields{"99", "0"}));
  EXPECT_EQ(gateway.received(FromClient::RequestExecutions).at(0).fields.at(4), "DU111");

  // A range that holds nothing still answers, with an empty list.
  ASSERT_TRUE(connection.broker->request_order_history(now - 7200'000, now - 3600'000).has_value());
  auto empty = next_event<event::Orders>(stream.receiver);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->orders.empty());

  // TWS refusing the request is the request's failure.
  gateway.override_reply(FromClient::RequestCompletedOrders,
                         {sandbox::tws::Reply::message(sandbox::tws::error(-1, 321, "Error validating request"))});
  auto refused = connection.broker->request_order_history(now - 3600'000, now);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            CoreError::config("Completed orders request failed: TWS error 321: Error validating request"));
  connection.broker->disconnect();
}

TEST_F(IbkrEventsTest, DisconnectEndsAllThreeThreads) {
  EventStream stream = start();
  ASSERT_TRUE(next_event<event::Positions>(stream.receiver).has_value());
  StderrCapture err;
  connection.broker->disconnect();
  // Every thread holds a sender: the channel reports Disconnected once all have ended.
  RecvStatus status = RecvStatus::Ok;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (status == RecvStatus::Ok) status = stream.receiver.recv_until(deadline).status;
  std::string log = err.text();
  EXPECT_EQ(status, RecvStatus::Disconnected);
  EXPECT_EQ(count_of(log, "[ibkr] position polling thread exited\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "[ibkr] order stream thread exited\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "[ibkr] P&L stream thread exited\n"), 1u) << log;
  // The connection itself is closed: the gateway sees it go.
  for (int i = 0; i < 500 && gateway.open_connections() > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(gateway.open_connections(), 0u);
}

TEST_F(IbkrEventsTest, ThreadsEndOnceTheReceiverIsGone) {
  std::weak_ptr<Broker> alive = connection.broker;
  {
    EventStream stream = start();
    ASSERT_TRUE(next_event<event::Positions>(stream.receiver).has_value());
  }  // receiver dropped
  StderrCapture err;
  connection.broker.reset();
  // Each thread notices on its next send: a poll, an order event, a P&L update.
  auto trigger = [&] {
    gateway.push(sandbox::tws::open_order(demo_scenario().open_orders[0]));
    gateway.push_pnl("DU111", 1, 1, 1);
  };
  for (int i = 0; i < 1000 && !alive.expired(); ++i) {
    if (i % 50 == 0) trigger();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(alive.expired()) << "a connector thread still holds the client";
  // The last holder let go: the connection closes without disconnect.
  for (int i = 0; i < 500 && gateway.open_connections() > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(gateway.open_connections(), 0u);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "thread exited\n"), 3u) << log;
  EXPECT_EQ(log.find("[ibkr] disconnect"), std::string::npos);
}

TEST_F(IbkrEventsTest, StreamEndsWhenTheConnectionCloses) {
  EventStream stream = start();
  ASSERT_TRUE(next_event<event::Positions>(stream.receiver).has_value());
  StderrCapture err;
  gateway.drop_connections();
  // Every thread sees the connection end and lets go of its sender; so does the client.
  RecvStatus status = RecvStatus::Ok;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (status == RecvStatus::Ok) status = stream.receiver.recv_until(deadline).status;
  EXPECT_EQ(status, RecvStatus::Disconnected);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "[ibkr] position polling thread exited\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "[ibkr] order stream thread exited\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "[ibkr] P&L stream thread exited\n"), 1u) << log;
  EXPECT_EQ(log.find("failed to fetch positions"), std::string::npos) << "no poll after the end: " << log;
  EXPECT_EQ(connection.broker->request_order_history(0, 1).error(),
            CoreError::config("Order history needs the event stream, which has ended"));
}

// Kept open (the agent): the position subscription stays open and each change TWS sends is
// reported with the whole list, in the order TWS lists the positions when asked again.
TEST_F(IbkrEventsTest, KeptOpenTheConnectionFollowsThePositionsAsTwsSendsThem) {
  auto started = connection.start_events(EventOptions{.kept_open = true});
  ASSERT_TRUE(started.has_value());
  EventStream stream = std::move(*started);
  auto symbols = [](const event::Positions& e) {
    std::string out;
    for (const Position& p : e.positions) out += fmt::format("{} {} ", p.symbol.value_or("?"), p.quantity.value_or(0));
    return out;
  };
  auto first = next_event<event::Positions>(stream.receiver);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->accountId, "DU111");
  EXPECT_EQ(symbols(*first), "AAPL 100 TSLA -200 ");

  gateway.set_position({"DU111", gateway_stock(265598, "AAPL"), 120, 151});
  auto changed = next_event<event::Positions>(stream.receiver);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(symbols(*changed), "AAPL 120 TSLA -200 ");
  gateway.set_position({"DU111", gateway_stock(4815747, "NVDA"), 5, 400});
  gateway.set_position({"DU111", gateway_stock(265598, "AAPL"), 0, 0});
  gateway.set_position({"U222", gateway_stock(272093, "MSFT"), 60, 310});  // another account's
  auto added = next_event<event::Positions>(stream.receiver);
  auto closed = next_event<event::Positions>(stream.receiver);
  auto other = next_event<event::Positions>(stream.receiver);
  ASSERT_TRUE(added && closed && other);
  EXPECT_EQ(symbols(*added), "AAPL 120 TSLA -200 NVDA 5 ");
  EXPECT_EQ(symbols(*closed), "TSLA -200 NVDA 5 ");
  EXPECT_EQ(symbols(*other), "TSLA -200 NVDA 5 ");
  // While the stream holds the position request, it answers for the positions.
  auto fetched = connection.broker->fetch_positions();
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(symbols(event::Positions{"DU111", *fetched}), "TSLA -200 NVDA 5 ");
  // No polls: the connect's request and the stream's, the connect's cancelled.
  std::this_thread::sleep_for(100ms);  // fifty poll ticks
  EXPECT_EQ(gateway.received(FromClient::RequestPositions).size(), 2u);
  EXPECT_EQ(gateway.received(FromClient::CancelPositions).size(), 1u);
  connection.broker->disconnect();
}

// The open orders read again while the order stream runs: their answer reaches the stream too,
// and gives no events where it tells nothing new (even when it is older than an update TWS
// pushed), nor for orders this client neither placed nor cancels.
TEST_F(IbkrEventsTest, AnswersOfAnOpenOrderReadGiveNoOrderEvents) {
  EventStream stream = start();
  auto prepared = connection.broker->prepare_order(
      OrderSpec{"AAPL", "BUY", "LIMIT", 10, 150.0, std::nullopt, "DAY", std::nullopt, std::nullopt});
  ASSERT_TRUE(prepared.has_value());
  ASSERT_EQ((*prepared)->send().kind, SendOutcome::Kind::Answered);
  auto is_order_7 = [](const event::Orders& e) { return e.orders.size() == 1 && e.orders[0].orderId == "7"; };
  ASSERT_TRUE(next_event<event::Orders>(stream.receiver, is_order_7).has_value());  // openOrder
  ASSERT_TRUE(next_event<event::Orders>(stream.receiver, is_order_7).has_value());  // orderStatus
  // A fill TWS pushes; the gateway's list of open orders goes on showing the order unfilled.
  gateway.push(sandbox::tws::order_status(7, {"Submitted", 4, 6, 149.9}));
  gateway.push(sandbox::tws::order_status(3, {"Submitted", 6, 4, 320.3}));  // the connect's order
  auto pushed = next_event<event::Orders>(stream.receiver);
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(pushed->orders.at(0).filledQuantity, 4);
  ASSERT_TRUE(next_event<event::Orders>(stream.receiver).has_value());
  gateway.update_scenario([](sandbox::tws::Scenario& s) {
    sandbox::tws::OpenOrderRow elsewhere = s.open_orders.at(0);
    elsewhere.order_id = 50;  // placed by another client after the connect
    elsewhere.status = sandbox::tws::OrderStatusRow{"Submitted", 1, 9, 320};
    s.open_orders.push_back(elsewhere);
    s.open_orders.at(0).status = sandbox::tws::OrderStatusRow{"Submitted", 8, 2, 320.4};  // order 3 filled more
  });
  ASSERT_EQ(connection.broker->fetch_orders()->size(), 4u);
  gateway.push(sandbox::tws::order_status(7, {"Submitted", 5, 5, 149.9}));
  // The next order event is that push: the answer in between gave none.
  auto next = next_event<event::Orders>(stream.receiver);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->orders.at(0).orderId, "7");
  EXPECT_EQ(next->orders.at(0).filledQuantity, 5);
  connection.broker->disconnect();
}

// A quote waits a little for the last trade's time, which TWS sends after the prices.
TEST_F(IbkrEventsTest, QuotesWaitBrieflyForTheTimeOfTheLastTrade) {
  gateway.update_scenario([](sandbox::tws::Scenario& s) {
    s.quotes.push_back({"AAPL", 189.1, 189.12, 189.11, 300, 200, 0, 1700000000, 20});
    s.quotes.push_back({"MSFT", 415.1, 415.2, 415.15, 100, 100, 0, 1700000000, 3000});
  });
  EventStream stream = start();
  const std::vector<std::string> symbols = {"AAPL", "MSFT"};
  ASSERT_TRUE(connection.broker->request_quotes(symbols, std::chrono::steady_clock::now() + 5s).has_value());
  std::map<std::string, PriceUpdate> quotes;
  while (quotes.size() < 2) {
    auto quote = next_event<event::PriceUpdate>(stream.receiver);
    ASSERT_TRUE(quote.has_value());
    quotes[quote->update.symbol] = quote->update;
  }
  EXPECT_EQ(quotes["AAPL"].time, 1700000000000);
  EXPECT_EQ(quotes["AAPL"].last, 189.11);
  EXPECT_EQ(quotes["MSFT"].time, std::nullopt);  // not within the short wait
  EXPECT_EQ(quotes["MSFT"].bid, 415.1);
  connection.broker->disconnect();
}

// A market-data request TWS refuses ends that symbol's wait at once: the answer names it with
// TWS's reason; the symbols TWS has contract details for come with their price increment.
TEST_F(IbkrEventsTest, ARefusedQuoteIsNamedAndIncrementsComeWithTheOthers) {
  gateway.update_scenario([](sandbox::tws::Scenario& s) {
    s.quotes.push_back({"AAPL", 189.1, 189.12, 189.11, 300, 200, 0, 1700000000, 0});
  });
  EventStream stream = start();
  const std::vector<std::string> symbols = {"AAPL", "ZZZZ"};
  const auto started = std::chrono::steady_clock::now();
  auto answer = connection.broker->request_quotes(symbols, started + 20s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the refused symbol was waited for";
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  ASSERT_EQ(answer->refused.size(), 1u);
  EXPECT_EQ(answer->refused[0].first, "ZZZZ");
  EXPECT_TRUE(answer->refused[0].second.starts_with("TWS error 200: ")) << answer->refused[0].second;
  ASSERT_EQ(answer->price_increments.size(), 1u);
  EXPECT_EQ(answer->price_increments[0], (std::pair<std::string, double>{"AAPL", 0.01}));
  connection.broker->disconnect();
}

TEST_F(IbkrEventsTest, StarterRunsOnce) {
  ASSERT_TRUE(connection.start_events.callable());
  auto first = connection.start_events();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(connection.start_events().has_value());
  connection.broker->disconnect();
}

}  // namespace
}  // namespace orvane::ibkr
