#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diag.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/connect_options.hpp"
#include "dxtrade/support/rest_fixture.hpp"
#include "dxtrade/url.hpp"
#include "support/regex.hpp"

namespace orvane::dxtrade {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace testing;

constexpr const char* kTracking = "feedbeef-0000-1111-2222-333344445555";

Config config_for(const sandbox::DxPlatform& platform, std::optional<std::string> account = std::nullopt,
                  bool allow_live = false) {
  Config config;
  config.broker.base_url = platform.base_url() + "/";
  config.account.id = std::move(account);
  config.account.allow_live = allow_live;
  return config;
}

ConnectOptions options_for(const sandbox::DxPlatform& platform, Result<Credentials> creds = trader()) {
  return {CountingLoader{std::move(creds)}.loader(), platform.ca_pem()};
}

struct Connected {
  Result<BrokerConnection> result;
  std::string diag;  // everything written to standard error
};

// Tests that compare the whole diagnostic text assume the debug lines are off.
#define SKIP_WHEN_DEBUG_LINES_ON() \
  if (debug_enabled()) GTEST_SKIP() << "compares the exact diagnostic text, which assumes ORVANE_DEBUG unset"

Connected run_connect(const sandbox::DxPlatform& platform, const Config& config) {
  ::testing::internal::CaptureStderr();
  auto result = connect(config, fast_timings(), options_for(platform));
  return {std::move(result), ::testing::internal::GetCapturedStderr()};
}

sandbox::Scenario scenario(std::function<void(sandbox::Scenario&)> change = {}) {
  sandbox::Scenario s = small_scenario();
  s.push.tracking_id = kTracking;
  if (change) change(s);
  return s;
}

DxTradeClient& client_of(BrokerConnection& connection) { return dynamic_cast<DxTradeClient&>(*connection.broker); }

std::vector<std::string> settings_messages(const sandbox::DxPlatform& platform) {
  std::vector<std::string> out;
  for (const auto& m : platform.ws_messages()) {
    if (m.text.find("SAVE_USER_SETTINGS") != std::string::npos) out.push_back(m.text);
  }
  return out;
}

TEST(Connect, PlatformAccountStaysOnTheFirstChannel) {
  SKIP_WHEN_DEBUG_LINES_ON();
  auto platform = start_platform(scenario());
  auto [result, diag] = run_connect(*platform, config_for(*platform));
  ASSERT_TRUE(result) << result.error().display();
  BrokerConnection& c = *result;

  EXPECT_EQ(diag,
            "[connect] Account switch: target=A-1, current=Some(\"A-1\"), needs_new_ws=false\n"
            "[connect] Pre-drain short locate: 2 destinations, 1 requests\n"
            "[connect] Post-drain short locate: 2 destinations, 1 requests\n"
            "[connect] Final short locate: 2 destinations, 1 requests\n");
  EXPECT_EQ(c.state.current_account_id(), "A-1");
  EXPECT_EQ(c.state.status, "Connected");
  EXPECT_EQ(c.broker->name(), "dxtrade");
  DxTradeClient& client = client_of(c);
  EXPECT_EQ(client.base_url(), platform->base_url());
  EXPECT_EQ(client.account_id(), "A-1");
  EXPECT_EQ(client.tracking_id(), kTracking);
  EXPECT_EQ(client.default_stock_route(), "SMART");
  EXPECT_FALSE(client.allow_live());

  // The switch is sent although the platform already works on A-1; one channel only.
  auto switches = platform->requests_to("/api/accounts/switch");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].target, "/api/accounts/switch?accountId=A-1");
  EXPECT_EQ(platform->requests_to("/client/connector").size(), 1u);
  // The login answer's cookie reaches the handshake; the settings already hold the route.
  EXPECT_THAT(only_header(platform->requests_to("/client/connector")[0], "Cookie"), HasSubstr("SESSION="));
  EXPECT_TRUE(settings_messages(*platform).empty());
  EXPECT_TRUE(platform->requests_to("/api/users/settings").empty());
}

TEST(Connect, ConfiguredAccountReopensTheChannelAndKeepsLocates) {
  SKIP_WHEN_DEBUG_LINES_ON();
  auto platform = start_platform(scenario([](auto& s) { s.push.short_locates_on_reconnect = false; }));
  auto [result, diag] = run_connect(*platform, config_for(*platform, "B-2"));
  ASSERT_TRUE(result) << result.error().display();
  BrokerConnection& c = *result;
  EXPECT_EQ(diag,
            "[connect] Account switch: target=B-2, current=Some(\"A-1\"), needs_new_ws=true\n"
            "[connect] Pre-drain short locate: 2 destinations, 1 requests\n"
            "[connect] Post-drain short locate: 2 destinations, 1 requests\n"
            "[connect] Saved 2 destinations and 1 locates before new WS\n"
            "[connect] New WS handshake: 0 destinations, 0 requests\n"
            "[connect] Final short locate: 2 destinations, 1 requests\n");
  EXPECT_EQ(c.state.current_account_id(), "B-2");
  ASSERT_TRUE(c.state.metrics);
  EXPECT_EQ(c.state.metrics->equity, 2000.0);
  EXPECT_EQ(c.state.short_locate_destinations, (std::vector<std::string>{"LOC1", "LOC2"}));
  ASSERT_EQ(c.state.short_locates.size(), 1u);
  EXPECT_EQ(client_of(c).account_id(), "B-2");
  EXPECT_EQ(client_of(c).default_stock_route(), "NSDQ");

  // The second handshake carries the cookie the switch answer set.
  auto handshakes = platform->requests_to("/client/connector");
  ASSERT_EQ(handshakes.size(), 2u);
  std::string first = only_header(handshakes[0], "Cookie"), second = only_header(handshakes[1], "Cookie");
  EXPECT_NE(first, second);
  EXPECT_EQ(second, client_of(c).http().cookie_header(push_channel_url(client_of(c).base_url())));
  // B-2 has no stock route in the settings: it is written over the open (second) channel.
  auto messages = platform->ws_messages();
  ASSERT_EQ(settings_messages(*platform),
            (std::vector<std::string>{
                R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_B-2 STOCK":"NSDQ"}},"type":"SAVE_USER_SETTINGS"})"}));
  EXPECT_EQ(platform->user_settings().at("DEFAULT_ORDER_ROUTE_B-2 STOCK"), "NSDQ");
}

// Every cookie of the session, the start page's hop's included, goes with the login, the
// switch and both push handshakes, in the order a browser sends them: oldest first, a
// replaced cookie in the place of the one it replaced.
TEST(Connect, EveryRequestAndHandshakeCarriesTheWholeJar) {
  auto platform = start_platform(scenario([](auto& s) { s.start_page_hop = true; }));
  auto [result, diag] = run_connect(*platform, config_for(*platform, "B-2"));
  ASSERT_TRUE(result) << result.error().display();
  const std::string page = "DXROUTE=[0-9a-f]{16}; JSESSIONID=[0-9a-f]{32}; dx_locale=en_US";
  const std::string session = page + "; SESSION=[0-9a-f]{40}";
  using test_support::MatchesFully;
  EXPECT_THAT(only_header(only_request(*platform, "/api/auth/login"), "Cookie"), MatchesFully(page));
  EXPECT_THAT(only_header(only_request(*platform, "/api/accounts/switch"), "Cookie"), MatchesFully(session));
  auto handshakes = platform->requests_to("/client/connector");
  ASSERT_EQ(handshakes.size(), 2u);
  for (const auto& handshake : handshakes) EXPECT_THAT(only_header(handshake, "Cookie"), MatchesFully(session));
  // The second handshake carries the session cookie of the switch answer.
  EXPECT_NE(cookie_named(only_header(handshakes[0], "Cookie"), "SESSION"),
            cookie_named(only_header(handshakes[1], "Cookie"), "SESSION"));
  EXPECT_EQ(cookie_named(only_header(handshakes[1], "Cookie"), "SESSION"), platform->issued_cookie_values().back());
}

TEST(Connect, LocatesOfTheNewChannelWin) {
  auto platform = start_platform(scenario([](auto& s) {
    s.accounts[1].short_locates = nlohmann::json::parse(
        R"([{"orderId": 5, "state": "PRICE_INQUIRED", "symbol": "BBB", "requestedQuantity": 10},
            {"orderId": 6, "state": "REJECTED", "symbol": "CCC", "requestedQuantity": 20}])");
  }));
  auto [result, diag] = run_connect(*platform, config_for(*platform, "B-2"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_THAT(diag, HasSubstr("[connect] New WS handshake: 2 destinations, 2 requests\n"));
  EXPECT_THAT(diag, HasSubstr("[connect] Final short locate: 2 destinations, 2 requests\n"));
  ASSERT_EQ(result->state.short_locates.size(), 2u);
  EXPECT_EQ(result->state.short_locates[0].id, "5");
}

TEST(Connect, ConfiguredAccountTheLoginDoesNotOfferFailsBeforeTheSwitch) {
  auto platform = start_platform(scenario());
  auto [result, diag] = run_connect(*platform, config_for(*platform, "Z-9"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "config error: Account Z-9 is not available; available accounts: A-1, B-2, L-3");
  EXPECT_THAT(diag, Not(HasSubstr("[connect]")));
  EXPECT_TRUE(platform->requests_to("/api/accounts/switch").empty());
  EXPECT_EQ(platform->requests_to("/client/connector").size(), 1u);
}

TEST(Connect, WithoutAnAccountListTheConfiguredAccountIsTried) {
  auto platform = start_platform(scenario([](auto& s) { s.push.silent = true; }));
  auto [result, diag] = run_connect(*platform, config_for(*platform, "Z-9", /*allow_live=*/true));
  ASSERT_TRUE(result) << result.error().display();
  auto switches = platform->requests_to("/api/accounts/switch");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].target, "/api/accounts/switch?accountId=Z-9");
  EXPECT_EQ(client_of(*result).account_id(), "Z-9");
}

// What counts is the account the platform works on afterwards, not the switch's status.
TEST(Connect, SwitchThatLeavesThePlatformElsewhereFails) {
  struct Case {
    std::string name;
    sandbox::Reaction reaction;
    std::string auth_line;  // empty: none expected
    bool switched;
  };
  for (const Case& c : std::vector<Case>{
           {"Refused404",
            {.status = 404, .body = "Account not permitted"},
            "[auth] switch_account got 404 for account B-2: Account not permitted\n",
            false},
           {"Ignored200", {.status = 200, .body = "{}"}, "", false},
           {"SwitchedDespite403",
            {.status = 403, .body = "Forbidden", .pass_through = true},
            "[auth] switch_account got 403 for account B-2: Forbidden\n",
            true},
       }) {
    auto platform = start_platform(scenario());
    platform->set_reaction("POST /api/accounts/switch", c.reaction);
    auto [result, diag] = run_connect(*platform, config_for(*platform, "B-2"));
    if (!c.auth_line.empty()) {
      EXPECT_THAT(diag, HasSubstr(c.auth_line)) << c.name;
    }
    EXPECT_EQ(platform->requests_to("/client/connector").size(), 2u) << c.name;
    if (c.switched) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().display();
      EXPECT_EQ(result->state.current_account_id(), "B-2") << c.name;
      EXPECT_EQ(client_of(*result).account_id(), "B-2") << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), "config error: Account B-2 could not be selected; the platform stayed on A-1")
        << c.name;
    EXPECT_THAT(diag, EndsWith("[connect] Final short locate: 2 destinations, 1 requests\n")) << c.name;
    // Nothing is written for an account the platform is not on.
    EXPECT_TRUE(settings_messages(*platform).empty()) << c.name;
    EXPECT_TRUE(platform->requests_to("/api/users/settings").empty()) << c.name;
  }
}

TEST(Connect, LiveAccountGuard) {
  SKIP_WHEN_DEBUG_LINES_ON();
  // A live account the login lists is refused before the switch: the platform's session stays
  // where it was, for this run and every later one. That holds for the configured account and
  // for the platform's own current one.
  for (bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "configured L-3" : "platform on L-3");
    auto platform = start_platform(scenario([&](auto& s) {
      if (!configured) s.current_account = "L-3";
    }));
    auto [result, diag] =
        run_connect(*platform, config_for(*platform, configured ? "L-3" : std::optional<std::string>()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "live account guard: account L-3 is not a paper account (paperMoney=Some(false)). "
              "Set allow_live = true to trade on live accounts.");
    EXPECT_TRUE(platform->requests_to("/api/accounts/switch").empty());
    EXPECT_EQ(platform->current_account(), configured ? "A-1" : "L-3");
    EXPECT_EQ(platform->requests_to("/client/connector").size(), 1u);
    EXPECT_EQ(diag, "");
  }
  {
    // An account whose listed paperMoney is missing is not known to be paper either.
    auto platform = start_platform(scenario([](auto& s) { s.accounts[1].account.erase("paperMoney"); }));
    auto [result, diag] = run_connect(*platform, config_for(*platform, "B-2"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "live account guard: account B-2 is not a paper account (paperMoney=None). "
              "Set allow_live = true to trade on live accounts.");
    EXPECT_TRUE(platform->requests_to("/api/accounts/switch").empty());
  }
  {
    auto platform = start_platform(scenario());
    auto [result, diag] = run_connect(*platform, config_for(*platform, "L-3", /*allow_live=*/true));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state.current_account_id(), "L-3");
    EXPECT_TRUE(client_of(*result).allow_live());
  }
  {
    // Nothing arrives on the channel: no account is known, no switch is made.
    auto platform = start_platform(scenario([](auto& s) { s.push.silent = true; }));
    auto [result, diag] = run_connect(*platform, config_for(*platform));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "live account guard: account unknown is not a paper account (paperMoney=None). "
              "Set allow_live = true to trade on live accounts.");
    EXPECT_EQ(diag, "");
    EXPECT_TRUE(platform->requests_to("/api/accounts/switch").empty());
  }
}

TEST(Connect, MissingStockRouteIsWrittenWithTheDefaultRoute) {
  auto platform = start_platform(scenario([](auto& s) {
    s.user_settings.clear();
    s.default_routes.clear();
  }));
  auto [result, diag] = run_connect(*platform, config_for(*platform));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(client_of(*result).default_stock_route(), std::nullopt);
  EXPECT_EQ(settings_messages(*platform),
            (std::vector<std::string>{
                R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_A-1 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})"}));
}

TEST(Connect, SettingsFallBackToRestWhenThePlatformClosedTheChannel) {
  auto platform = start_platform(scenario([](auto& s) {
    s.user_settings.clear();
    s.default_routes = {{"A-1", {{"STOCK", "ARCA"}}}};
    s.push.close_after_burst = true;
  }));
  auto [result, diag] = run_connect(*platform, config_for(*platform));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(settings_messages(*platform).empty());
  auto puts = platform->requests_to("/api/users/settings");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  EXPECT_EQ(header_names(puts[0]), (std::vector<std::string>{"Host", "User-Agent", "Content-Type", "X-CSRF-Token",
                                                             "Cookie", "Content-Length"}));
  EXPECT_EQ(only_header(puts[0], "Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(only_header(puts[0], "X-CSRF-Token"), client_of(*result).csrf_token());
  EXPECT_EQ(puts[0].body, R"({"settings":{"DEFAULT_ORDER_ROUTE_A-1 STOCK":"ARCA"}})");
  EXPECT_EQ(platform->user_settings().at("DEFAULT_ORDER_ROUTE_A-1 STOCK"), "ARCA");
  EXPECT_THAT(diag, Not(HasSubstr("WARNING")));

  // When REST fails too, a warning is all that happens.
  auto failing = start_platform(scenario([](auto& s) {
    s.user_settings.clear();
    s.push.close_after_burst = true;
    s.reactions["PUT /api/users/settings"] = {.status = 500, .body = "boom"};
  }));
  auto [second, second_diag] = run_connect(*failing, config_for(*failing));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_THAT(second_diag,
              HasSubstr("[connect] WARNING: Could not set default stock route via REST: HTTP error: HTTP 500 from " +
                        failing->base_url() + "/api/users/settings: boom\n"));
}

TEST(Connect, FailuresEndConnectWithTheirKinds) {
  {
    auto platform = start_platform(scenario());
    ::testing::internal::CaptureStderr();
    auto result = connect(config_for(*platform), fast_timings(),
                          options_for(*platform, fail(CoreError::config("Failed to load credentials: x"))));
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Config);
    EXPECT_TRUE(platform->requests().empty());
  }
  {
    auto platform = start_platform(scenario([](auto& s) { s.push.refuse_status = 500; }));
    auto [result, diag] = run_connect(*platform, config_for(*platform));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "WebSocket error: HTTP error: 500 Internal Server Error");
  }
  {
    auto platform = start_platform(scenario());
    platform->set_reaction("POST /api/accounts/switch", {.close_connection = true});
    auto [result, diag] = run_connect(*platform, config_for(*platform));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Http);
  }
  {
    auto platform = start_platform(scenario());
    platform->set_reaction("POST /api/auth/login", {.status = 200, .body = "<html>maintenance</html>"});
    auto [result, diag] = run_connect(*platform, config_for(*platform));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(platform->requests_to("/client/connector").empty());
  }
}

TEST(Connect, SecurePlatformEndToEnd) {
  auto platform = start_platform(scenario(), /*tls=*/true);
  auto [result, diag] = run_connect(*platform, config_for(*platform, "B-2"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->state.current_account_id(), "B-2");
}

TEST(Connect, StartEventsStreamsFromTheFinalChannel) {
  auto platform = start_platform(scenario());
  auto [result, diag] = run_connect(*platform, config_for(*platform, "B-2"));
  ASSERT_TRUE(result) << result.error().display();
  auto stream = result->start_events();
  ASSERT_TRUE(stream) << stream.error().display();
  platform->push_frame(sandbox::push_frame_of({sandbox::push_envelope("POSITIONS", "B-2", nlohmann::json::array())}));
  bool positions = false;
  auto end = std::chrono::steady_clock::now() + 5s;
  while (!positions && std::chrono::steady_clock::now() < end) {
    auto got = stream->receiver.recv_until(end);
    if (got.status == RecvStatus::Disconnected) break;
    positions = got.value && std::holds_alternative<event::Positions>(*got.value);
  }
  EXPECT_TRUE(positions);
  // Only the second channel is still open: the first was closed before the reopen.
  EXPECT_EQ(platform->open_push_connections(), 1u);
  auto again = result->start_events();
  ASSERT_FALSE(again);
}

}  // namespace
}  // namespace orvane::dxtrade
