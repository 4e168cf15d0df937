#include "dxtrade/support/rest_fixture.hpp"

#include <chrono>
#include <thread>

#include "dxtrade/push_message.hpp"

namespace orvane::dxtrade::testing {

std::shared_ptr<DxTradeClient> rest_client(const sandbox::DxPlatform& platform, const RestClientSetup& setup) {
  auto session = login(platform.base_url(), CountingLoader{trader()}.loader(), client_options(platform, setup.timings));
  EXPECT_TRUE(session) << session.error().display();
  if (!session) return nullptr;
  return std::make_shared<DxTradeClient>(ClientFields{
      .base_url = platform.base_url(),
      .csrf_token = session->csrf_token,
      .tracking_id = setup.tracking_id,
      .default_stock_route = setup.default_stock_route,
      .http = std::move(session->http),
      .account_id = setup.account_id,
      .allow_live = false,
  });
}

void expect_xhr_request(const sandbox::RecordedRequest& request, const DxTradeClient& client, std::string_view method,
                        std::string_view target, std::optional<std::string_view> body) {
  EXPECT_EQ(request.method, method);
  EXPECT_EQ(request.target, target);
  EXPECT_EQ(request.body, body.value_or(""));
  Headers expected{{"Host", ""}, {"User-Agent", std::string(kUserAgent)}};
  for (auto& header : client.xhr_headers()) expected.push_back(header);
  if (body) expected.emplace_back("Content-Length", std::to_string(body->size()));
  ASSERT_EQ(header_names(request).size(), expected.size()) << request.target;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(request.headers[i].first, expected[i].first) << "header " << i;
    if (i > 0) {
      EXPECT_EQ(request.headers[i].second, expected[i].second) << expected[i].first;
    }
  }
}

sandbox::RecordedRequest only_request(const sandbox::DxPlatform& platform, std::string_view path) {
  auto sent = platform.requests_to(path);
  EXPECT_EQ(sent.size(), 1u) << path;
  return sent.empty() ? sandbox::RecordedRequest{} : sent.front();
}

std::vector<std::string> wait_for_pushes(const sandbox::DxPlatform& platform, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::string> pushed = platform.rest_pushes();
  while (pushed.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pushed = platform.rest_pushes();
  }
  EXPECT_GE(pushed.size(), count) << "pushes from the platform";
  return pushed;
}

std::vector<StateEvent> events_of(const std::vector<std::string>& frames) {
  std::vector<StateEvent> events;
  for (const std::string& frame : frames) {
    for (PushMessage& message : decode_frame(frame).messages) {
      for (StateEvent& e : expand(std::move(message))) events.push_back(std::move(e));
    }
  }
  return events;
}

}  // namespace orvane::dxtrade::testing
