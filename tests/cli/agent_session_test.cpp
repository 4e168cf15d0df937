// The agent's broker session against a fake connector: one login for many commands, a new one
// when the event stream ends, at most three within the window, never a second try after a
// refused login, and a history request's answer kept out of the live orders.

#include "agent/agent_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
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
  std::vector<Order> orders = {order("W1")};  // the working orders a login reads
  int logins = 0;                             // tried, refused ones included

  Connector connector() {
    return [this](const Config&) -> Result<BrokerConnection> {
      ++logins;
      if (auto error = refuse()) return fail(*error);
      auto broker = std::make_shared<FakeBroker>();
      broker->disconnect_after_request = true;
      brokers.push_back(broker);
      BrokerState state;
      state.current_account = Account{.id = "A1"};
      state.orders = orders;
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

  // Every later open (a queued command, the view's next key) fails at once, whatever the
  // platform would say now.
  platform.refuse = [] { return std::nullopt; };
  RecordingOutput later;
  EXPECT_EQ(session.open(later), 1);
  EXPECT_EQ(later.err_text, "The login was refused before; it is never tried again.\n");
  EXPECT_EQ(platform.logins, 2);
  EXPECT_FALSE(session.facts().connected);
}

std::vector<std::string> types_of(const std::vector<EventLine>& lines) {
  std::vector<std::string> types;
  for (const EventLine& line : lines) types.push_back(line.type);
  return types;
}

// A stream that lived through a new login learns what changed meanwhile before it hears the
// session is back: here the working order W1 ended while the session was down, and comes once
// more marked final.
TEST(AgentSession, ANewLoginTellsTheStreamsWhatChangedMeanwhile) {
  Platform platform;
  Session session(dx_config(), platform.connector());
  RecordingOutput output;
  ASSERT_EQ(session.open(output), std::nullopt);
  auto queue = session.subscribe(false);
  end_stream(session);
  platform.orders = {order("W2")};
  ASSERT_EQ(session.open(output), std::nullopt);

  const std::vector<EventLine> lines = queue->take(0ms).lines;
  ASSERT_THAT(types_of(lines),
              ::testing::ElementsAre("connection", "connection", "connection", "order", "order", "connection"));
  EXPECT_THAT(lines[1].data, HasSubstr(R"("state":"session_ended")"));
  EXPECT_THAT(lines[2].data, HasSubstr(R"("state":"logging_in")"));
  EXPECT_THAT(lines[3].data, HasSubstr(R"("orderId":"W2")"));
  EXPECT_THAT(lines[4].data, HasSubstr(R"("orderId":"W1")"));
  EXPECT_THAT(lines[4].data, HasSubstr(R"("finalStatus":true)"));
  EXPECT_THAT(lines[5].data, HasSubstr(R"("state":"connected")"));
  session.unsubscribe(queue);
}

// A stream's queue holds a bounded number of lines: a reader that stops reading has its stream
// ended with a "stopped" line saying why, and nothing more is queued for it.
TEST(EventQueue, AReaderTooSlowEndsItsStream) {
  EventQueue queue(3);
  queue.push({heartbeat_line(), heartbeat_line()});
  queue.push({heartbeat_line(), heartbeat_line()});
  queue.push({heartbeat_line()});
  EventQueue::Taken taken = queue.take(0ms);
  EXPECT_TRUE(taken.closed);
  EXPECT_EQ(taken.reason, "the reader is too slow");
  EXPECT_EQ(taken.lines, (std::vector<EventLine>{connection_line("stopped", "the reader is too slow", "")}));

  EventQueue standard;
  standard.push(std::vector<EventLine>(kMaxWaitingLines, heartbeat_line()));
  EXPECT_FALSE(standard.take(0ms).closed);
  standard.push(std::vector<EventLine>(kMaxWaitingLines, heartbeat_line()));
  EXPECT_FALSE(standard.take(0ms).closed) << "taken in time";
  standard.push(std::vector<EventLine>(kMaxWaitingLines, heartbeat_line()));
  standard.push({heartbeat_line()});
  EXPECT_TRUE(standard.take(0ms).closed);
}

// How a stream's writing ends: its count written, the queue ended by the agent (with the reason
// written), the session ended; and a heartbeat whenever the heartbeat time passes without a line
// written, though lines for other streams (quotes of symbols it did not ask for) keep coming.
TEST(EventQueue, WritingAStreamHeartbeatsAndEnds) {
  const auto now = [] { return std::chrono::system_clock::time_point(); };
  {
    EventQueue queue;
    std::atomic<bool> stop = false;
    std::thread other_streams([&] {
      while (!stop) {
        queue.push({{"quote", "", "{}", "MSFT"}});
        std::this_thread::sleep_for(5ms);
      }
    });
    command::Events args;
    args.count = "2";
    RecordingOutput output;
    EventWriter writer(args, output, now);
    const StreamEnd end = write_queue(queue, writer, 40ms);
    stop = true;
    other_streams.join();
    EXPECT_EQ(end, StreamEnd::Done);
    EXPECT_EQ(output.out_text,
              "{\"v\":1,\"seq\":1,\"ts\":\"1970-01-01T00:00:00.000Z\",\"type\":\"heartbeat\",\"account\":null,"
              "\"data\":{}}\n"
              "{\"v\":1,\"seq\":2,\"ts\":\"1970-01-01T00:00:00.000Z\",\"type\":\"heartbeat\",\"account\":null,"
              "\"data\":{}}\n");
  }
  {
    EventQueue queue;
    queue.push({heartbeat_line()});
    queue.end("asked to stop");
    queue.push({heartbeat_line()});
    RecordingOutput output;
    EventWriter writer(command::Events{}, output, now);
    std::string reason;
    EXPECT_EQ(write_queue(queue, writer, 10s, &reason), StreamEnd::Closed);
    EXPECT_EQ(reason, "asked to stop");
    EXPECT_EQ(std::count(output.out_text.begin(), output.out_text.end(), '\n'), 2);
    EXPECT_THAT(output.out_text,
                HasSubstr(R"("type":"connection","account":null,"data":{"state":"stopped","reason":"asked to stop",)"));
  }
  {
    EventQueue queue;
    queue.push({connection_line("session_ended", "the push channel closed", "A1")});
    RecordingOutput output;
    EventWriter writer(command::Events{}, output, now);
    EXPECT_EQ(write_queue(queue, writer, 10s), StreamEnd::SessionEnded);
    EXPECT_THAT(output.out_text, HasSubstr(R"("state":"session_ended")"));
  }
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
