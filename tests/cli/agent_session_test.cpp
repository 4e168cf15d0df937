// The agent's broker session against a fake connector: one login for many commands, a new one
// when the event stream ends, at most three within the window, never a second try after a
// refused login, and a history request's answer kept out of the live orders.

#include "agent/agent_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "cli/support/fake_broker.hpp"

namespace orvane::cli::agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeBroker;
using ::testing::HasSubstr;
using testing::RecordingOutput;
using ::testing::StartsWith;

Order order(const char* id) {
  Order o;
  o.orderId = id;
  return o;
}

// A connector that counts its logins; each login's broker ends its event stream after a
// history request.
struct Platform {
  std::vector<std::shared_ptr<FakeBroker>> brokers;
  std::function<std::optional<CoreError>()> refuse = [] { return std::nullopt; };

  Connector connector() {
    return [this](const Config&) -> Result<BrokerConnection> {
      if (auto error = refuse()) return fail(*error);
      auto broker = std::make_shared<FakeBroker>();
      broker->disconnect_after_request = true;
      brokers.push_back(broker);
      BrokerState state;
      state.current_account = Account{.id = "A1"};
      state.orders = {order("W1")};
      return FakeBroker::connect(broker, std::move(state));
    };
  }
};

Config dx_config() {
  Config config;
  config.broker.base_url = "https://dx.example.test";
  return config;
}

// Ends the open session the way a closed push channel does, and waits for the pump to see it.
void end_stream(Session& session) {
  BrokerConnection connection = session.command_connection();
  ASSERT_TRUE(connection.broker->request_order_history(1, 2));
  session.end_command();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (session.facts().connected && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(session.facts().connected);
}

TEST(AgentSession, LogsInAgainWhenTheStreamEndsAtMostThreeTimes) {
  Platform platform;
  Session session(dx_config(), platform.connector());
  RecordingOutput first;
  EXPECT_EQ(session.open(first), std::nullopt);
  EXPECT_EQ(first.err_text, "Connecting to https://dx.example.test (Dxtrade)...\n");
  RecordingOutput open_again;
  EXPECT_EQ(session.open(open_again), std::nullopt);
  EXPECT_EQ(open_again.err_text, "");
  EXPECT_EQ(platform.brokers.size(), 1u);

  for (std::size_t login = 2; login <= 3; ++login) {
    end_stream(session);
    RecordingOutput again;
    EXPECT_EQ(session.open(again), std::nullopt);
    EXPECT_EQ(again.err_text,
              "[agent] The session ended (the push channel closed); logging in again\n"
              "Connecting to https://dx.example.test (Dxtrade)...\n");
    EXPECT_EQ(platform.brokers.size(), login);
    // The connection that ended is let go before the new login.
    EXPECT_THAT(platform.brokers[login - 2]->calls(), ::testing::Contains("disconnect"));
  }

  end_stream(session);
  RecordingOutput fourth;
  EXPECT_EQ(session.open(fourth), 1);
  EXPECT_EQ(platform.brokers.size(), 3u) << "no fourth login within the window";
  EXPECT_THAT(fourth.err_text, StartsWith("Agent stopped: the session ended again (the push channel closed) after 3 "
                                          "logins within 10 minutes"));
  ASSERT_TRUE(session.stop_reason());
}

TEST(AgentSession, LoginsOutsideTheWindowDoNotCount) {
  Platform platform;
  Timings timings;
  timings.agent_login_window = 1ms;
  Session session(dx_config(), platform.connector(), timings);
  RecordingOutput output;
  for (int login = 0; login < 5; ++login) {
    if (login > 0) end_stream(session);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(session.open(output), std::nullopt) << login;
  }
  EXPECT_EQ(platform.brokers.size(), 5u);
  EXPECT_FALSE(session.stop_reason());
}

TEST(AgentSession, RefusedLoginIsNeverTriedAgain) {
  Platform platform;
  Session session(dx_config(), platform.connector());
  RecordingOutput first;
  ASSERT_EQ(session.open(first), std::nullopt);
  end_stream(session);
  platform.refuse = [] { return CoreError::login("invalid username or password"); };
  RecordingOutput refused;
  EXPECT_EQ(session.open(refused), 1);
  EXPECT_THAT(refused.err_text, HasSubstr("Connection failed: login failed: invalid username or password\n"));
  EXPECT_THAT(refused.err_text, HasSubstr("Agent stopped: the login was refused, and it is never tried again.\n"));
  EXPECT_EQ(session.stop_reason(), "the login was refused");
}

// A request the platform refuses with 401 or 403 means it ended the session; other failures
// do not.
TEST(AgentSession, UnauthorizedAnswersEndTheSession) {
  const std::pair<CoreError, bool> cases[] = {
      {CoreError::http("HTTP 401 from /api/accounts/switch: ", ErrorCode::http(401)), true},
      {CoreError::http("HTTP 403 from /api/accounts/switch: ", ErrorCode::http(403)), true},
      {CoreError::http("HTTP 404 from /api/accounts/switch: ", ErrorCode::http(404)), false},
      {CoreError::io("connection reset", ErrorCode::system(104)), false},
      {CoreError::http("session expired (HTTP 401)"), false},  // the text is not read
  };
  for (const auto& [error, ends] : cases) {
    Platform platform;
    Session session(dx_config(), platform.connector());
    RecordingOutput output;
    ASSERT_EQ(session.open(output), std::nullopt);
    platform.brokers[0]->switch_result = fail(error);
    BrokerConnection command = session.command_connection();
    EXPECT_FALSE(command.broker->switch_account("A2"));
    session.end_command();
    EXPECT_EQ(session.facts().connected, !ends) << error.display();
  }
}

// The same holds for a trade request's pre-check and send: the platform ended the session when
// it refuses one with 401 or 403.
TEST(AgentSession, UnauthorizedTradeRequestsEndTheSession) {
  const CoreError unauthorized = CoreError::http("HTTP 401 from /api/orders/single: ", ErrorCode::http(401));
  const CoreError not_found = CoreError::http("HTTP 404 from /api/orders/single: ", ErrorCode::http(404));
  for (bool precheck : {false, true}) {
    for (const CoreError& error : {unauthorized, not_found}) {
      Platform platform;
      Session session(dx_config(), platform.connector());
      RecordingOutput output;
      ASSERT_EQ(session.open(output), std::nullopt);
      FakeBroker& broker = *platform.brokers[0];
      if (precheck) {
        broker.precheck_answer = fail(error);
      } else {
        broker.send_answer = {SendOutcome::Kind::Refused, error.display(), {}, error};
      }
      BrokerConnection command = session.command_connection();
      auto request = command.broker->prepare_order(
          {.symbol = "AAPL", .side = "BUY", .order_type = "MARKET", .quantity = 1, .time_in_force = "DAY"});
      ASSERT_TRUE(request);
      EXPECT_EQ((*request)->id(), "req-1");
      if (precheck) {
        EXPECT_FALSE((*request)->precheck());
      } else {
        EXPECT_EQ((*request)->send().answer, error.display());
      }
      session.end_command();
      EXPECT_EQ(session.facts().connected, error.code() != ErrorCode::http(401))
          << error.display() << (precheck ? " (pre-check)" : " (send)");
    }
  }
}

// The orders a history request brings back are the answer of that command, not the working
// orders a later `orders` shows.
TEST(AgentSession, HistoryAnswersStayOutOfTheLiveOrders) {
  Platform platform;
  Session session(dx_config(), platform.connector());
  RecordingOutput output;
  ASSERT_EQ(session.open(output), std::nullopt);
  platform.brokers[0]->disconnect_after_request = false;
  platform.brokers[0]->after_request = {event::Orders{"A1", {order("H1"), order("H2")}}};

  BrokerConnection history = session.command_connection();
  auto stream = history.start_events();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(history.broker->request_order_history(1, 2));
  auto received = stream->receiver.recv_timeout(5s);
  ASSERT_EQ(received.status, RecvStatus::Ok);
  ASSERT_TRUE(std::holds_alternative<event::Orders>(*received.value)) << "the command sees the answer";
  session.end_command();
  // The platform sends the working orders again when the account is selected again.
  EXPECT_THAT(platform.brokers[0]->calls(), ::testing::Contains("switch_account A1"));

  const BrokerConnection next = session.command_connection();
  ASSERT_EQ(next.state.orders.size(), 1u);
  EXPECT_EQ(next.state.orders[0].orderId, "W1");
}

// An order that ends (here, cancelled by a command of the agent's own) leaves the live orders, as
// it is missing from what a connect lists.
TEST(AgentSession, AnOrderThatEndsLeavesTheLiveOrders) {
  Platform platform;
  Session session(dx_config(), platform.connector());
  RecordingOutput output;
  ASSERT_EQ(session.open(output), std::nullopt);
  Order cancelled = order("W1");
  cancelled.status = "CANCELED";
  platform.brokers[0]->after_send = {event::Orders{"A1", {cancelled}}};

  BrokerConnection command = session.command_connection();
  auto stream = command.start_events();
  ASSERT_TRUE(stream);
  auto cancel = command.broker->prepare_cancel("A1", "W1");
  ASSERT_TRUE(cancel);
  EXPECT_EQ((*cancel)->send().kind, SendOutcome::Kind::Answered);
  auto received = stream->receiver.recv_timeout(5s);
  ASSERT_EQ(received.status, RecvStatus::Ok);
  ASSERT_TRUE(std::holds_alternative<event::Orders>(*received.value)) << "the command sees the order end";
  session.end_command();
  EXPECT_TRUE(session.command_connection().state.orders.empty());
}

// A command's trading reaches the session's connector by the prepared requests alone, also where
// it calls the operations that send at once.
TEST(AgentSession, TradingGoesByThePreparedRequests) {
  Platform platform;
  Session session(dx_config(), platform.connector());
  RecordingOutput output;
  ASSERT_EQ(session.open(output), std::nullopt);
  BrokerConnection command = session.command_connection();
  EXPECT_EQ(command.broker->cancel_order("A1", "W1").value(), "{}");
  EXPECT_EQ(command.broker
                ->place_order("AAPL", "BUY", "MARKET", 2, std::nullopt, std::nullopt, "DAY", std::nullopt, std::nullopt)
                .value(),
            "{}");
  EXPECT_EQ(command.broker->close_position("PC1", "AAPL").value(), "{}");
  std::vector<std::string> trading;
  for (const std::string& call : platform.brokers[0]->calls()) {
    if (call.starts_with("prepare_") || call.starts_with("send ")) trading.push_back(call);
  }
  EXPECT_EQ(trading, (std::vector<std::string>{"prepare_cancel A1 W1", "send W1", "prepare_order BUY AAPL 2 MARKET",
                                               "send req-1", "prepare_close AAPL", "send close-1"}));
}

}  // namespace
}  // namespace orvane::cli::agent
