/*
 * Reads small JSON texts into model records with read_text and checks which inputs are accepted,
 * which leave a member absent and which fail the whole record. Members follow different rules:
 * lenient ones take or skip a value of the wrong type, strict ones reject the record. A failed
 * read returns an error whose message names the place and the reason.
 */
#include "dxtrade/json_read.hpp"

#include <gtest/gtest.h>

#include "dxtrade/model_json.hpp"

namespace orvane {
namespace {

using json::read_text;

// orderId becomes text whatever its JSON type. Numbers and booleans keep their spelling, lists and
// objects turn into compact JSON with the keys in the order sent, and null counts as absent.
TEST(JsonReadRules, LenientTextTakesAnyValue) {
  struct Case {
    const char* json;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"orderId":"A-1"})", "A-1"},
      {R"({"orderId":12345})", "12345"},
      {R"({"orderId":1.5})", "1.5"},
      {R"({"orderId":true})", "true"},
      {R"({"orderId":[1,"x"]})", R"([1,"x"])"},
      {R"({"orderId":{"b":1,"a":2}})", R"({"b":1,"a":2})"},
      {R"({"orderId":null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto order = read_text<Order>(c.json);
    ASSERT_TRUE(order) << c.json << ": " << order.error().message();
    EXPECT_EQ(order->orderId, c.expected) << c.json;
  }
}

// A value of another type leaves the quantity absent, but the record is still read. Even the text
// "100" is not converted.
TEST(JsonReadRules, LenientNumberOnlyAcceptsNumbers) {
  struct Case {
    const char* json;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {R"({"quantity":100})", 100.0},          {R"({"quantity":-0.5})", -0.5},
      {R"({"quantity":"100"})", std::nullopt}, {R"({"quantity":true})", std::nullopt},
      {R"({"quantity":null})", std::nullopt},  {R"({"quantity":[1]})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto order = read_text<Order>(c.json);
    ASSERT_TRUE(order) << c.json;
    EXPECT_EQ(order->quantity, c.expected) << c.json;
  }
}

// Here one wrong type costs the whole record. An int64 member rejects 1.0 although it is a whole
// number, and 9223372036854775808 is one above the largest int64.
TEST(JsonReadRules, StrictMembersFailTheRecordOnWrongTypes) {
  const char* failing[] = {
      R"({"version":"3"})",                  // int64 from a string
      R"({"version":1.0})",                  // int64 from a float
      R"({"version":9223372036854775808})",  // does not fit int64
      R"({"account":5})",                    // text from a number
      R"({"finalStatus":"true"})",           // bool from a string
      R"({"legs":{}})",                      // list from an object
      R"({"legs":[{"instrument":1}]})",      // element of a list
      R"([])",                               // not an object
  };
  for (const char* json : failing) {
    EXPECT_FALSE(read_text<Order>(json)) << json;
  }
  // The message starts with the path to the bad value, built from the list name, the index and the
  // member name.
  auto err = read_text<Order>(R"({"legs":[{"positionEffect":7}]})").error();
  EXPECT_EQ(err.message(), "legs[0].positionEffect: invalid type: integer `7`, expected a string");
}

TEST(JsonReadRules, NullAndMissingLeaveOptionalsAbsentAndUnknownKeysAreIgnored) {
  auto order = read_text<Order>(R"({"account":null,"whatever":{"deep":[1,2]},"legs":null,"side":"BUY"})");
  ASSERT_TRUE(order);
  EXPECT_FALSE(order->account);
  EXPECT_FALSE(order->legs);
  EXPECT_EQ(order->side, "BUY");
}

// 2147483647 is the largest int32; one more fails the record instead of wrapping round.
TEST(JsonReadRules, Int32MustFit) {
  EXPECT_TRUE(read_text<Instrument>(R"({"precision":2147483647})"));
  EXPECT_FALSE(read_text<Instrument>(R"({"precision":2147483648})"));
}

// A single value that is not a string rejects the record; the good entries are not kept.
TEST(JsonReadRules, MapValuesMustAllBeStrings) {
  auto ok = read_text<Instrument>(R"({"additionalFields":{"EASY_TO_BORROW":"true"}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->additionalFields->at("EASY_TO_BORROW"), "true");
  EXPECT_FALSE(read_text<Instrument>(R"({"additionalFields":{"EASY_TO_BORROW":"true","lot":100}})"));
}

TEST(JsonReadRules, RawMembersKeepTheValue) {
  auto p = read_text<Position>(R"({"takeProfit":{"price":12.5,"type":"LIMIT"}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->takeProfit.compact(), R"({"price":12.5,"type":"LIMIT"})");
  // A raw member that was never sent reads as null, so callers need no separate test for absence.
  EXPECT_TRUE(p->stopLoss.is_null());
}

// The id is a required key but a lenient value: null gives an empty text, a list its compact JSON,
// and a missing key fails the record.
TEST(JsonReadRules, AccountIdRule) {
  struct Case {
    const char* json;
    std::string id;
  };
  const Case cases[] = {
      {R"({"id":"A1"})", "A1"}, {R"({"id":7001})", "7001"}, {R"({"id":null})", ""}, {R"({"id":[1]})", "[1]"}};
  for (const Case& c : cases) {
    auto a = read_text<DxTradeAccount>(c.json);
    ASSERT_TRUE(a) << c.json;
    EXPECT_EQ(a->id, c.id);
  }
  auto missing = read_text<DxTradeAccount>(R"({"accountCode":"X"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `id`");
}

// White space may surround the document, but a second value or stray text after it is an error,
// and so is an empty text.
TEST(JsonReadRules, WholeTextMustBeOneDocument) {
  EXPECT_TRUE(read_text<Order>("  {}\n"));
  EXPECT_FALSE(read_text<Order>("{} x"));
  EXPECT_FALSE(read_text<Order>("{}{}"));
  EXPECT_FALSE(read_text<Order>(""));
  EXPECT_FALSE(read_text<Order>("{\"account\":\"\xff\"}"));  // not UTF-8
}

}  // namespace
}  // namespace orvane
