// The agent's IBKR session against the simulated gateway, in-process: it follows TWS as TWS
// streams (positions as they change, one read of the open orders per burst of order updates),
// knows when TWS last sent anything, and ends when the TWS connection closes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "agent/agent_session.hpp"
#include "cli/support/fake_broker.hpp"
#include "ibkr/ibkr.hpp"
#include "scenario.hpp"
#include "tws_gateway/gateway.hpp"
#include "tws_gateway/scenario.hpp"

namespace orvane::cli::agent {
namespace {

using namespace std::chrono_literals;
using sandbox::tws::FromClient;
using testing::RecordingOutput;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class AgentIbkrSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scenario = sandbox::load_scenario_file(ORVANE_SOURCE_DIR "/sandbox/scenarios/demo.json");
    ASSERT_TRUE(scenario) << scenario.error();
    auto tws = sandbox::tws::scenario_from_json(scenario->raw.at("tws"));
    ASSERT_TRUE(tws) << tws.error();
    gateway.emplace(std::move(*tws));
    ASSERT_TRUE(gateway->start());
    config.broker.broker_type = BrokerKind::Ibkr;
    config.broker.base_url = "https://dx.example.test";
    config.broker.gateway_address = gateway->address();
  }
  void TearDown() override {
    session.reset();
    if (gateway) gateway->stop();
  }

  void open() {
    session.emplace(config, [](const Config& c) { return ibkr::connect(c); });
    RecordingOutput output;
    ASSERT_EQ(session->open(output), std::nullopt) << output.err_text;
  }
  std::size_t reads() const { return gateway->received(FromClient::RequestOpenOrders).size(); }
  std::optional<double> held(const std::string& symbol) {
    BrokerConnection connection = session->command_connection();
    for (const Position& p : connection.state.positions) {
      if (p.symbol == symbol) return p.quantity;
    }
    return std::nullopt;
  }

  std::optional<sandbox::tws::Gateway> gateway;
  Config config;
  std::optional<Session> session;
};

TEST_F(AgentIbkrSession, FollowsTwsAsItStreams) {
  open();
  ASSERT_EQ(reads(), 1u);  // the connect's snapshot
  EXPECT_TRUE(session->facts().last_message.has_value());

  // One pushed update (a fill the gateway's own list does not show): one read, not a chain.
  gateway->push(sandbox::tws::order_status(91, {"Submitted", 10, 40, 176.45}));
  EXPECT_TRUE(eventually([&] { return reads() == 2; })) << reads();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reads(), 2u);
  // A burst of updates: one read once it has passed.
  for (int filled = 11; filled <= 15; ++filled) {
    gateway->push(sandbox::tws::order_status(91, {"Submitted", static_cast<double>(filled), 50.0 - filled, 176.45}));
  }
  EXPECT_TRUE(eventually([&] { return reads() == 3; })) << reads();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reads(), 3u);

  // A position TWS reports changed is in the live state at once; nothing polls.
  sandbox::tws::PositionRow aapl;
  aapl.account = "DU1234567";
  aapl.contract.con_id = 265598;
  aapl.contract.symbol = "AAPL";
  aapl.position = 175;
  aapl.avg_cost = 183;
  gateway->set_position(aapl);
  EXPECT_TRUE(eventually([&] { return held("AAPL") == 175; }));
  EXPECT_EQ(gateway->received(FromClient::RequestPositions).size(), 2u);

  // TWS closes the connection: the session ends, and the next command connects again.
  gateway->drop_connections();
  EXPECT_TRUE(eventually([&] { return !session->facts().connected; }));
  RecordingOutput again;
  EXPECT_EQ(session->open(again), std::nullopt) << again.err_text;
  EXPECT_EQ(again.err_text.substr(0, again.err_text.find('\n') + 1),
            "[agent] The session ended (the TWS connection closed); logging in again\n");
  EXPECT_TRUE(session->facts().connected);
}

// An order update TWS pushes reaches the streams as the order it names, whole.
TEST_F(AgentIbkrSession, StreamsTheOrderAnUpdateNames) {
  open();
  auto stream = session->subscribe(false);
  gateway->push(sandbox::tws::order_status(91, {"Submitted", 10, 40, 176.45}));
  std::vector<EventLine> lines;
  ASSERT_TRUE(eventually([&] {
    auto taken = stream->take(10ms);
    lines.insert(lines.end(), taken.lines.begin(), taken.lines.end());
    return std::any_of(lines.begin(), lines.end(), [](const EventLine& l) { return l.type == "order"; });
  }));
  const auto order = std::find_if(lines.begin(), lines.end(), [](const EventLine& l) { return l.type == "order"; });
  EXPECT_EQ(order->account, "DU1234567");
  EXPECT_EQ(order->symbol, "AAPL");
  EXPECT_THAT(order->data, ::testing::StartsWith(R"({"account":"DU1234567","orderId":"91",)"));
  EXPECT_THAT(order->data, ::testing::HasSubstr(R"("instrument":"AAPL","status":"WORKING")"));
  EXPECT_THAT(order->data, ::testing::HasSubstr(R"("filledQuantity":10.0)"));
  session->unsubscribe(stream);
}

}  // namespace
}  // namespace orvane::cli::agent
