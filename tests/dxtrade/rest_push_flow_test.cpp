// The REST operations on a connected session: what the platform pushes in answer arrives
// through the push reader as events, as the front end's waits receive them.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "dxtrade/client.hpp"
#include "dxtrade/connect_options.hpp"
#include "dxtrade/support/dx_fixture.hpp"

namespace orvane::dxtrade {
namespace {

using namespace testing;

struct Session {
  std::unique_ptr<sandbox::DxPlatform> platform;
  BrokerConnection connection;
  EventStream events;
};

// Connects to a platform playing `scenario` and starts the push reader.
std::optional<Session> connected(sandbox::Scenario scenario) {
  scenario.rest.push_delay_ms = 20;
  scenario.rest.history_delay_ms = 20;
  Session s{start_platform(std::move(scenario)), {}, {}};
  Config config;
  config.broker.base_url = s.platform->base_url();
  ::testing::internal::CaptureStderr();  // connect's own diagnostic lines
  auto connection = connect(config, fast_timings(), {CountingLoader{trader()}.loader(), s.platform->ca_pem()});
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(connection) << connection.error().display();
  if (!connection) return std::nullopt;
  s.connection = std::move(*connection);
  auto events = s.connection.start_events();
  EXPECT_TRUE(events) << events.error().display();
  if (!events) return std::nullopt;
  s.events = std::move(*events);
  return s;
}

// The first event that `matches`, skipping others, within two seconds.
std::optional<StateEvent> wait_for(EventStream& events, const std::function<bool(const StateEvent&)>& matches) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto received = events.receiver.recv_until(deadline);
    if (received.status != RecvStatus::Ok) return std::nullopt;
    if (matches(*received.value)) return std::move(received.value);
  }
}

template <class E>
bool is(const StateEvent& e) {
  return std::holds_alternative<E>(e);
}

TEST(RestPushFlow, HistoryLocatesAndQuotesArriveAsEvents) {
  sandbox::Scenario scenario = small_scenario();
  scenario.accounts[0].order_history =
      nlohmann::json::parse(R"([{"orderId": 11, "status": "COMPLETED", "modifiedTime": 5000, "quantity": 3}])");
  scenario.rest.market = nlohmann::json::parse(R"({"AAA": {"last": 12.5}})");
  auto session = connected(scenario);
  ASSERT_TRUE(session);
  Broker& broker = *session->connection.broker;

  ASSERT_TRUE(broker.request_order_history(0, 10000));
  auto history = wait_for(session->events, [](const StateEvent& e) {
    return is<event::Orders>(e) && !std::get<event::Orders>(e).orders.empty() &&
           std::get<event::Orders>(e).orders[0].orderId == "11";
  });
  ASSERT_TRUE(history) << "no history orders";
  EXPECT_EQ(std::get<event::Orders>(*history).accountId, "A-1");

  ASSERT_TRUE(broker.request_short_locate("aaa", 200, "LOC1"));
  auto quote = wait_for(session->events, [](const StateEvent& e) {
    return is<event::ShortLocateUpdate>(e) && std::get<event::ShortLocateUpdate>(e).request.symbol == "aaa";
  });
  ASSERT_TRUE(quote) << "no locate quote";
  const ShortLocateRequest& offer = std::get<event::ShortLocateUpdate>(*quote).request;
  EXPECT_EQ(offer.status, ShortLocateStatus::Quoted);
  EXPECT_EQ(offer.requestedQuantity, 200);
  EXPECT_TRUE(offer.expiresAt.has_value());

  ASSERT_TRUE(broker.accept_short_locate(offer.id));
  auto accepted = wait_for(session->events, [&](const StateEvent& e) {
    return is<event::ShortLocateUpdate>(e) && std::get<event::ShortLocateUpdate>(e).request.id == offer.id &&
           std::get<event::ShortLocateUpdate>(e).request.status == ShortLocateStatus::Accepted;
  });
  EXPECT_TRUE(accepted) << "no acceptance";

  const std::vector<std::string> symbols = {"AAA"};
  ASSERT_TRUE(broker.subscribe_quotes(symbols));
  auto price = wait_for(session->events, [](const StateEvent& e) { return is<event::PriceUpdate>(e); });
  ASSERT_TRUE(price) << "no quote";
  EXPECT_EQ(std::get<event::PriceUpdate>(*price).update.symbol, "AAA");
  EXPECT_EQ(std::get<event::PriceUpdate>(*price).update.last, 12.5);
}

}  // namespace
}  // namespace orvane::dxtrade
