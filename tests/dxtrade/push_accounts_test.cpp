/*
 * Pushes one message at a time through decode_one, in the form of a type name, a JSON body and an
 * optional account, and checks the typed message that take pulls out. Bodies that don't fit come
 * back as an unhandled message, which describe turns into text for comparison. Two tests go on to
 * expand and check the state events made from the decoded message. The bodies mix valid, missing,
 * null and wrongly typed members, so each test fixes which of these are tolerated and which
 * discard the message.
 */
#include <gtest/gtest.h>

#include <string>

#include "dxtrade/push_message.hpp"
#include "dxtrade/push_test_support_messages.hpp"

namespace orvane::dxtrade {
namespace {

using orvane::testing::decode_one;
using orvane::testing::describe;
using orvane::testing::take;

// An id may be any JSON value but must be present: 7001 becomes "7001", null becomes empty text,
// and an object becomes its compact JSON. An entry without an id fails the whole body.
TEST(PushAccounts, AccountsBodyAndIdRules) {
  auto m =
      take<push::Accounts>(decode_one("ACCOUNTS", R"({"currentAccount":{"id":7001,"paperMoney":true,"currency":"USD"},
                      "availableAccounts":[{"id":7001},{"id":null,"tradeAssetTypes":["STOCK"]},{"id":"X-1"},
                                           {"id":{"n":1}}]})"));
  // Stops the test here when current is empty, because the next lines dereference it.
  ASSERT_TRUE(m.current);
  EXPECT_EQ(m.current->id, "7001");
  EXPECT_EQ(m.current->paperMoney, true);
  ASSERT_EQ(m.accounts.size(), 4u);
  EXPECT_EQ(m.accounts[0].id, "7001");
  EXPECT_EQ(m.accounts[1].id, "");
  EXPECT_EQ(m.accounts[1].tradeAssetTypes, (std::vector<std::string>{"STOCK"}));
  EXPECT_EQ(m.accounts[2].id, "X-1");
  EXPECT_EQ(m.accounts[3].id, R"({"n":1})");

  // Built from copies of the members. The four accounts travel in one event, not one event each.
  std::vector<StateEvent> events = expand(push::Accounts{m.accounts, m.current});
  ASSERT_EQ(events.size(), 1u);
  const auto& e = std::get<event::Accounts>(events[0]);
  EXPECT_EQ(e.accounts.size(), 4u);
  EXPECT_EQ(e.current->currency, "USD");

  // A null currentAccount and an absent availableAccounts are both accepted, while a null
  // availableAccounts is among the failures below.
  auto empty = take<push::Accounts>(decode_one("ACCOUNTS", R"({"currentAccount":null})"));
  EXPECT_TRUE(empty.accounts.empty());
  EXPECT_FALSE(empty.current);

  for (const char* bad : {R"({"availableAccounts":null})", R"({"availableAccounts":[{"currency":"USD"}]})",
                          R"({"currentAccount":{"id":1,"paperMoney":"yes"}})", "null", "[]"}) {
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with"; the
    // rest of the text isn't compared.
    EXPECT_EQ(describe(decode_one("ACCOUNTS", bad)).rfind("Unhandled ACCOUNTS", 0), 0u) << bad;
  }
}

// Only a text id is taken: the number 5 gives an empty id instead of "5". A body that isn't an
// object still yields this message, not an unhandled one.
TEST(PushAccounts, AccountSwitchedTakesTheBodysTextId) {
  struct Case {
    const char* body;
    const char* id;
  };
  const Case cases[] = {
      {R"({"accountId":"B-2"})", "B-2"}, {R"({"accountId":5})", ""}, {R"({})", ""}, {"[1]", ""}, {"", ""}};
  for (const Case& c : cases) {
    // The envelope's own accountId is not the new account.
    auto m = take<push::AccountSwitched>(decode_one("ACCOUNT_SWITCHED", c.body, R"("OTHER")"));
    EXPECT_EQ(m.accountId, c.id) << c.body;
  }
}

TEST(PushAccounts, AccountMetrics) {
  auto m = take<push::AccountMetrics>(decode_one(
      "ACCOUNT_METRICS", R"({"allMetrics":{"equity":1000,"stockBuyingPower":2500.5,"dayClosedPl":-3}})", "42"));
  EXPECT_EQ(m.accountId, "42");
  EXPECT_EQ(m.metrics.equity, 1000.0);
  EXPECT_EQ(m.metrics.stockBuyingPower, 2500.5);
  EXPECT_EQ(m.metrics.dayClosedPl, -3.0);
  // A balance that wasn't sent stays empty, so it can't be mistaken for zero.
  EXPECT_FALSE(m.metrics.openPl);

  // An empty allMetrics object is enough for a message; a missing or null one is not.
  EXPECT_EQ(take<push::AccountMetrics>(decode_one("ACCOUNT_METRICS", R"({"allMetrics":{}})")).accountId, "");
  for (const char* unhandled : {"{}", R"({"allMetrics":null})", R"({"allMetrics":{"equity":"1"}})", "[]"}) {
    EXPECT_EQ(describe(decode_one("ACCOUNT_METRICS", unhandled)),
              std::string("Unhandled ACCOUNT_METRICS ") + unhandled);
  }
}

// The account is spliced in as JSON, so a text id must bring its own quotes, as in R"("ACC-1")",
// while 12345 is a number.
std::vector<Order> orders_of(const std::string& body, const std::string& account = {}) {
  return take<push::Orders>(decode_one("ORDERS", body, account)).orders;
}

// Missing members are derived from others. In the first order, quantity -100 gives SELL, the
// lowest instruments key gives AAPL, createdTime 0 gives the issue time, and lastFillTime 2000
// wins over modifiedTime 1000 for the transaction time.
TEST(PushAccounts, OrdersAreCompleted) {
  std::vector<Order> orders = orders_of(R"([
      {"orderId":12345,"quantity":-100,"instruments":{"MSFT":{"id":1},"AAPL":{"id":2}},"timeInForce":"DAY",
       "createdTime":0,"modifiedTime":1000,"lastFillTime":2000},
      {"quantity":0,"instruments":{"b":1,"B":2},"modifiedTime":1709303405999},
      {"account":"OWN","instrument":"KEEP","side":"SELL","tif":"GTC","timeInForce":"DAY","quantity":5,
       "issueTime":"t1","transactionTime":"t2","createdTime":1,"lastFillTime":1,"instruments":{"Z":1}},
      {"quantity":"100","instruments":{}},
      {"instruments":["AAPL"]}
    ])",
                                        R"("ACC-1")");
  ASSERT_EQ(orders.size(), 5u);
  const Order& a = orders[0];
  EXPECT_EQ(a.account, "ACC-1");
  EXPECT_EQ(a.orderId, "12345");
  EXPECT_EQ(a.instrument, "AAPL");
  EXPECT_EQ(a.side, "SELL");
  EXPECT_EQ(a.tif, "DAY");
  EXPECT_EQ(a.issueTime, "1970-01-01T00:00:00Z");
  EXPECT_EQ(a.transactionTime, "1970-01-01T00:00:02Z");
  // Picking the instrument by key order must not reorder the stored object: MSFT stays first, as
  // sent.
  EXPECT_EQ(a.instruments.compact(), R"({"MSFT":{"id":1},"AAPL":{"id":2}})");

  const Order& b = orders[1];
  EXPECT_EQ(b.instrument, "B");  // byte order: upper case first
  // Zero counts as BUY; only a negative quantity turns the side to SELL.
  EXPECT_EQ(b.side, "BUY");
  EXPECT_FALSE(b.tif);
  EXPECT_FALSE(b.issueTime);
  // Without a fill time, modifiedTime is used. Its last 999 milliseconds are dropped, not rounded
  // up to :06.
  EXPECT_EQ(b.transactionTime, "2024-03-01T14:30:05Z");

  const Order& c = orders[2];  // members it carries itself are kept
  EXPECT_EQ(c.account, "OWN");
  EXPECT_EQ(c.instrument, "KEEP");
  // The quantity of 5 would derive BUY, so this shows the sent side winning.
  EXPECT_EQ(c.side, "SELL");
  EXPECT_EQ(c.tif, "GTC");
  EXPECT_EQ(c.issueTime, "t1");
  EXPECT_EQ(c.transactionTime, "t2");

  const Order& d = orders[3];  // a quantity sent as text is absent, so is the side
  EXPECT_FALSE(d.quantity);
  EXPECT_FALSE(d.side);
  EXPECT_FALSE(d.instrument);
  // An array of names is no source for an instrument, yet it doesn't fail the order.
  EXPECT_FALSE(orders[4].instrument);
}

TEST(PushAccounts, OrdersAccountTextAndFailures) {
  EXPECT_EQ(orders_of(R"([{}])", "12345")[0].account, "12345");
  EXPECT_FALSE(orders_of(R"([{}])")[0].account);
  // An empty account text counts as no account, the same as a missing one.
  EXPECT_FALSE(orders_of(R"([{}])", R"("")")[0].account);

  // The message holds the account itself, so it's known even when the list is empty.
  auto empty = take<push::Orders>(decode_one("ORDERS", "[]", R"("A")"));
  EXPECT_EQ(empty.accountId, "A");
  EXPECT_TRUE(empty.orders.empty());

  // One bad order discards the whole message.
  for (const char* bad : {R"([{"orderId":"1"},{"version":"3"}])", R"({})", R"([{"legs":[{"instrument":5}]}])",
                          R"([{"finalStatus":"true"}])", "null"}) {
    EXPECT_EQ(describe(decode_one("ORDERS", bad)), std::string("Unhandled ORDERS ") + bad) << bad;
  }
}

// Null and absent protection orders both read as JSON null, so the two can't be told apart
// afterwards.
TEST(PushAccounts, PositionsKeepRawMembers) {
  auto m = take<push::Positions>(decode_one("POSITIONS", R"([
      {"uid":"p1","positionKey":{"instrumentId":77,"positionCode":"PC"},"quantity":10,
       "takeProfit":{"price":12.5,"type":"LIMIT"},"stopLoss":null},
      {"uid":"p2"}])",
                                            "9"));
  EXPECT_EQ(m.accountId, "9");
  ASSERT_EQ(m.positions.size(), 2u);
  EXPECT_EQ(m.positions[0].positionKey->instrumentId, "77");
  EXPECT_EQ(m.positions[0].takeProfit.compact(), R"({"price":12.5,"type":"LIMIT"})");
  EXPECT_TRUE(m.positions[0].stopLoss.is_null());
  EXPECT_TRUE(m.positions[1].takeProfit.is_null());
  EXPECT_FALSE(m.positions[1].symbol);  // completed later by the session state

  // The fractional time in the second entry also costs the valid first one.
  EXPECT_EQ(describe(decode_one("POSITIONS", R"([{"uid":"p1"},{"time":1.5}])")).rfind("Unhandled POSITIONS", 0), 0u);
}

// Text and numeric ids both end up as text, and an id may be absent. A precision of 3000000000
// exceeds the signed 32-bit maximum of 2147483647 and is refused, not wrapped.
TEST(PushAccounts, Instruments) {
  auto m = take<push::Instruments>(decode_one(
      "INSTRUMENTS", R"([{"id":5,"symbol":"AAPL","precision":2,"additionalFields":{"k":"v"}},{"symbol":"B"}])"));
  ASSERT_EQ(m.instruments.size(), 2u);
  EXPECT_EQ(m.instruments[0].id, "5");
  EXPECT_EQ(m.instruments[0].additionalFields, (std::map<std::string, std::string>{{"k", "v"}}));
  for (const char* bad : {R"([{"additionalFields":{"k":1}}])", R"([{"precision":3000000000}])", "{}"}) {
    EXPECT_EQ(describe(decode_one("INSTRUMENTS", bad)), std::string("Unhandled INSTRUMENTS ") + bad);
  }
}

// Parameters go in as raw JSON and category as unescaped text between quotes, so a quoted
// parameter makes parametersTO a string instead of an object.
std::string notification(const std::string& parameters, const std::string& category = "TRADE_LOG") {
  return R"({"messageCategory":")" + category + R"(","parametersTO":)" + parameters + "}";
}

// Of ten entries only the first two count. The others have another category, another status, an
// empty reason, lower-case "rejected", or no usable parameters, and are skipped without failing
// the message.
TEST(PushAccounts, MessageRejections) {
  const std::string body =
      "[" + notification(R"({"orderStatus":"REJECTED","rejectReason":"R1","symbol":"A","orderKey":"K1"})") + "," +
      notification(R"({"orderStatus":"REJECTED","rejectReason":"R2","orderKey":5,"orderCode":"C2"})") + "," +
      notification(R"({"orderStatus":"REJECTED","rejectReason":"R3"})", "OTHER") + "," +
      notification(R"({"orderStatus":"FILLED","rejectReason":"R4"})") + "," +
      notification(R"({"orderStatus":"REJECTED","rejectReason":""})") + "," +
      notification(R"({"orderStatus":"rejected","rejectReason":"R5"})") + "," + notification(R"("REJECTED")") + "," +
      R"({"messageCategory":"TRADE_LOG"}, 7, null)" + "]";
  auto m = take<push::OrderRejections>(decode_one("MESSAGE", body));
  ASSERT_EQ(m.rejections.size(), 2u);
  EXPECT_EQ(m.rejections[0], (OrderRejection{"K1", "A", "R1"}));
  // The numeric orderKey is passed over for orderCode, and the missing symbol becomes empty text.
  EXPECT_EQ(m.rejections[1], (OrderRejection{"C2", "", "R2"}));

  // The message is moved from here and must not be read afterwards. Each rejection becomes its own
  // event, in order.
  std::vector<StateEvent> events = expand(std::move(m));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<event::OrderRejection>(events[1]).rejection.reason, "R2");

  // The elements are spelled as std::string because a braced list in a range-for needs one common
  // type. With no rejection to report, the message is unhandled, not an empty list.
  for (std::string nothing : {std::string("[]"), std::string("{}"),
                              "[" + notification(R"({"orderStatus":"REJECTED","rejectReason":""})") + "]"}) {
    EXPECT_EQ(describe(decode_one("MESSAGE", nothing)), "Unhandled MESSAGE " + nothing);
  }
}

}  // namespace
}  // namespace orvane::dxtrade
