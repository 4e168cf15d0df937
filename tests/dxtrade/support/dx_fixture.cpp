#include "dxtrade/support/dx_fixture.hpp"

#include "dxtrade/url.hpp"

namespace orvane::dxtrade::testing {

sandbox::Scenario small_scenario() {
  auto scenario = sandbox::parse_scenario_text(R"({
    "users": [{"username": "trader", "password": "p\"w\\1"}],
    "current_account": "A-1",
    "accounts": [
      {"id": "A-1", "accountCode": "ACC1", "paperMoney": true, "currency": "USD",
       "metrics": {"equity": 1000.5, "stockBuyingPower": 4000.0},
       "positions": [{"uid": "p1", "accountId": "A-1", "positionKey": {"instrumentId": 1, "positionCode": "PC1"},
                      "quantity": 10.0, "symbol": "AAA"}],
       "orders": [{"account": "A-1", "orderId": 77, "orderCode": "OC77", "type": "LIMIT", "status": "WORKING",
                   "quantity": 5, "limitPrice": 9.5, "instruments": {"AAA": {}}}],
       "short_locates": [{"orderId": 9001, "state": "LOCATE_OFFER_RECEIVED", "symbol": "AAA",
                          "requestedQuantity": 100, "offerQuantity": 100, "offerPrice": 0.01, "totalPrice": 1.0,
                          "provider": "LOC1", "expiresIn": 1717162900000, "createdTime": 1717162000000}]},
      {"id": "B-2", "accountCode": "ACC2", "paperMoney": true, "currency": "USD",
       "metrics": {"equity": 2000.0}, "positions": [], "orders": []},
      {"id": "L-3", "accountCode": "LIVE3", "paperMoney": false, "currency": "USD", "metrics": {"equity": 3.0}}
    ],
    "instruments": [{"id": 1, "symbol": "AAA", "type": "STOCK"}],
    "short_locate_destinations": ["LOC1", "LOC2"],
    "user_settings": {"DEFAULT_ORDER_ROUTE_A-1 STOCK": "SMART"},
    "default_routes": {"A-1": {"STOCK": "SMART"}, "B-2": {"STOCK": "NSDQ"}},
    "push": {"heartbeat_ms": 0}
  })");
  EXPECT_TRUE(scenario.has_value()) << scenario.error();
  return *scenario;
}

Credentials trader() { return {"trader", "p\"w\\1"}; }

Timings fast_timings() {
  Timings t;
  t.http_connect_timeout = 2s;
  t.http_deadline = 3s;
  t.push_phase1 = 1s;
  t.push_phase2 = 150ms;
  t.push_read_timeout = 300ms;
  t.push_handshake_timeout = 3s;
  t.reader_read_timeout = 100ms;
  t.keepalive_interval = 300ms;
  t.drain_sleep = 50ms;
  t.drain_duration = 150ms;
  t.drain_read_timeout = 30ms;
  t.settings_write_pause = 20ms;
  return t;
}

std::unique_ptr<sandbox::DxPlatform> start_platform(sandbox::Scenario scenario, bool tls) {
  auto platform = std::make_unique<sandbox::DxPlatform>(std::move(scenario));
  sandbox::PlatformOptions options;
  options.tls = tls;
  auto started = platform->start(options);
  EXPECT_TRUE(started.has_value()) << started.error();
  return platform;
}

HttpClientOptions client_options(const sandbox::DxPlatform& platform, const Timings& timings) {
  return {timings.http_connect_timeout, timings.http_deadline, platform.ca_pem()};
}

std::optional<std::string> cookie_named(std::string_view cookie_header, std::string_view name) {
  std::string_view rest = cookie_header;
  while (!rest.empty()) {
    const std::size_t end = rest.find("; ");
    const std::string_view pair = rest.substr(0, end);
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  return std::nullopt;
}

std::vector<std::string> header_names(const sandbox::RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  return names;
}

std::string only_header(const sandbox::RecordedRequest& request, std::string_view name) {
  auto values = request.header(name);
  EXPECT_EQ(values.size(), 1u) << "header " << name;
  return values.empty() ? std::string() : values.front();
}

sandbox::Scenario with_push(const std::function<void(sandbox::PushBehaviour&)>& change) {
  sandbox::Scenario s = small_scenario();
  s.push.tracking_id = kTracking;
  change(s.push);
  return s;
}

std::string session_cookie(const sandbox::DxPlatform& platform) {
  auto session = login(platform.base_url(), CountingLoader{trader()}.loader(), client_options(platform));
  EXPECT_TRUE(session) << session.error().display();
  return session ? session->http->cookie_header(push_channel_url(platform.base_url())) : std::string();
}

}  // namespace orvane::dxtrade::testing
