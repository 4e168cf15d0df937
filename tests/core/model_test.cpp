#include "model.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>
#include <tuple>

#include "error.hpp"
#include "numbers.hpp"

namespace orvane {
namespace {

TEST(OrderJson, EmptyOrderHas24NullKeys) {
  EXPECT_EQ(order_json(Order{}),
            R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
            R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,"finalStatus":null,)"
            R"("side":null,"tif":null,"legs":null,"issueTime":null,"transactionTime":null,"orderChainId":null,)"
            R"("quantity":null,"limitPrice":null,"averagePrice":null,"filledQuantity":null,)"
            R"("remainingQuantity":null,"rejectReason":null,"timeInForce":null})");
}

TEST(OrderJson, FloatsKeepAFractionAndNonFiniteIsNull) {
  Order o;
  o.quantity = 100;
  o.limitPrice = 12.25;
  o.averagePrice = std::numeric_limits<double>::infinity();
  o.filledQuantity = 1e21;
  o.version = 3;
  o.finalStatus = false;
  o.instrument = "A\"B\\C\n";
  o.legs = std::vector<OrderLeg>{OrderLeg{.legRatio = 1}};
  o.createdTime = 5;  // never written
  std::string json = order_json(o);
  EXPECT_NE(json.find(R"("quantity":100.0,)"), std::string::npos);
  EXPECT_NE(json.find(R"("limitPrice":12.25,)"), std::string::npos);
  EXPECT_NE(json.find(R"("averagePrice":null,)"), std::string::npos);
  EXPECT_NE(json.find(R"("filledQuantity":1e+21,)"), std::string::npos);
  EXPECT_NE(json.find(R"("version":3,)"), std::string::npos);
  EXPECT_NE(json.find(R"("finalStatus":false,)"), std::string::npos);
  EXPECT_NE(json.find(R"("instrument":"A\"B\\C\n",)"), std::string::npos);
  EXPECT_NE(json.find(R"("legRatio":1.0,)"), std::string::npos);
  EXPECT_EQ(json.find("createdTime"), std::string::npos);
}

TEST(OrderJson, PrettyArrayUsesTwoSpaces) {
  Order o;
  o.side = "BUY";
  o.legs = std::vector<OrderLeg>{OrderLeg{.instrument = "ABC"}};
  std::string text = orders_json_pretty({o});
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"account\": null,\n    \"orderId\": null,\n")) << text;
  EXPECT_NE(text.find("    \"legs\": [\n      {\n        \"instrument\": \"ABC\",\n"), std::string::npos);
  EXPECT_NE(text.find("        \"averagePrice\": null\n      }\n    ],\n    \"issueTime\": null,"), std::string::npos);
  EXPECT_TRUE(text.ends_with(",\n    \"timeInForce\": null\n  }\n]")) << text;
  EXPECT_EQ(orders_json_pretty({}), "[]");
  o.legs = std::vector<OrderLeg>{};
  EXPECT_NE(orders_json_pretty({o}).find("\"legs\": [],"), std::string::npos);
}

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"", R"("\"")"},
      {"a\\b", R"("a\\b")"},
      {"end\\", R"("end\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0here", 8), R"("nul\u0000here")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"/", R"("/")"},
  };
  for (const auto& [text, json] : cases) {
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x" + json) << text;
  }
}

TEST(OrderJson, IntegersAndFloatsAtTheirLimits) {
  Order o;
  o.version = std::numeric_limits<std::int64_t>::min();
  o.legCount = 0;
  o.quantity = -0.5;
  o.limitPrice = std::numeric_limits<double>::quiet_NaN();
  o.averagePrice = 1.7976931348623157e308;
  o.filledQuantity = 5e-324;
  o.remainingQuantity = -3;
  const std::string json = order_json(o);
  EXPECT_NE(json.find(R"("version":-9223372036854775808,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("legCount":0,)"), std::string::npos);
  EXPECT_NE(json.find(R"("quantity":-0.5,"limitPrice":null,"averagePrice":1.7976931348623157e+308,)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("filledQuantity":5e-324,"remainingQuantity":-3.0,)"), std::string::npos) << json;
}

TEST(UtcTimeText, RendersWholeSecondsOrNothing) {
  EXPECT_EQ(utc_time_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_time_text(1709303405123), "2024-03-01T14:30:05Z");
  EXPECT_EQ(utc_time_text(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(utc_time_text(253402300800000), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(utc_time_text(std::numeric_limits<std::int64_t>::max()), "");
  EXPECT_EQ(utc_time_text(std::numeric_limits<std::int64_t>::min()), "");
}

TEST(ShortLocateStatusText, DisplayTexts) {
  EXPECT_EQ(display_text(ShortLocateStatus::Pending), "Pending");
  EXPECT_EQ(display_text(ShortLocateStatus::Quoted), "Quoted");
  EXPECT_EQ(display_text(ShortLocateStatus::Accepted), "Accepted");
  EXPECT_EQ(display_text(ShortLocateStatus::Declined), "Declined");
  EXPECT_EQ(display_text(ShortLocateStatus::Expired), "Expired");
  EXPECT_EQ(display_text(ShortLocateStatus::Failed), "Failed");
}

TEST(StateEventNumbers, VariantsKeepTheirOrder) {
  EXPECT_EQ(StateEvent(event::Accounts{}).index(), 0u);
  EXPECT_EQ(StateEvent(event::ShortLocateDestinations{}).index(), 7u);
  EXPECT_EQ(StateEvent(event::Idle{}).index(), 14u);
}

TEST(CoreErrorText, DisplayTexts) {
  EXPECT_EQ(CoreError::config("x").display(), "config error: x");
  EXPECT_EQ(CoreError::login("x").display(), "login failed: x");
  EXPECT_EQ(CoreError::http("HTTP 401 from https://h/api/auth/login: no").display(),
            "HTTP error: HTTP 401 from https://h/api/auth/login: no");
  EXPECT_EQ(CoreError::websocket("x").display(), "WebSocket error: x");
  EXPECT_EQ(CoreError::json("x").display(), "JSON error: x");
  EXPECT_EQ(CoreError::io("x").display(), "IO error: x");
  EXPECT_EQ(CoreError::live_account_guard("U1", false).display(),
            "live account guard: account U1 is not a paper account (paperMoney=Some(false)). Set allow_live = true "
            "to trade on live accounts.");
  EXPECT_EQ(CoreError::live_account_guard("unknown", std::nullopt).display(),
            "live account guard: account unknown is not a paper account (paperMoney=None). Set allow_live = true to "
            "trade on live accounts.");
  const std::vector<std::string> available{"D1001", "D2002"};
  EXPECT_EQ(account_not_available("D9999", available).display(),
            "config error: Account D9999 is not available; available accounts: D1001, D2002");
}

TEST(CoreErrorText, SystemFailuresCarryTheirNumberAndTheSystemsText) {
  const std::string reason = std::system_category().message(ENOENT);
  for (const auto& [context, text] : std::vector<std::pair<std::string, std::string>>{
           {"", reason}, {"cannot open /x", "cannot open /x: " + reason}}) {
    const CoreError error = CoreError::system(ENOENT, context);
    EXPECT_EQ(error.kind(), ErrorKind::Io);
    EXPECT_EQ(error.message(), text);
    EXPECT_EQ(error.code(), ErrorCode::system(ENOENT));
  }
#ifndef _WIN32
  EXPECT_EQ(CoreError::system(EACCES, "lock /f").message(), "lock /f: Permission denied");
#endif
}

TEST(Numbers, Forms) {
  EXPECT_EQ(float_form(12), "12.0");
  EXPECT_EQ(float_form(0), "0.0");
  EXPECT_EQ(float_form(-0.5), "-0.5");
  EXPECT_EQ(float_form(std::nan("")), "null");
  EXPECT_EQ(shortest_decimal(1), "1");
  EXPECT_EQ(shortest_decimal(0.01), "0.01");
  EXPECT_EQ(shortest_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest_decimal(-1.5e-7), "-0.00000015");
  EXPECT_EQ(truncate_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(truncate_chars("abc", 5), "abc");
  EXPECT_EQ(to_upper_unicode("msft \xc3\xa9t\xc3\x9f"), "MSFT \xc3\x89TSS");
}

// Only the ASCII letters change case: the other bytes, UTF-8 included, stay as they are.
TEST(Numbers, AsciiCase) {
  EXPECT_EQ(ascii_lower("Max-Age=5; SameSite=Lax \xc3\x89"), "max-age=5; samesite=lax \xc3\x89");
  EXPECT_EQ(ascii_upper("brk.b @[`{ \xc3\xa9"), "BRK.B @[`{ \xc3\xa9");
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"aapl", "AAPL", true},          {"BrK.b", "bRk.B", true}, {"", "", true},
      {"AAPL", "AAP", false},          {"@", "`", false},        {"[", "{", false},
      {"\xc3\xa9", "\xc3\x89", false},
  };
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(equals_ignoring_ascii_case(a, b), equal) << a << " " << b;
}

TEST(Numbers, SignedIntegerTexts) {
  EXPECT_EQ(parse_int64("+12"), 12);
  EXPECT_EQ(parse_int64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_int64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  for (const char* bad : {"", "+", "-", "12a", " 1", "9223372036854775808", "1.0", "0x10"}) {
    EXPECT_FALSE(parse_int64(bad)) << bad;
  }
  EXPECT_EQ(parse_int32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_FALSE(parse_int32("2147483648"));
}

}  // namespace
}  // namespace orvane
