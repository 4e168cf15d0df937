#include "broker_state.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

Account account(std::string id, std::optional<bool> paper = true) {
  Account a;
  a.id = std::move(id);
  a.paperMoney = paper;
  return a;
}

Order order(std::string code, std::string instrument = "ABC", std::optional<std::string> status = std::nullopt) {
  Order o;
  o.orderCode = std::move(code);
  o.instrument = std::move(instrument);
  o.status = std::move(status);
  return o;
}

Position position(std::optional<std::string> instrument_id, std::optional<std::string> symbol = std::nullopt) {
  Position p;
  p.positionKey = PositionKey{std::move(instrument_id), std::nullopt};
  p.symbol = std::move(symbol);
  return p;
}

AccountMetrics metrics(double equity) {
  AccountMetrics m;
  m.equity = equity;
  return m;
}

TEST(BrokerState, StartsDisconnectedAndEmpty) {
  BrokerState s;
  EXPECT_EQ(s.status, "Disconnected");
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.current_account_id());
  EXPECT_FALSE(s.user_has_stock_route());
}

TEST(BrokerState, DataBeforeAccountsIsBufferedForThatAccountOnly) {
  BrokerState s;
  s.apply(event::Orders{"A", {order("o1"), order("o2")}});
  s.apply(event::Positions{"B", {position("1", "XYZ")}});
  s.apply(event::Positions{"A", {position("7")}});
  s.apply(event::Instruments{{Instrument{.id = "7", .symbol = "SEVEN"}}});
  EXPECT_TRUE(s.orders.empty());
  s.apply(event::Accounts{{account("A"), account("B")}, account("A")});
  ASSERT_EQ(s.orders.size(), 2u);
  ASSERT_EQ(s.positions.size(), 1u);
  // Completed from the instruments known when the buffer was applied.
  EXPECT_EQ(s.positions[0].symbol, "SEVEN");
  EXPECT_TRUE(s.buffered_positions.empty());
  EXPECT_TRUE(s.buffered_orders.empty());
  // An empty account id is buffered nowhere: with no current account it matches.
  BrokerState t;
  t.apply(event::Orders{"", {order("x")}});
  EXPECT_EQ(t.orders.size(), 1u);
}

TEST(BrokerState, ListsForOtherAccountsAreDroppedAndEmptyIdsAlwaysApply) {
  BrokerState s;
  s.apply(event::Accounts{{account("A"), account("B")}, account("A")});
  s.apply(event::Positions{"A", {position("1", "ONE")}});
  s.apply(event::Positions{"B", {position("2", "TWO"), position("3", "THREE")}});
  ASSERT_EQ(s.positions.size(), 1u);
  s.apply(event::Positions{"", {}});
  EXPECT_TRUE(s.positions.empty());
  s.apply(event::Orders{"A", {order("o")}});
  s.apply(event::Orders{"B", {}});
  EXPECT_EQ(s.orders.size(), 1u);
}

TEST(BrokerState, AccountChangesResetListsAndUseCachedMetrics) {
  BrokerState s;
  s.apply(event::Accounts{{account("A"), account("B")}, account("A")});
  s.apply(event::AccountMetrics{metrics(1), "A"});
  s.apply(event::AccountMetrics{metrics(2), "B"});  // not current: cached only
  EXPECT_EQ(s.metrics->equity, 1);
  s.apply(event::Orders{"A", {order("o")}});

  // Same current account again: nothing is reset.
  s.apply(event::Accounts{{account("A"), account("B")}, account("A")});
  EXPECT_EQ(s.orders.size(), 1u);
  EXPECT_EQ(s.metrics->equity, 1);

  s.apply(event::AccountSwitched{"B"});
  EXPECT_EQ(s.current_account_id(), "B");
  EXPECT_EQ(s.metrics->equity, 2);
  EXPECT_TRUE(s.orders.empty());

  // Unknown account: no change at all.
  s.apply(event::AccountSwitched{"Z"});
  EXPECT_EQ(s.current_account_id(), "B");

  // Switching to the current account without cached metrics for it clears them.
  BrokerState t;
  t.apply(event::Accounts{{account("A")}, account("A")});
  t.apply(event::AccountMetrics{metrics(5), ""});  // empty id: replaces, caches nothing
  EXPECT_TRUE(t.metrics);
  EXPECT_TRUE(t.metrics_by_account.empty());
  t.apply(event::Orders{"A", {order("o")}});
  t.apply(event::AccountSwitched{"A"});
  EXPECT_FALSE(t.metrics);
  EXPECT_EQ(t.orders.size(), 1u);

  // A new current account from Accounts takes its cached metrics, or none.
  t.apply(event::AccountMetrics{metrics(9), "C"});
  t.apply(event::Accounts{{account("C")}, account("C")});
  EXPECT_EQ(t.metrics->equity, 9);
  t.apply(event::Accounts{{}, std::nullopt});
  EXPECT_FALSE(t.metrics);
  EXPECT_FALSE(t.current_account_id());
}

TEST(BrokerState, MetricsReplaceWhollyWhenTheyMatch) {
  BrokerState s;
  s.apply(event::Accounts{{account("A")}, account("A")});
  AccountMetrics full = metrics(1);
  full.openPl = 3;
  s.apply(event::AccountMetrics{full, "A"});
  s.apply(event::AccountMetrics{metrics(2), "A"});
  EXPECT_EQ(s.metrics->equity, 2);
  EXPECT_FALSE(s.metrics->openPl);
}

TEST(BrokerState, PriceUpdatesMergeMemberByMember) {
  BrokerState s;
  s.apply(event::PriceUpdate{PriceUpdate{.bid = 10, .ask = 11, .symbol = "ABC"}});
  s.apply(event::PriceUpdate{PriceUpdate{.last = 10.5, .volume = 7, .symbol = "ABC"}});
  const PriceUpdate& p = s.prices.at("ABC");
  EXPECT_EQ(p.bid, 10);
  EXPECT_EQ(p.ask, 11);
  EXPECT_EQ(p.last, 10.5);
  EXPECT_EQ(p.volume, 7);
}

TEST(BrokerState, RejectionsMatchByCodeOrRejectedSymbol) {
  BrokerState s;
  s.apply(event::Accounts{{account("A")}, account("A")});
  Order by_id;
  by_id.orderId = "42";
  s.apply(event::Orders{"A",
                        {order("C1"), by_id, order("C3", "XYZ", "REJECTED"), order("C4", "XYZ", "WORKING"),
                         order("C5", "XYZ", "REJECTED")}});
  s.apply(event::OrderRejection{OrderRejection{"42", "", "no funds"}});
  EXPECT_EQ(s.orders[1].rejectReason, "no funds");
  EXPECT_FALSE(s.orders[0].rejectReason);
  s.apply(event::OrderRejection{OrderRejection{"", "XYZ", "halted"}});
  EXPECT_EQ(s.orders[2].rejectReason, "halted");
  EXPECT_FALSE(s.orders[3].rejectReason);
  EXPECT_EQ(s.orders[4].rejectReason, "halted");
  EXPECT_EQ(s.orders.size(), 5u);
}

TEST(BrokerState, LocatesUpsertByIdInArrivalOrder) {
  BrokerState s;
  ShortLocateRequest a{.id = "1", .symbol = "ABC", .availableQuantity = 100, .status = ShortLocateStatus::Quoted};
  ShortLocateRequest b{.id = "2", .symbol = "XYZ"};
  s.apply(event::ShortLocateUpdate{a});
  s.apply(event::ShortLocateUpdate{b});
  s.apply(event::ShortLocateUpdate{ShortLocateRequest{.id = "1", .status = ShortLocateStatus::Accepted}});
  ASSERT_EQ(s.short_locates.size(), 2u);
  EXPECT_EQ(s.short_locates[0].id, "1");
  EXPECT_EQ(s.short_locates[0].status, ShortLocateStatus::Accepted);
  EXPECT_EQ(s.short_locates[0].availableQuantity, 0);  // whole record replaced
  s.apply(event::ShortLocateDestinations{{"LOC1", "LOC2"}});
  s.apply(event::ShortLocateDestinations{{"LOC3"}});
  EXPECT_EQ(s.short_locate_destinations, std::vector<std::string>{"LOC3"});
}

TEST(BrokerState, InstrumentsUpsertBySymbolAndCompleteOnlyLaterPositions) {
  BrokerState s;
  s.apply(event::Accounts{{account("A")}, account("A")});
  s.apply(event::Positions{"A", {position("9")}});
  s.apply(event::Instruments{{Instrument{.id = "9", .symbol = "NINE"}, Instrument{.id = "1"}, Instrument{.id = "2"},
                              Instrument{.id = "10", .symbol = "NINE"}}});
  ASSERT_EQ(s.instruments.size(), 2u);
  EXPECT_EQ(s.instruments[0].id, "10");
  EXPECT_EQ(s.instruments[1].id, "2");
  EXPECT_FALSE(s.positions[0].symbol);  // not completed after the fact
  s.apply(event::Positions{"A", {position("10"), position("404"), position("10", "KEEP")}});
  EXPECT_EQ(s.positions[0].symbol, "NINE");
  EXPECT_FALSE(s.positions[1].symbol);
  EXPECT_EQ(s.positions[2].symbol, "KEEP");
}

TEST(BrokerState, StockRouteSettingFollowsTheCurrentAccount) {
  BrokerState s;
  s.apply(event::UserSettings{{{"DEFAULT_ORDER_ROUTE_1234 STOCK", "SMART"}}});
  EXPECT_FALSE(s.user_has_stock_route());
  s.apply(event::Accounts{{account("1234")}, account("1234")});
  EXPECT_TRUE(s.user_has_stock_route());
  s.apply(event::UserSettings{{}});
  EXPECT_FALSE(s.user_has_stock_route());
  s.apply(event::DefaultRoutes{{{"1234", {{"STOCK", "ARCA"}}}}});
  EXPECT_EQ(s.default_routes.at("1234").at("STOCK"), "ARCA");
}

TEST(BrokerState, MarketDataAndIdleChangeNothing) {
  BrokerState s;
  s.apply(event::Depth{});
  s.apply(event::TimeAndSale{});
  s.apply(event::Idle{});
  EXPECT_TRUE(s.prices.empty());
  EXPECT_EQ(s.status, "Disconnected");
}

}  // namespace
}  // namespace orvane
