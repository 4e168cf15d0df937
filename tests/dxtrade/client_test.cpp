#include "dxtrade/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "dxtrade/support/dx_fixture.hpp"
#include "dxtrade/url.hpp"
#include "dxtrade/ws_channel.hpp"

namespace orvane::dxtrade {
namespace {

using ::testing::HasSubstr;
using namespace testing;

// A client logged in to `platform` as the connect procedure would build it.
std::shared_ptr<DxTradeClient> logged_in(const sandbox::DxPlatform& platform, std::string base_url = {}) {
  auto session = login(platform.base_url(), CountingLoader{trader()}.loader(), client_options(platform));
  EXPECT_TRUE(session) << session.error().display();
  if (!session) return nullptr;
  return std::make_shared<DxTradeClient>(ClientFields{
      .base_url = base_url.empty() ? platform.base_url() : base_url,
      .csrf_token = session->csrf_token,
      .tracking_id = "11111111-2222-3333-4444-555555555555",
      .default_stock_route = std::nullopt,
      .http = std::move(session->http),
      .account_id = "A-1",
      .allow_live = false,
  });
}

// A cookie of the client's jar, as its requests to the platform carry it.
std::optional<std::string> jar_cookie(const DxTradeClient& client, std::string_view name) {
  return cookie_named(client.http().cookie_header(client.base_url() + "/"), name);
}

const std::vector<std::string> kSwitchWire = {"Host",
                                              "User-Agent",
                                              "Content-Type",
                                              "Accept",
                                              "Accept-Language",
                                              "Accept-Encoding",
                                              "X-Requested-With",
                                              "X-CSRF-Token",
                                              "Sec-CH-UA",
                                              "Sec-CH-UA-Mobile",
                                              "Sec-CH-UA-Platform",
                                              "Sec-Fetch-Dest",
                                              "Sec-Fetch-Mode",
                                              "Sec-Fetch-Site",
                                              "Origin",
                                              "Referer",
                                              "Cookie",
                                              "Content-Length"};

TEST(DxTradeClient, FixedAnswersOfThePushOnlyOperations) {
  DxTradeClient client(ClientFields{.base_url = "http://unused"});
  EXPECT_EQ(client.name(), "dxtrade");
  ASSERT_TRUE(client.fetch_positions());
  EXPECT_TRUE(client.fetch_positions()->empty());
  ASSERT_TRUE(client.fetch_orders());
  EXPECT_TRUE(client.fetch_orders()->empty());
  client.disconnect();
  EXPECT_EQ(client.account_id(), std::nullopt);
}

TEST(DxTradeClient, XhrHeadersCarryTheSessionValues) {
  auto http = std::make_unique<HttpClient>();
  http->store_cookie("https://host/", "a=1");
  http->store_cookie("https://host/", "b=2");
  DxTradeClient client(
      ClientFields{.base_url = "https://host", .csrf_token = "tok", .tracking_id = "trk", .http = std::move(http)});
  Headers headers = client.xhr_headers();
  ASSERT_EQ(headers.size(), 16u);
  EXPECT_EQ(headers[5].second, "tok");
  EXPECT_EQ(headers[6].second, "trk");
  EXPECT_EQ(headers[13].second, "https://host");
  EXPECT_EQ(headers[14].second, "https://host/");
  EXPECT_EQ(headers[15].second, "a=1; b=2");
}

TEST(AccountSwitch, PostsWithFifteenHeadersAndTakesTheNewCookies) {
  auto platform = start_platform();
  auto client = logged_in(*platform);
  ASSERT_TRUE(client);
  std::optional<std::string> old_session = jar_cookie(*client, "SESSION");
  ASSERT_TRUE(old_session);

  ASSERT_TRUE(client->switch_account("B-2"));
  EXPECT_EQ(client->account_id(), "B-2");
  EXPECT_EQ(platform->current_account(), "B-2");
  EXPECT_NE(jar_cookie(*client, "SESSION"), old_session);

  auto sent = platform->requests_to("/api/accounts/switch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/accounts/switch?accountId=B-2");
  EXPECT_EQ(header_names(sent[0]), kSwitchWire);
  EXPECT_EQ(only_header(sent[0], "X-CSRF-Token"), client->csrf_token());
  EXPECT_EQ(only_header(sent[0], "Content-Length"), "0");
  EXPECT_EQ(sent[0].body, "");
}

TEST(AccountSwitch, QueryValuesCannotAddParameters) {
  auto platform = start_platform();
  auto client = logged_in(*platform);
  ASSERT_TRUE(client);
  ::testing::internal::CaptureStderr();
  auto switched = client->switch_account("A-1&accountId=B-2");
  std::string diag = ::testing::internal::GetCapturedStderr();
  // The platform knows no account of that name: the answer is logged, the switch goes on.
  ASSERT_TRUE(switched) << switched.error().display();
  auto sent = platform->requests_to("/api/accounts/switch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/accounts/switch?accountId=A-1%26accountId%3DB-2");
  EXPECT_EQ(platform->current_account(), "A-1");
  EXPECT_EQ(diag, "[auth] switch_account got 404 for account A-1&accountId=B-2: {\"error\":\"Unknown account\"}\n");
  EXPECT_EQ(client->account_id(), "A-1&accountId=B-2");
}

TEST(AccountSwitch, RefusedSwitchIsLoggedAndItsCookiesKept) {
  auto platform = start_platform();
  auto client = logged_in(*platform);
  ASSERT_TRUE(client);
  platform->set_reaction("POST /api/accounts/switch",
                         {.status = 403, .body = "Forbidden", .headers = {{"Set-Cookie", "trace=403; Path=/"}}});
  ::testing::internal::CaptureStderr();
  auto switched = client->switch_account("B-2");
  std::string diag = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(switched);
  EXPECT_EQ(diag, "[auth] switch_account got 403 for account B-2: Forbidden\n");
  EXPECT_EQ(jar_cookie(*client, "trace"), "403");
  EXPECT_EQ(client->account_id(), "B-2");
}

TEST(AccountSwitch, TransportFailureKeepsTheAccount) {
  auto platform = start_platform();
  auto client = logged_in(*platform);
  ASSERT_TRUE(client);
  platform->stop();
  auto switched = client->switch_account("B-2");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind(), ErrorKind::Http);
  EXPECT_EQ(client->account_id(), "A-1");
}

TEST(AccountSwitch, HoldsTheCookieLockForTheWholeRequest) {
  auto platform = start_platform();
  auto client = logged_in(*platform);
  ASSERT_TRUE(client);
  platform->set_reaction(
      "POST /api/accounts/switch",
      {.status = 200, .body = "{}", .headers = {{"Set-Cookie", "SESSION=rotated; Path=/"}}, .delay_ms = 300});
  auto switching = std::async(std::launch::async, [&] { return client->switch_account("B-2"); });
  // Once the platform has the request, the switch holds the lock; headers built now must
  // wait for the answer and carry its cookie.
  while (platform->requests_to("/api/accounts/switch").empty()) std::this_thread::sleep_for(5ms);
  Headers headers = client->xhr_headers();
  EXPECT_THAT(headers.back().second, HasSubstr("SESSION=rotated"));
  EXPECT_TRUE(switching.get());
}

TEST(RestCall, SendsTheXhrSetAndMapsAnswers) {
  auto platform = start_platform();
  auto client = logged_in(*platform);
  ASSERT_TRUE(client);
  platform->set_reaction("PUT /api/echo", {.status = 200, .body = R"({"n":1})"});
  auto json = client->rest_json_value(Method::Put, platform->base_url() + "/api/echo", R"({"x":[1]})");
  ASSERT_TRUE(json) << json.error().display();
  EXPECT_EQ((*json)["n"], 1);
  auto sent = platform->requests_to("/api/echo");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].body, R"({"x":[1]})");
  EXPECT_EQ(only_header(sent[0], "X-Atmosphere-tracking-id"), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(only_header(sent[0], "Content-Type"), "application/json; charset=UTF-8");
  EXPECT_THAT(only_header(sent[0], "Cookie"), HasSubstr("SESSION="));

  platform->set_reaction("DELETE /api/gone", {.status = 410, .body = "gone"});
  auto gone = client->rest_text(Method::Delete, platform->base_url() + "/api/gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "HTTP 410 from " + platform->base_url() + "/api/gone: gone");

  platform->set_reaction("GET /api/html", {.status = 200, .body = "<html>"});
  auto html = client->rest_json_value(Method::Get, platform->base_url() + "/api/html");
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().kind(), ErrorKind::Io);
}

// The session has one cookie jar: a session cookie the platform rotates in an ordinary REST
// answer goes with the next XHR and the next push-channel handshake, where the retired one
// would be refused.
TEST(RestCall, ACookieRotatedInAnyAnswerGoesWithTheNextXhrAndHandshake) {
  auto platform = start_platform();
  auto client = logged_in(*platform);
  ASSERT_TRUE(client);
  const std::optional<std::string> old_session = jar_cookie(*client, "SESSION");
  ASSERT_TRUE(old_session);
  platform->set_reaction("GET /api/suggest/multiasset",
                         {.status = 200, .body = "{}", .times = 1, .rotate_session = true});
  auto rotating = client->search_symbols("AAA");
  ASSERT_TRUE(rotating) << rotating.error().display();
  const std::optional<std::string> rotated = jar_cookie(*client, "SESSION");
  ASSERT_TRUE(rotated);
  EXPECT_EQ(rotated, platform->issued_cookie_values().back());
  EXPECT_NE(rotated, old_session);

  auto next = client->search_symbols("AAA");
  ASSERT_TRUE(next) << next.error().display();
  auto searches = platform->requests_to("/api/suggest/multiasset");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(cookie_named(only_header(searches[1], "Cookie"), "SESSION"), rotated);
  EXPECT_EQ(header_names(searches[1])[17], "Cookie");  // in its place, after the 15 of the set

  auto channel = open_push_channel(platform->base_url(), client->http(), fast_timings());
  ASSERT_TRUE(channel) << channel.error().display();
  EXPECT_EQ(channel->state.current_account_id(), "A-1");
  auto handshakes = platform->requests_to("/client/connector");
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(cookie_named(only_header(handshakes[0], "Cookie"), "SESSION"), rotated);
  EXPECT_EQ(header_names(handshakes[0])[1], "Cookie");
  // The cookie the rotation retired opens nothing any more.
  auto stale = open_push_channel(platform->base_url(), "SESSION=" + *old_session, fast_timings());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display(), "WebSocket error: HTTP error: 403 Forbidden");
}

TEST(RestCall, TrailingSlashesOfTheBaseUrlNeverReachTheWire) {
  auto platform = start_platform();
  auto client = logged_in(*platform, trim_base_url(platform->base_url() + "//"));
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->switch_account("B-2"));
  auto sent = platform->requests_to("/api/accounts/switch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(only_header(sent[0], "Origin"), platform->base_url());
  EXPECT_EQ(only_header(sent[0], "Referer"), platform->base_url() + "/");
}

}  // namespace
}  // namespace orvane::dxtrade
