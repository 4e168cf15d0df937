// The scenario's "rest" section and the times it lets orders and locates give relative to now.

#include "rest_scenario.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "scenario.hpp"

namespace orvane::sandbox {
namespace {

using json = nlohmann::json;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(RestScenario, SectionAndLocateFallbacks) {
  auto s = parse_scenario_text(R"({"rest": {"push_delay_ms": 5, "history_delay_ms": 6,
      "market": {"A": {"last": 2.5}},
      "locates": {"A": {"reject": "no"}, "*": {"rate": 0.2, "silent": true, "available": 7}}}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->rest.push_delay_ms, 5u);
  EXPECT_EQ(s->rest.history_delay_ms, 6u);
  EXPECT_EQ(s->rest.market["A"]["last"], 2.5);
  EXPECT_EQ(s->rest.locate_for("A").reject, "no");
  LocateReaction other = s->rest.locate_for("B");
  EXPECT_EQ(other.reject, std::nullopt);
  EXPECT_EQ(other.rate, 0.2);
  EXPECT_EQ(other.available, 7);
  EXPECT_TRUE(other.silent);
  EXPECT_EQ(other.message_type, "SHORT_LOCATE_UPDATE");

  auto plain = parse_scenario_text("{}");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->rest.locate_for("X").rate, 0.01);
  EXPECT_EQ(plain->rest.locate_for("X").status, "QUOTED");

  auto wrong = parse_scenario_text(R"({"rest": {"locates": {"A": {"rate": "cheap"}}}})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().rfind("invalid scenario: ", 0), 0u) << wrong.error();
}

TEST(RestScenario, RelativeTimesBecomeAbsolute) {
  const std::int64_t now = 1'700'000'000'000;
  json filled = json::parse(R"({"age_minutes": 10, "filledQuantity": 5})");
  resolve_order_times(filled, now);
  EXPECT_EQ(filled, json::parse(R"({"createdTime": 1699999400000, "modifiedTime": 1699999402000,
                                    "lastFillTime": 1699999402000, "filledQuantity": 5})"));
  json working = json::parse(R"({"age_minutes": 1, "filledQuantity": 0, "modifiedTime": 5})");
  resolve_order_times(working, now);
  EXPECT_EQ(working, json::parse(R"({"createdTime": 1699999940000, "modifiedTime": 5, "filledQuantity": 0})"));
  json fixed = json::parse(R"({"createdTime": 1})");
  resolve_order_times(fixed, now);
  EXPECT_EQ(fixed, json::parse(R"({"createdTime": 1})"));

  json locate = json::parse(R"({"orderId": 1, "age_minutes": 2, "expires_in_minutes": 30})");
  resolve_locate_times(locate, now);
  EXPECT_EQ(locate, json::parse(R"({"orderId": 1, "createdTime": 1699999880000, "expiresIn": 1700001800000})"));
}

TEST(RestScenario, DemoHasBorrowStatusRecentHistoryAndAnOpenOffer) {
  std::int64_t before = now_ms();
  auto demo = load_scenario_file(std::string(ORVANE_SOURCE_DIR) + "/sandbox/scenarios/demo.json");
  ASSERT_TRUE(demo) << demo.error();
  int with_borrow = 0;
  for (const json& instrument : demo->instruments) {
    const json fields = instrument.value("additionalFields", json::object());
    if (fields.contains("EASY_TO_BORROW") || fields.contains("easyToBorrow")) ++with_borrow;
  }
  EXPECT_GE(with_borrow, 4);

  const ScenarioAccount* paper = demo->find_account("DX-PAPER-1001");
  ASSERT_NE(paper, nullptr);
  int last_ten_minutes = 0;
  int older_than_a_day = 0;
  for (const json& order : paper->order_history) {
    EXPECT_FALSE(order.contains("age_minutes"));
    std::int64_t modified = order.at("modifiedTime").get<std::int64_t>();
    if (modified >= before - 10 * 60'000) ++last_ten_minutes;
    if (modified < before - 24 * 3'600'000) ++older_than_a_day;
  }
  EXPECT_GE(last_ten_minutes, 1);
  EXPECT_GE(older_than_a_day, 2);

  bool open_offer = false;
  for (const json& locate : paper->short_locates) {
    if (locate.value("state", "") == "LOCATE_OFFER_RECEIVED" && locate.value("expiresIn", std::int64_t{0}) > before) {
      open_offer = true;
    }
  }
  EXPECT_TRUE(open_offer);
  EXPECT_TRUE(demo->rest.locate_for("AMC").reject.has_value());
}

}  // namespace
}  // namespace orvane::sandbox
