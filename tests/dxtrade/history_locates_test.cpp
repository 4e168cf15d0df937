// Order history and short-locate requests: addresses, the rejection check, the requests,
// their debug lines, and the pushes the sandbox platform answers with.

#include "dxtrade/history_locates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/push_test_support.hpp"
#include "dxtrade/support/rest_fixture.hpp"

namespace orvane::dxtrade {
namespace {

using namespace testing;
using ::orvane::testing::StderrCapture;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(LocateRejection, OnlyFailedOrErrorStatusesReject) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"status":"FAILED","message":"No shares"})", "No shares"},
      {R"({"status":"ERROR"})", "unknown error"},
      {R"({"status":"ERROR","message":42})", "unknown error"},
      {R"({"status":"FAILED","message":""})", ""},
      {R"({"status":"failed","message":"x"})", std::nullopt},
      {R"({"status":"OK","message":"x"})", std::nullopt},
      {R"({"status":["FAILED"]})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {R"(["FAILED"])", std::nullopt},
      {"<html>FAILED</html>", std::nullopt},
      {R"({"status":"FAILED"} trailing)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, reason] : cases) EXPECT_EQ(locate_rejection(body), reason) << body;
}

TEST(HistoryLocateUrls, ValuesArePercentEncoded) {
  EXPECT_EQ(order_history_url("https://h", -1, 1709269200000),
            "https://h/api/orders/historyToOrders?from=-1&to=1709269200000");
  EXPECT_EQ(short_locate_issue_url("https://h", "123", "ABC", 100),
            "https://h/api/shortlocate/issue?accountId=123&symbol=ABC&quantity=100");
  EXPECT_EQ(short_locate_issue_url("https://h", "", "A&quantity=1", -5),
            "https://h/api/shortlocate/issue?accountId=&symbol=A%26quantity%3D1&quantity=-5");
  EXPECT_EQ(short_locate_accept_url("https://h", "A 1", "9/9"),
            "https://h/api/shortlocate/accept?accountId=A%201&shortLocateOrderId=9%2F9");
  EXPECT_EQ(short_locate_decline_url("https://h", "ä", "1#2"),
            "https://h/api/shortlocate/decline?accountId=%C3%A4&locateId=1%232");
}

sandbox::Scenario history_scenario() {
  sandbox::Scenario s = small_scenario();
  s.rest.history_delay_ms = 30;
  s.rest.push_delay_ms = 20;
  s.accounts[0].order_history = nlohmann::json::parse(R"([
    {"orderId": 1, "status": "COMPLETED", "createdTime": 1000, "modifiedTime": 1500, "lastFillTime": 2000,
     "quantity": 5, "instruments": {"AAA": {}}},
    {"orderId": 2, "status": "CANCELED", "createdTime": 3000, "modifiedTime": 4000, "quantity": -1},
    {"orderId": 3, "status": "COMPLETED", "createdTime": 9000, "quantity": 2}
  ])");
  s.rest.locates["NONE"] = {.reject = "No shares"};
  s.rest.locates["SLOW"] = {.silent = true};
  s.rest.locates["QQ"] = {.message_type = "SHORT_LOCATE_QUOTE",
                          .status = "AVAILABLE",
                          .rate = 0.05,
                          .available = 40,
                          .destination = "LOC2",
                          .delay_ms = 10};
  s.rest.locates["*"] = {.delay_ms = 10};
  return s;
}

TEST(OrderHistory, EmptyPostAndOrdersPushedForTheRange) {
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  // 2000 and 4000 are in range (last fill, last change), 9000 is not.
  ASSERT_TRUE(client->request_order_history(1500, 4000));
  expect_xhr_request(only_request(*platform, "/api/orders/historyToOrders"), *client, "POST",
                     "/api/orders/historyToOrders?from=1500&to=4000", "");
  auto events = events_of(wait_for_pushes(*platform, 1));
  ASSERT_EQ(events.size(), 1u);
  const auto& history = std::get<event::Orders>(events[0]);
  EXPECT_EQ(history.accountId, "A-1");
  ASSERT_EQ(history.orders.size(), 2u);
  EXPECT_EQ(history.orders[0].orderId, "1");
  EXPECT_EQ(history.orders[0].transactionTime, "1970-01-01T00:00:02Z");
  EXPECT_EQ(history.orders[1].orderId, "2");
  EXPECT_EQ(history.orders[1].side, "SELL");
}

TEST(OrderHistory, NeverFails) {
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  platform->set_reaction("POST /api/orders/historyToOrders", {.status = 500, .body = "down"});
  EXPECT_TRUE(client->request_order_history(0, 1));
  platform->stop();  // unreachable
  EXPECT_TRUE(client->request_order_history(0, 1));
}

TEST(ShortLocate, IssueSendsAnEmptyPostAndTheQuoteIsPushed) {
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  // The destination is not part of the request.
  ASSERT_TRUE(client->request_short_locate("ABC", 100, "LOC2"));
  expect_xhr_request(only_request(*platform, "/api/shortlocate/issue"), *client, "POST",
                     "/api/shortlocate/issue?accountId=A-1&symbol=ABC&quantity=100", "");
  auto events = events_of(wait_for_pushes(*platform, 1));
  ASSERT_EQ(events.size(), 1u);
  const ShortLocateRequest& quote = std::get<event::ShortLocateUpdate>(events[0]).request;
  EXPECT_EQ(quote.id, "900001");
  EXPECT_EQ(quote.symbol, "ABC");
  EXPECT_EQ(quote.destination, "LOC1");
  EXPECT_EQ(quote.status, ShortLocateStatus::Quoted);
  EXPECT_EQ(quote.requestedQuantity, 100);
  EXPECT_EQ(quote.availableQuantity, 100);
  EXPECT_EQ(quote.ratePerShare, 0.01);
  EXPECT_EQ(quote.totalCost, 1.0);
  ASSERT_TRUE(quote.expiresAt.has_value());
  EXPECT_EQ(quote.expiresAt->size(), 20u);  // UTC time text

  ASSERT_TRUE(client->request_short_locate("QQ", 50, ""));
  events = events_of(wait_for_pushes(*platform, 2));
  ASSERT_EQ(events.size(), 2u);
  const ShortLocateRequest& other = std::get<event::ShortLocateUpdate>(events[1]).request;
  EXPECT_EQ(other.id, "900002");
  EXPECT_EQ(other.destination, "LOC2");
  EXPECT_EQ(other.availableQuantity, 40);
  EXPECT_EQ(other.totalCost, 2.0);
  EXPECT_EQ(other.status, ShortLocateStatus::Quoted);
}

TEST(ShortLocate, AcceptAndDeclineDecideOpenOffers) {
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->request_short_locate("ABC", 100, ""));
  ASSERT_TRUE(client->request_short_locate("ABD", 10, ""));
  wait_for_pushes(*platform, 2);

  ASSERT_TRUE(client->accept_short_locate("900001"));
  expect_xhr_request(only_request(*platform, "/api/shortlocate/accept"), *client, "POST",
                     "/api/shortlocate/accept?accountId=A-1&shortLocateOrderId=900001", "");
  ASSERT_TRUE(client->decline_short_locate("900002"));
  expect_xhr_request(only_request(*platform, "/api/shortlocate/decline"), *client, "POST",
                     "/api/shortlocate/decline?accountId=A-1&locateId=900002", "");
  auto events = events_of(wait_for_pushes(*platform, 4));
  ASSERT_EQ(events.size(), 4u);
  const ShortLocateRequest& accepted = std::get<event::ShortLocateUpdate>(events[2]).request;
  EXPECT_EQ(accepted.id, "900001");
  EXPECT_EQ(accepted.status, ShortLocateStatus::Accepted);
  const ShortLocateRequest& declined = std::get<event::ShortLocateUpdate>(events[3]).request;
  EXPECT_EQ(declined.id, "900002");
  EXPECT_EQ(declined.status, ShortLocateStatus::Declined);

  // Decided offers cannot be decided again; the platform says why.
  auto again = client->accept_short_locate("900001");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(),
            "HTTP error: Short locate accept rejected: Locate 900001 has no open offer (state LOCATE_FILLED)");
  auto gone = client->decline_short_locate("900002");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "HTTP error: Short locate decline rejected: Locate 900002 not found");
  // The scenario's own offer can be accepted too.
  EXPECT_TRUE(client->accept_short_locate("9001"));
}

TEST(ShortLocate, RejectionsAndFailures) {
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  const std::string issue_url = platform->base_url() + "/api/shortlocate/issue?accountId=A-1&symbol=ABC&quantity=5";

  auto rejected = client->request_short_locate("NONE", 5, "");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().display(), "HTTP error: Short locate issue rejected: No shares");
  auto invalid = client->request_short_locate("ABC", 0, "");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "Short locate issue rejected: Quantity must be a positive whole number");

  struct Case {
    std::string name;
    sandbox::Reaction reaction;
    std::optional<std::string> error;  // absent: success
  };
  const Case cases[] = {
      {"error without a message", {.body = R"({"status":"ERROR"})"}, "Short locate issue rejected: unknown error"},
      {"status in lower case", {.body = R"({"status":"failed","message":"x"})"}, std::nullopt},
      {"HTML answer", {.body = "<html>FAILED</html>", .content_type = "text/html"}, std::nullopt},
      {"empty answer", {.body = ""}, std::nullopt},
      {"server error",
       {.status = 500, .body = R"({"status":"FAILED","message":"inner"})"},
       "Short locate issue failed: HTTP 500 from " + issue_url + R"(: {"status":"FAILED","message":"inner"})"},
      {"redirect that would send the request again",
       {.status = 307, .headers = {{"Location", "/api/shortlocate/again"}}},
       "Short locate issue failed: Refused to follow the redirect of POST " + issue_url + " to " +
           platform->base_url() + "/api/shortlocate/again: it would send the request again"},
  };
  for (const Case& c : cases) {
    platform->set_reaction("POST /api/shortlocate/issue", c.reaction);
    auto result = client->request_short_locate("ABC", 5, "");
    if (!c.error) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().display();
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::Http) << c.name;
    EXPECT_EQ(result.error().message(), *c.error) << c.name;
  }

  EXPECT_TRUE(platform->requests_to("/api/shortlocate/again").empty());

  platform->set_reaction("POST /api/shortlocate/accept", {.close_connection = true});
  auto dropped = client->accept_short_locate("9001");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().display(), "HTTP error: Short locate accept failed: Empty reply from server");
  platform->set_reaction("POST /api/shortlocate/decline", {.status = 403, .body = "no"});
  auto refused = client->decline_short_locate("9001");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Short locate decline failed: HTTP 403 from " + platform->base_url() +
                                           "/api/shortlocate/decline?accountId=A-1&locateId=9001: no");
  // The connector's own wording keeps the status as its code.
  EXPECT_EQ(refused.error().code(), ErrorCode::http(403));
}

TEST(ShortLocate, AnswerAfterTheDeadlineIsATransportFailure) {
  Timings timings = fast_timings();
  timings.http_deadline = std::chrono::milliseconds(300);
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform, {.timings = timings});
  ASSERT_TRUE(client);
  platform->set_reaction("POST /api/shortlocate/issue", {.body = "{}", .delay_ms = 1500});
  auto late = client->request_short_locate("ABC", 5, "");
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error().message(), StartsWith("Short locate issue failed: "));
  EXPECT_THAT(late.error().message(), HasSubstr("timed out"));
}

TEST(ShortLocate, WithoutAnAccountTheParameterIsEmpty) {
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform, {.account_id = std::nullopt});
  ASSERT_TRUE(client);
  auto issued = client->request_short_locate("ABC", 100, "");
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error().message(), "Short locate issue rejected: Unknown account ''");
  EXPECT_EQ(only_request(*platform, "/api/shortlocate/issue").target,
            "/api/shortlocate/issue?accountId=&symbol=ABC&quantity=100");
}

// Ids and symbols that would add parameters if inserted as they are arrive as one value.
TEST(ShortLocate, QueryValuesReachThePlatformAsOneValue) {
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  auto accepted = client->accept_short_locate("9001&accountId=B-2");
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().message(), "Short locate accept rejected: Locate 9001&accountId=B-2 not found");
  EXPECT_EQ(only_request(*platform, "/api/shortlocate/accept").target,
            "/api/shortlocate/accept?accountId=A-1&shortLocateOrderId=9001%26accountId%3DB-2");

  ASSERT_TRUE(client->request_short_locate("BRK B&quantity=1", 7, ""));
  EXPECT_EQ(only_request(*platform, "/api/shortlocate/issue").target,
            "/api/shortlocate/issue?accountId=A-1&symbol=BRK%20B%26quantity%3D1&quantity=7");
  auto events = events_of(wait_for_pushes(*platform, 1));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<event::ShortLocateUpdate>(events[0]).request.symbol, "BRK B&quantity=1");
  EXPECT_EQ(std::get<event::ShortLocateUpdate>(events[0]).request.requestedQuantity, 7);
}

TEST(ShortLocate, TextThatIsNotUtf8IsRefusedByThePlatform) {
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  auto issued = client->request_short_locate("A\xff", 1, "");
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error().message(), "Short locate issue failed: HTTP 400 from " + platform->base_url() +
                                          "/api/shortlocate/issue?accountId=A-1&symbol=A%FF&quantity=1: "
                                          "{\"error\":\"Query values must be UTF-8 text\"}");
  EXPECT_TRUE(client->request_short_locate("ABC", 1, ""));  // the platform carries on
}

TEST(HistoryLocates, SilentWithoutTheDebugLog) {
  if (debug_enabled()) GTEST_SKIP() << "ORVANE_DEBUG is set for this run";
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  StderrCapture capture;
  EXPECT_TRUE(client->request_order_history(0, 1));
  EXPECT_TRUE(client->request_short_locate("ABC", 1, ""));
  EXPECT_FALSE(client->accept_short_locate("nope"));
  EXPECT_EQ(capture.text(), "");
}

TEST(HistoryLocates, DebugLines) {
  ORVANE_EXPECT_DEBUG_PROCESS();
  auto platform = start_platform(history_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  const std::string base = platform->base_url();
  std::string long_message(600, 'm');
  platform->set_reaction("POST /api/shortlocate/issue",
                         {.body = R"({"status":"FAILED","message":")" + long_message + R"("})", .times = 1});

  StderrCapture capture;
  EXPECT_TRUE(client->request_order_history(10, 20));
  EXPECT_FALSE(client->request_short_locate("ABC", 3, ""));
  EXPECT_TRUE(client->accept_short_locate("9001"));
  EXPECT_FALSE(client->decline_short_locate("9001"));
  platform->stop();
  EXPECT_TRUE(client->request_order_history(10, 20));
  EXPECT_FALSE(client->request_short_locate("ABC", 3, ""));
  std::string lines = capture.text();

  const std::string answer = R"({"status":"FAILED","message":")" + long_message + R"("})";
  std::string expected = "[orders] POST " + base +
                         "/api/orders/historyToOrders?from=10&to=20\n"
                         "[orders] historyToOrders request accepted\n"
                         "[sls] POST " +
                         base +
                         "/api/shortlocate/issue?accountId=A-1&symbol=ABC&quantity=3\n"
                         "[sls] issue response: " +
                         answer.substr(0, 500) +
                         "\n"
                         "[sls] POST " +
                         base +
                         "/api/shortlocate/accept?accountId=A-1&shortLocateOrderId=9001 (accept)\n"
                         "[sls] POST " +
                         base +
                         "/api/shortlocate/decline?accountId=A-1&locateId=9001 (decline)\n"
                         "[orders] POST " +
                         base +
                         "/api/orders/historyToOrders?from=10&to=20\n"
                         "[orders] historyToOrders failed: ";
  EXPECT_THAT(lines, StartsWith(expected));
  EXPECT_THAT(lines, HasSubstr("\n[sls] POST " + base +
                               "/api/shortlocate/issue?accountId=A-1&symbol=ABC&quantity=3\n"
                               "[sls] issue failed: "));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 10);
}

}  // namespace
}  // namespace orvane::dxtrade
