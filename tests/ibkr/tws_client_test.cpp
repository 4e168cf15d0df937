// The protocol client against the simulated gateway: handshake, routing of answers to
// their requests, and what hostile servers do to it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "ibkr/support/scenario.hpp"
#include "tws/client.hpp"
#include "tws_gateway/gateway.hpp"

namespace orvane::tws {
namespace {

using namespace std::chrono_literals;
using sandbox::tws::FromClient;
using sandbox::tws::Gateway;
using sandbox::tws::GatewayOptions;
using sandbox::tws::Reply;
using testing_ibkr::demo_scenario;

constexpr auto kTimeout = 5s;
// The first request id the client hands out (the ids of requests lie above every order id).
constexpr std::int32_t kFirstRequestIdForTest = 1 << 30;

std::shared_ptr<Client> connect_to(const Gateway& gateway, std::int32_t client_id = 1) {
  auto client = Client::connect(gateway.address(), client_id, kTimeout);
  EXPECT_TRUE(client.has_value()) << client.error().message();
  return client ? *client : nullptr;
}

// Reads a subscription until `stop` says so; returns the messages and how it ended.
struct Drained {
  std::vector<Message> messages;
  Received last;
};

template <class End>
Drained drain(Subscription& sub) {
  Drained out;
  for (;;) {
    Received r = sub.next_until(std::chrono::steady_clock::now() + kTimeout);
    if (r.kind != Received::Kind::Message) {
      out.last = r;
      return out;
    }
    bool end = std::holds_alternative<End>(*r.message);
    out.messages.push_back(std::move(*r.message));
    if (end) {
      out.last = {};
      return out;
    }
  }
}

class TwsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gateway.start().has_value()); }
  Gateway gateway{demo_scenario()};
};

TEST_F(TwsClientTest, HandshakeAnnouncesVersionRangeAndStartsApiWithClientId) {
  auto client = connect_to(gateway, 2001);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->server_version(), 176);
  EXPECT_EQ(client->connection_time(), "20240301 09:30:00 US/Eastern");
  ASSERT_TRUE(gateway.wait_for(FromClient::StartApi, 1, kTimeout));
  auto received = gateway.received();
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0].fields, Fields{"v176..176"});
  EXPECT_EQ(received[1].fields, (Fields{"71", "2", "2001", ""}));
  EXPECT_EQ(gateway.client_ids(), std::vector<std::int32_t>{2001});
  // The first nextValidId sets the order id counter.
  EXPECT_EQ(client->take_order_id(), 7);
  EXPECT_EQ(client->take_order_id(), 8);
}

TEST_F(TwsClientTest, ManagedAccountsInTwsOrder) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto accounts = client->managed_accounts(kTimeout);
  ASSERT_TRUE(accounts.has_value()) << accounts.error().message();
  EXPECT_EQ(*accounts, (std::vector<std::string>{"DU111", "U222"}));
}

TEST_F(TwsClientTest, PositionsUntilEndThenCancelOnDrop) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  {
    auto sub = client->positions();
    ASSERT_TRUE(sub.has_value()) << sub.error().message();
    auto drained = drain<PositionEnd>(*sub);
    ASSERT_EQ(drained.messages.size(), 5u);
    const auto& first = std::get<PositionData>(drained.messages[0]);
    EXPECT_EQ(first.account, "DU111");
    EXPECT_EQ(first.contract.con_id, 265598);
    EXPECT_EQ(first.contract.symbol, "AAPL");
    EXPECT_EQ(first.position, 100);
    EXPECT_EQ(first.avg_cost, 150.25);
  }
  EXPECT_TRUE(gateway.wait_for(FromClient::CancelPositions, 1, kTimeout));
}

TEST_F(TwsClientTest, RoutesAnswersToTheRequestThatAsked) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  // Two requests in flight at once; each sees only its own answer.
  auto summary = client->account_summary("All", "NetLiquidation");
  auto details = client->contract_details(testing_ibkr::stock(0, "AAPL"));
  ASSERT_TRUE(summary.has_value() && details.has_value());
  auto contract = drain<ContractDataEnd>(*details);
  ASSERT_EQ(contract.messages.size(), 2u);
  EXPECT_EQ(std::get<ContractData>(contract.messages[0]).details.long_name, "APPLE INC");
  auto rows = drain<AccountSummaryEnd>(*summary);
  EXPECT_EQ(rows.messages.size(), demo_scenario().account_summary.size() + 1);
  for (const auto& m : rows.messages) EXPECT_FALSE(std::holds_alternative<ContractData>(m));
}

TEST_F(TwsClientTest, ErrorForARequestFailsThatRequestOnly) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto unknown = client->contract_details(testing_ibkr::stock(0, "NOPE"));
  ASSERT_TRUE(unknown.has_value());
  Received r = unknown->next_until(std::chrono::steady_clock::now() + kTimeout);
  EXPECT_EQ(r.kind, Received::Kind::Failed);
  EXPECT_EQ(r.error, "TWS error 200: No security definition has been found for the request");
  EXPECT_EQ(r.code, ErrorCode::tws(200));
  auto accounts = client->managed_accounts(kTimeout);
  EXPECT_TRUE(accounts.has_value());
}

// Position requests carry no id: TWS refuses one with an error under id -1.
TEST_F(TwsClientTest, ErrorWithoutARequestIdEndsTheOutstandingPositionRequest) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  gateway.update_scenario([](sandbox::tws::Scenario& s) {
    s.faults.positions.error = sandbox::tws::ErrorAnswer{321, "Error validating request"};
  });
  {
    auto refused = client->positions();
    ASSERT_TRUE(refused.has_value());
    Received r = refused->next_until(std::chrono::steady_clock::now() + kTimeout);
    EXPECT_EQ(r.kind, Received::Kind::Failed);
    EXPECT_EQ(r.error, "TWS error 321: Error validating request");
  }
  // The refused request has no answer to skip: the next one gets the whole list. Farm
  // notices in the middle of it are not errors.
  gateway.update_scenario([](sandbox::tws::Scenario& s) { s.faults.positions.error.reset(); });
  gateway.override_reply(
      FromClient::RequestPositions,
      {Reply::message(sandbox::tws::error(-1, 2104, "Market data farm connection is OK:usfarm")), Reply::normal()});
  auto sub = client->positions();
  ASSERT_TRUE(sub.has_value());
  auto drained = drain<PositionEnd>(*sub);
  EXPECT_EQ(drained.last.kind, Received::Kind::Empty) << drained.last.error;
  ASSERT_EQ(drained.messages.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<PositionData>(drained.messages[0]));
}

TEST_F(TwsClientTest, CancelSeesTheStatusesOfItsOrderAndTheClosingNotice) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto sub = client->cancel_order(3);
  ASSERT_TRUE(sub.has_value());
  std::vector<std::string> statuses;
  Received r;
  while ((r = sub->next_until(std::chrono::steady_clock::now() + kTimeout)).kind == Received::Kind::Message) {
    statuses.push_back(std::get<OrderStatus>(*r.message).status);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"PendingCancel", "Cancelled"}));
  EXPECT_EQ(r.kind, Received::Kind::Failed);
  EXPECT_EQ(r.error, "TWS error 202: Order Canceled - reason:");
  EXPECT_EQ(gateway.received(FromClient::CancelOrder).at(0).fields, (Fields{"4", "1", "3", ""}));
}

TEST_F(TwsClientTest, PlaceOrderIsWrittenBeforeItReturns) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.has_value());
  OrderRequest order;
  order.action = "BUY";
  order.total_quantity = 3;
  order.order_type = "MKT";
  order.tif = "DAY";
  order.account = "DU111";
  ASSERT_TRUE(client->place_order(client->take_order_id(), testing_ibkr::stock(0, "AAPL"), order).has_value());
  ASSERT_TRUE(gateway.wait_for(FromClient::PlaceOrder, 1, kTimeout));
  EXPECT_EQ(gateway.placed_orders().at(0).order_id, 7);
  // The gateway's acknowledgement reaches the order-update subscription.
  Received r = updates->next_until(std::chrono::steady_clock::now() + kTimeout);
  ASSERT_EQ(r.kind, Received::Kind::Message);
  EXPECT_EQ(std::get<OpenOrder>(*r.message).order_id, 7);
}

// The order-event subscription gets the open-order answer too, each message marked as part
// of it; what TWS pushes outside an answer is not, nor do errors about requests reach it.
TEST_F(TwsClientTest, OrderUpdatesMarkWhatAnswersTheOpenOrderRequest) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.has_value());
  auto orders = client->all_open_orders();
  ASSERT_TRUE(orders.has_value());
  EXPECT_EQ(drain<OpenOrderEnd>(*orders).messages.size(), 5u);  // two orders, their statuses, the end
  gateway.push(sandbox::tws::error(kFirstRequestIdForTest, 300, "Can't find EId with tickerId"));
  gateway.push(sandbox::tws::order_status(3, {"Filled", 10, 0, 320.5}));
  std::vector<bool> marks;
  for (;;) {
    Received r = updates->next_until(std::chrono::steady_clock::now() + kTimeout);
    ASSERT_EQ(r.kind, Received::Kind::Message);
    ASSERT_FALSE(std::holds_alternative<ErrorMessage>(*r.message)) << "an error about a request";
    marks.push_back(r.answer);
    if (const auto* s = std::get_if<OrderStatus>(&*r.message); s && s->status == "Filled") break;
  }
  EXPECT_EQ(marks, (std::vector<bool>{true, true, true, true, false}));
}

TEST_F(TwsClientTest, AWatchEndsWithTheConnection) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto watch = client->watch();
  ASSERT_TRUE(watch.has_value());
  EXPECT_EQ(watch->next_until(std::chrono::steady_clock::now() + 20ms).kind, Received::Kind::Empty);
  ASSERT_TRUE(client->last_message_time().has_value());  // the server's first messages
  gateway.drop_connections();
  Received r = watch->next_until(std::chrono::steady_clock::now() + kTimeout);
  EXPECT_EQ(r.kind, Received::Kind::Ended);
  EXPECT_EQ(r.error, "connection closed by TWS/Gateway");
  EXPECT_FALSE(client->watch().has_value());
}

TEST_F(TwsClientTest, ConcurrentPositionRequestsEachSeeTheWholeList) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  std::vector<std::size_t> counts(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    threads.emplace_back([&, i] {
      auto sub = client->positions();
      if (!sub) return;
      counts[i] = drain<PositionEnd>(*sub).messages.size();
    });
  }
  for (auto& t : threads) t.join();
  for (auto n : counts) EXPECT_EQ(n, demo_scenario().positions.size() + 1);
}

TEST_F(TwsClientTest, ReleasingTheClientEndsItsSubscriptions) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto pnl = client->pnl("DU111", "");
  ASSERT_TRUE(pnl.has_value());
  Received first = pnl->next_until(std::chrono::steady_clock::now() + kTimeout);
  ASSERT_EQ(first.kind, Received::Kind::Message);
  EXPECT_EQ(std::get<PnL>(*first.message).daily_pnl, 42.5);
  client.reset();
  Received r = pnl->next_until(std::chrono::steady_clock::now() + kTimeout);
  EXPECT_EQ(r.kind, Received::Kind::Ended);
  EXPECT_EQ(r.error, "TWS client disconnected");
}

// ---- connecting to servers that refuse or misbehave ----

TEST(TwsConnect, NothingListeningIsConnectionRefused) {
  Gateway gone{demo_scenario()};
  ASSERT_TRUE(gone.start().has_value());
  std::string address = gone.address();
  gone.stop();
  auto client = Client::connect(address, 1, kTimeout);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(), "TCP connect failed: Connection refused");
  EXPECT_TRUE(nothing_listening(client.error()));
  EXPECT_FALSE(turned_away(client.error()));
}

TEST(TwsConnect, InvalidAddresses) {
  for (const char* address : {"localhost", "127.0.0.1:", ":4002", "127.0.0.1:0", "127.0.0.1:70000", "h:+5", "h:x"}) {
    auto client = Client::connect(address, 1, kTimeout);
    ASSERT_FALSE(client.has_value()) << address;
    EXPECT_EQ(client.error().message(), fmt::format("invalid address \"{}\": expected host:port", address));
  }
  EXPECT_EQ(split_address("[::1]:4002").value(), (std::pair<std::string, std::string>("::1", "4002")));
}

TEST(TwsConnect, RefusalsDuringTheHandshake) {
  struct Case {
    const char* name;
    GatewayOptions options;
    std::vector<Reply> start_api_replies;
    bool override_start_api;
    std::string error;
  };
  GatewayOptions drop;
  drop.drop_in_handshake = true;
  GatewayOptions newer;
  newer.server_version = 178;
  const Case cases[] = {
      {"dropped in handshake", drop, {}, false, "connection reset by TWS/Gateway during the API handshake"},
      {"other server version",
       newer,
       {},
       false,
       "TWS/Gateway answered with API server version 178; this client speaks version 176 only"},
      {"dropped after startApi",
       {},
       {Reply::close()},
       true,
       "connection reset by TWS/Gateway during the API handshake"},
      {"silent after startApi",
       {},
       {},
       true,
       "timed out after 200 ms waiting for TWS/Gateway to accept the API client"},
  };
  for (const auto& c : cases) {
    Gateway gateway{demo_scenario(), c.options};
    ASSERT_TRUE(gateway.start().has_value());
    if (c.override_start_api) gateway.override_reply(FromClient::StartApi, c.start_api_replies);
    auto client = Client::connect(gateway.address(), 1, 200ms);
    ASSERT_FALSE(client.has_value()) << c.name;
    EXPECT_EQ(client.error().message(), c.error) << c.name;
    // A close during the handshake turns the client away; a version or a silence does not.
    EXPECT_EQ(turned_away(client.error()), c.error.starts_with("connection reset")) << c.name;
    EXPECT_FALSE(refused_client_id(client.error())) << c.name;
  }
}

TEST(TwsConnect, DuplicateClientIdIsAResetWithTheServersReason) {
  Gateway gateway{demo_scenario()};
  ASSERT_TRUE(gateway.start().has_value());
  auto first = Client::connect(gateway.address(), 2001, kTimeout);
  ASSERT_TRUE(first.has_value());
  auto second = Client::connect(gateway.address(), 2001, kTimeout);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            "connection reset by TWS/Gateway during the API handshake (TWS error 326: Unable to connect as the client "
            "id is already in use. Retry with a unique client id.)");
  EXPECT_EQ(second.error().code(), ErrorCode::tws(kClientIdInUse));
  EXPECT_TRUE(refused_client_id(second.error()));
  EXPECT_TRUE(turned_away(second.error()));
  // Another id is fine while the first client stays connected.
  EXPECT_TRUE(Client::connect(gateway.address(), 2002, kTimeout).has_value());
}

TEST(TwsConnect, ServerThatNeverAnswersTheHandshakeTimesOut) {
  // A listener that accepts and then says nothing.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto port = acceptor.local_endpoint().port();
  auto client = Client::connect(fmt::format("127.0.0.1:{}", port), 1, 150ms);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(), "timed out after 150 ms waiting for the API handshake answer");
}

// ---- hostile answers once connected ----

class TwsHostileTest : public TwsClientTest {};

TEST_F(TwsHostileTest, HugeLengthPrefixEndsTheConnectionNotTheProcess) {
  gateway.override_reply(FromClient::RequestPositions,
                         {Reply::raw(std::string("\x06\x40\x00\x00", 4) + std::string(64, 'x'))});
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto pnl = client->pnl("DU111", "");
  ASSERT_TRUE(pnl.has_value());
  auto sub = client->positions();
  ASSERT_TRUE(sub.has_value());
  Received r = sub->next_until(std::chrono::steady_clock::now() + kTimeout);
  EXPECT_EQ(r.kind, Received::Kind::Ended);
  EXPECT_EQ(r.error, "protocol error: message length 104857600 exceeds the 16777215-byte limit");
  // Every other waiter ends too, and no new request can be made.
  Received p;
  while ((p = pnl->next_until(std::chrono::steady_clock::now() + kTimeout)).kind == Received::Kind::Message) {
  }
  EXPECT_EQ(p.kind, Received::Kind::Ended);
  auto later = client->managed_accounts(kTimeout);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().message(), "protocol error: message length 104857600 exceeds the 16777215-byte limit");
}

TEST_F(TwsHostileTest, MalformedAnswerFailsItsRequestAndTheConnectionLivesOn) {
  using sandbox::tws::to_frame;
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"truncated", to_frame({"61", "3", "DU111", "265598", "AAPL"}),
       "malformed position message: it ends before field secType"},
      {"non-numeric",
       to_frame(
           {"61", "3", "DU111", "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS", "lots", "1"}),
       "malformed position message: field position is not a number: \"lots\""},
      {"unterminated",
       tws::frame(std::string("61\0"
                              "3\0DU1",
                              8)),
       "malformed message: its last field is not terminated"},
  };
  for (const auto& c : cases) {
    gateway.override_reply(FromClient::RequestPositions, {Reply::raw(c.bytes), Reply::normal()});
    auto client = connect_to(gateway);
    ASSERT_TRUE(client);
    auto sub = client->positions();
    ASSERT_TRUE(sub.has_value());
    Received r = sub->next_until(std::chrono::steady_clock::now() + kTimeout);
    EXPECT_EQ(r.kind, Received::Kind::Malformed) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    // The rows behind it still arrive, and other requests are unaffected.
    EXPECT_EQ(drain<PositionEnd>(*sub).messages.size(), demo_scenario().positions.size() + 1) << c.name;
    EXPECT_TRUE(client->managed_accounts(kTimeout).has_value()) << c.name;
  }
}

TEST_F(TwsHostileTest, RestOfAnAbandonedAnswerDoesNotReachTheNextRequest) {
  sandbox::tws::PositionRow stale{"STALE", testing_ibkr::gateway_stock(1, "OLD"), 1, 1};
  gateway.override_reply(FromClient::RequestPositions, {Reply::message({"61", "3", "DU111", "x"})});
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  {
    auto first = client->positions();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->next().kind, Received::Kind::Malformed);
  }  // left before its end marker
  // The rest of the first answer comes late, just before the second one.
  gateway.override_reply(FromClient::RequestPositions, {Reply::message(sandbox::tws::position(stale)),
                                                        Reply::message(sandbox::tws::position_end()), Reply::normal()});
  auto second = client->positions();
  ASSERT_TRUE(second.has_value());
  auto drained = drain<PositionEnd>(*second);
  ASSERT_EQ(drained.messages.size(), demo_scenario().positions.size() + 1);
  for (const auto& m : drained.messages) {
    if (const auto* row = std::get_if<PositionData>(&m)) {
      EXPECT_NE(row->account, "STALE");
    }
  }
}

TEST_F(TwsHostileTest, UnknownMessageIdIsSkipped) {
  gateway.override_reply(FromClient::RequestPositions,
                         {Reply::message({"999", "1", "surprise"}),
                          Reply::message({"1", "6", "1", "1", "150.5", "100"}), Reply::normal()});
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto sub = client->positions();
  ASSERT_TRUE(sub.has_value());
  auto drained = drain<PositionEnd>(*sub);
  EXPECT_EQ(drained.last.kind, Received::Kind::Empty) << drained.last.error;
  EXPECT_EQ(drained.messages.size(), demo_scenario().positions.size() + 1);
}

TEST_F(TwsHostileTest, DropInTheMiddleOfAnAnswer) {
  gateway.override_reply(FromClient::RequestPositions,
                         {Reply::message(sandbox::tws::position(demo_scenario().positions[0])), Reply::close()});
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto sub = client->positions();
  ASSERT_TRUE(sub.has_value());
  auto drained = drain<PositionEnd>(*sub);
  EXPECT_EQ(drained.messages.size(), 1u);
  EXPECT_EQ(drained.last.kind, Received::Kind::Ended);
  EXPECT_EQ(drained.last.error, "connection closed by TWS/Gateway");
}

TEST_F(TwsHostileTest, MessageSplitAcrossTwoSegments) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.has_value());
  std::string bytes = sandbox::tws::to_frame(sandbox::tws::order_status(3, {"Filled", 10, 0, 320.5}));
  gateway.push_raw(bytes.substr(0, 9));
  std::this_thread::sleep_for(20ms);  // let the first half arrive on its own
  gateway.push_raw(bytes.substr(9));
  Received r = updates->next_until(std::chrono::steady_clock::now() + kTimeout);
  ASSERT_EQ(r.kind, Received::Kind::Message);
  EXPECT_EQ(std::get<OrderStatus>(*r.message).status, "Filled");
  EXPECT_EQ(std::get<OrderStatus>(*r.message).avg_fill_price, 320.5);
}

}  // namespace
}  // namespace orvane::tws
