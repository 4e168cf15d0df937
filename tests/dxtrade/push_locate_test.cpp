/*
 * Checks how short locate messages, user settings and default routes are turned into typed
 * messages. Each body is decoded under its type name, then either taken out as the expected kind
 * and compared field by field, or, when it must not read, compared with "Unhandled", the type and
 * the unchanged body. Locate orders and locate updates end in the same request struct but follow
 * different rules for ids, status words, zero times and nulls, so their tests are not
 * interchangeable. One test goes further and applies the expanded events to a BrokerState.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "broker_state.hpp"
#include "dxtrade/push_message.hpp"
#include "dxtrade/push_test_support_messages.hpp"

namespace orvane::dxtrade {
namespace {

using orvane::testing::decode_one;
using orvane::testing::describe;
using orvane::testing::take;

// The time expected where a message has no usable creation time. It equals 1709303405000 ms, which
// is also the createdTime of the first locate order below, so only the orders without a time prove
// the fallback.
constexpr const char* kNowText = "2024-03-01T14:30:05Z";

TEST(PushLocate, Destinations) {
  EXPECT_EQ(take<push::ShortLocateDestinations>(
                decode_one("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["LOC1","LOC2"]})"))
                .destinations,
            (std::vector<std::string>{"LOC1", "LOC2"}));
  // A missing key gives an empty list, while a key that is present with null or a bare string
  // makes the message unreadable.
  EXPECT_TRUE(take<push::ShortLocateDestinations>(decode_one("SHORT_LOCATE_DESTINATIONS", "{}")).destinations.empty());
  for (const char* bad : {R"({"destinationCodes":null})", R"({"destinationCodes":"LOC1"})", "[]"}) {
    EXPECT_EQ(describe(decode_one("SHORT_LOCATE_DESTINATIONS", bad)),
              std::string("Unhandled SHORT_LOCATE_DESTINATIONS ") + bad);
  }
}

// Decodes a body that must read as locate orders and returns the requests in body order. Bodies
// that are expected to fail go through decode_one and describe instead.
std::vector<ShortLocateRequest> locate_orders(const std::string& body) {
  return take<push::ShortLocateOrders>(decode_one("SHORT_LOCATE_ORDER", body)).requests;
}

TEST(PushLocate, LocateOrdersAreConverted) {
  // The three orders differ in what they say about the offer: the first has a quantity and an
  // expiry, the second an expiry but a quantity of 0, the third a quantity but an expiry of 0.
  std::vector<ShortLocateRequest> r = locate_orders(R"([
      {"orderId":501,"accountId":"A","accountCode":"C","createdTime":1709303405000,"state":"LOCATE_OFFER_RECEIVED",
       "symbol":"GME","requestedQuantity":100,"offerQuantity":50,"filledQuantity":0,"offerPrice":0.05,
       "fillPrice":0,"totalPrice":2.5,"provider":"LOC1","expiresIn":1709303465000,"rejectReason":null},
      {"orderId":-7,"state":"LOCATE_FILLED","offerQuantity":0,"expiresIn":1709303465000},
      {"orderId":3,"state":"SOMETHING_NEW","offerQuantity":50,"expiresIn":0,"createdTime":0}
    ])");
  ASSERT_EQ(r.size(), 3u);
  // The numeric order id becomes text, provider becomes the destination, and the offer's quantity,
  // price and total price become the available quantity, rate and total cost.
  ShortLocateRequest first;
  first.id = "501";
  first.symbol = "GME";
  first.destination = "LOC1";
  first.createdTime = "2024-03-01T14:30:05Z";
  // 1709303465000 is 60,000 ms after the creation time, hence one minute later.
  first.expiresAt = "2024-03-01T14:31:05Z";
  first.availableQuantity = 50;
  first.ratePerShare = 0.05;
  first.totalCost = 2.5;
  first.requestedQuantity = 100;
  first.status = ShortLocateStatus::Quoted;
  EXPECT_EQ(r[0], first);

  EXPECT_EQ(r[1].id, "-7");
  EXPECT_EQ(r[1].status, ShortLocateStatus::Accepted);
  EXPECT_FALSE(r[1].expiresAt);           // no offer, no expiry
  EXPECT_EQ(r[1].createdTime, kNowText);  // missing creation time: now
  EXPECT_EQ(r[1].symbol, "");

  EXPECT_EQ(r[2].status, ShortLocateStatus::Pending);
  // Expiry has three forms: unset when there is no offer, empty when there is an offer without a
  // time, and a time text otherwise. Code that tests only whether it is set would take this one
  // for a known expiry.
  EXPECT_EQ(r[2].expiresAt, "");
  // A creation time of 0 counts as missing for orders, whereas an update with 0 gives 1970.
  EXPECT_EQ(r[2].createdTime, kNowText);

  struct StateCase {
    const char* state;
    ShortLocateStatus status;
  };
  // States are matched exactly, and unknown ones fall back to Pending. That includes the
  // lower-case spelling and DECLINED, which is a known word only in updates.
  const StateCase states[] = {
      {"PRICE_INQUIRED", ShortLocateStatus::Pending}, {"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted},
      {"EXPIRED", ShortLocateStatus::Expired},        {"REJECTED", ShortLocateStatus::Failed},
      {"DECLINED", ShortLocateStatus::Pending},       {"locate_filled", ShortLocateStatus::Pending}};
  for (const StateCase& s : states) {
    // An order holding nothing but its state still reads, so the members left out are optional.
    EXPECT_EQ(locate_orders(std::string(R"([{"state":")") + s.state + "\"}]")[0].status, s.status) << s.state;
  }

  // An empty array is a valid message with no requests and therefore no events, not an unreadable
  // one.
  auto empty = decode_one("SHORT_LOCATE_ORDER", "[]");
  EXPECT_EQ(describe(empty), "ShortLocateOrders");
  EXPECT_TRUE(expand(std::move(empty)).empty());

  // Null fails every member but rejectReason; so do wrong types.
  for (const char* bad : {R"([{"orderId":null}])", R"([{"provider":null}])", R"([{"offerPrice":"1"}])",
                          R"([{"orderId":"501"}])", R"([{"orderId":1.5}])", R"([{"rejectReason":5}])", "{}"}) {
    // One bad member makes the whole message unhandled, and its body must come back exactly as
    // sent.
    EXPECT_EQ(describe(decode_one("SHORT_LOCATE_ORDER", bad)), std::string("Unhandled SHORT_LOCATE_ORDER ") + bad);
  }
}

TEST(PushLocate, LocateOrdersUseTheClockWhenNoNowIsGiven) {
  using namespace std::chrono;
  // Dividing by 1000 drops the milliseconds, because the time text has whole seconds:
  // 1709303405999 becomes 1709303405.
  const std::int64_t before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000;
  // No options are passed here, so the decoder has to take the time from the system clock.
  DecodedFrame frame = decode_frame(R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":1}]})");
  const std::int64_t after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000;
  auto r = take<push::ShortLocateOrders>(std::move(frame.messages.at(0))).requests.at(0);
  // The second may tick over between the two clock readings, so either one is accepted. They are
  // multiplied back because utc_time_text takes milliseconds.
  EXPECT_TRUE(r.createdTime == utc_time_text(before * 1000) || r.createdTime == utc_time_text(after * 1000))
      << r.createdTime;
}

// Decodes a body that must read as a locate update and returns its single request. The type is a
// parameter because four type names share this format.
ShortLocateRequest update_of(const char* type, const std::string& body) {
  return take<push::ShortLocateUpdate>(decode_one(type, body)).request;
}

TEST(PushLocate, UpdateBodiesAllFourTypes) {
  for (const char* type :
       {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS", "SHORT_LOCATE_REQUEST"}) {
    // With only "quantity" given, 100 serves as both the requested and the available quantity. The
    // total cost is then worked out as 100 * 0.05 = 5.0, and the expiry is empty rather than unset
    // because there is a quote.
    ShortLocateRequest r = update_of(type, R"({"requestId":"R","quantity":100,"ratePerShare":0.05})");
    ShortLocateRequest expected;
    expected.id = "R";
    expected.requestedQuantity = 100;
    expected.availableQuantity = 100;
    expected.ratePerShare = 0.05;
    expected.totalCost = 5.0;
    expected.expiresAt = "";
    expected.createdTime = kNowText;
    expected.status = ShortLocateStatus::Pending;
    EXPECT_EQ(r, expected) << type;
  }
}

TEST(PushLocate, UpdateFieldPrecedence) {
  // Gives both members of each competing pair different values, so the result shows which one
  // wins: id over requestId, the specific quantities over quantity, ratePerShare over rate, and
  // expiresAt over expirationTime.
  ShortLocateRequest full = update_of("SHORT_LOCATE_UPDATE", R"({"id":"I","requestId":"R","symbol":"GME",
      "requestedQuantity":300,"quantity":100,"destination":"LOC2","status":"QUOTED","availableQuantity":200,
      "rate":0.1,"ratePerShare":0.02,"totalCost":7.5,"expiresAt":"soon","expirationTime":0,"createdTime":0,
      "message":"hi"})");
  EXPECT_EQ(full.id, "I");
  EXPECT_EQ(full.symbol, "GME");
  EXPECT_EQ(full.destination, "LOC2");
  EXPECT_EQ(full.requestedQuantity, 300);
  EXPECT_EQ(full.availableQuantity, 200);
  EXPECT_EQ(full.ratePerShare, 0.02);
  // The total that was sent wins over the computed one, which would be 200 * 0.02 = 4.
  EXPECT_EQ(full.totalCost, 7.5);
  // The expiry text is passed on as it is, without being checked as a time.
  EXPECT_EQ(full.expiresAt, "soon");
  EXPECT_EQ(full.createdTime, "1970-01-01T00:00:00Z");
  EXPECT_EQ(full.status, ShortLocateStatus::Quoted);

  ShortLocateRequest rate = update_of("SHORT_LOCATE_QUOTE", R"({"id":"I","rate":0.5,"availableQuantity":10,
      "expirationTime":1709303465000})");
  // The available quantity of 10 does not fill in the requested one, though it does give the
  // total: 10 * 0.5 = 5.
  EXPECT_EQ(rate.requestedQuantity, 0);
  EXPECT_EQ(rate.ratePerShare, 0.5);
  EXPECT_EQ(rate.totalCost, 5.0);
  EXPECT_EQ(rate.expiresAt, "2024-03-01T14:31:05Z");

  // No quote at all: no expiry, the numbers stay 0.
  ShortLocateRequest status = update_of("SHORT_LOCATE_STATUS", R"({"id":"I","status":"FILLED","totalCost":9})");
  // With neither a quantity nor a rate, the total cost of 9 that was sent is dropped too.
  EXPECT_FALSE(status.expiresAt);
  EXPECT_EQ(status.status, ShortLocateStatus::Accepted);
  EXPECT_EQ(status.availableQuantity, 0);
  EXPECT_EQ(status.totalCost, 0.0);
}

TEST(PushLocate, UpdateStatusTable) {
  struct Case {
    const char* status;
    ShortLocateStatus expected;
  };
  // Updates have their own status words, apart from the order states: LOCATE_FILLED means Accepted
  // for an order but is unknown here and falls back to Pending. Matching is exact, so "available"
  // is unknown as well.
  const Case cases[] = {
      {"PENDING", ShortLocateStatus::Pending},
      {"SUBMITTED", ShortLocateStatus::Pending},
      {"PROCESSING", ShortLocateStatus::Pending},
      {"QUOTED", ShortLocateStatus::Quoted},
      {"OFFER", ShortLocateStatus::Quoted},
      {"AVAILABLE", ShortLocateStatus::Quoted},
      {"ACCEPTED", ShortLocateStatus::Accepted},
      {"FILLED", ShortLocateStatus::Accepted},
      {"CONFIRMED", ShortLocateStatus::Accepted},
      {"DECLINED", ShortLocateStatus::Declined},
      {"REJECTED_BY_USER", ShortLocateStatus::Declined},
      {"EXPIRED", ShortLocateStatus::Expired},
      {"TIMEOUT", ShortLocateStatus::Expired},
      {"FAILED", ShortLocateStatus::Failed},
      {"REJECTED", ShortLocateStatus::Failed},
      {"ERROR", ShortLocateStatus::Failed},
      {"available", ShortLocateStatus::Pending},
      {"LOCATE_FILLED", ShortLocateStatus::Pending},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_of("SHORT_LOCATE_QUOTE", std::string(R"({"id":"R","status":")") + c.status + "\"}").status,
              c.expected)
        << c.status;
  }
  // A null status reads like a missing one and does not fail the update.
  EXPECT_EQ(update_of("SHORT_LOCATE_QUOTE", R"({"id":"R","status":null})").status, ShortLocateStatus::Pending);
}

TEST(PushLocate, UpdateFailures) {
  // An update needs an id or a requestId, and it must be text: the number 5 fails here, although
  // order ids are numbers. Null in both counts as having none.
  for (const char* bad : {"{}", R"({"message":"no id"})", R"({"id":null,"requestId":null})", R"({"id":5})",
                          R"({"id":"R","quantity":"5"})", R"({"id":"R","rate":"0.1"})", "[]", "null"}) {
    EXPECT_EQ(describe(decode_one("SHORT_LOCATE_UPDATE", bad)), std::string("Unhandled SHORT_LOCATE_UPDATE ") + bad);
  }
}

TEST(PushLocate, StatusUpdateReplacesAQuotedRequestWhole) {
  BrokerState state;
  // Both updates carry the id L and are applied in turn to the same state, so the second must find
  // the first one's entry.
  for (const char* body : {R"({"id":"L","availableQuantity":100,"ratePerShare":0.1,"status":"QUOTED"})",
                           R"({"id":"L","status":"FILLED"})"}) {
    for (StateEvent& e : expand(decode_one("SHORT_LOCATE_STATUS", body))) state.apply(std::move(e));
  }
  ASSERT_EQ(state.short_locates.size(), 1u);
  EXPECT_EQ(state.short_locates[0].status, ShortLocateStatus::Accepted);
  // The 100 shares and the expiry of the quote are gone, so updates are not merged. A status
  // message without quote numbers wipes the earlier ones.
  EXPECT_EQ(state.short_locates[0].availableQuantity, 0);
  EXPECT_FALSE(state.short_locates[0].expiresAt);
}

TEST(PushLocate, UserSettingsAndDefaultRoutes) {
  EXPECT_EQ(take<push::UserSettings>(decode_one("USER_SETTINGS", R"({"settings":{"DEFAULT_ORDER_ROUTE_1 STOCK":"X"}})"))
                .settings,
            (UserSettingsMap{{"DEFAULT_ORDER_ROUTE_1 STOCK", "X"}}));
  EXPECT_TRUE(take<push::UserSettings>(decode_one("USER_SETTINGS", R"({"settings":{}})")).settings.empty());
  // The settings map may be empty but not missing or null, and one null value inside it fails the
  // whole message.
  for (const char* bad : {"{}", R"({"settings":null})", R"({"settings":{"a":null}})", "[]"}) {
    EXPECT_EQ(describe(decode_one("USER_SETTINGS", bad)), std::string("Unhandled USER_SETTINGS ") + bad);
  }

  // An account with no routes, "55", keeps its entry with an empty map instead of being left out.
  EXPECT_EQ(
      take<push::DefaultRoutes>(decode_one("RUZI_DEFAULT_BROKERAGE_ROUTING",
                                           R"({"defaultRoutes":{"1234":{"STOCK":"SMART","OPTION":"CBOE"},"55":{}}})"))
          .routes,
      (DefaultRoutesMap{{"1234", {{"OPTION", "CBOE"}, {"STOCK", "SMART"}}}, {"55", {}}}));
  for (const char* bad : {"{}", R"({"defaultRoutes":{"1":"SMART"}})", R"({"defaultRoutes":{"1":{"STOCK":1}}})"}) {
    EXPECT_EQ(describe(decode_one("RUZI_DEFAULT_BROKERAGE_ROUTING", bad)),
              std::string("Unhandled RUZI_DEFAULT_BROKERAGE_ROUTING ") + bad);
  }
}

}  // namespace
}  // namespace orvane::dxtrade
