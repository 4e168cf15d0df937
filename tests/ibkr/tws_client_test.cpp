// The protocol client against the simulated gateway: handshake, routing of answers to
// their requests, and what hostile servers do to it.

#include "ibkr/tws/client.hpp"

#include <gtest/gtest.h>

#include "ibkr/support/scenario.hpp"
#include "tws/gateway.hpp"

namespace orvane::ibkr::tws {
namespace {

using namespace std::chrono_literals;
using sandbox::tws::Gateway;
using sandbox::tws::GatewayOptions;
using sandbox::tws::Reply;
using testing_ibkr::demo_scenario;

constexpr auto kTimeout = 5s;

std::shared_ptr<Client> connect_to(const Gateway& gateway, std::int32_t client_id = 1) {
  auto client = Client::connect(gateway.address(), client_id, kTimeout);
  EXPECT_TRUE(client.has_value()) << client.error();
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
  ASSERT_TRUE(accounts.has_value()) << accounts.error();
  EXPECT_EQ(*accounts, (std::vector<std::string>{"DU111", "U222"}));
}

TEST_F(TwsClientTest, PositionsUntilEndThenCancelOnDrop) {
  auto client = connect_to(gateway);
  ASSERT_TRUE(client);
  {
    auto sub = client->positions();
    ASSERT_TRUE(sub.has_value()) << sub.error();
    auto drained = drain<PositionEnd>(*sub);
    ASSERT_EQ(drained.messages.size(), 5u);
    const auto& first = std::get<PositionData>(drained.messages[0]);
    EXPECT_EQ(first.account, "DU111");
    EXPECT_EQ(first.contract.con_id, 265598);
    EXPECT_EQ(first.contract.symbol, "AAPL");
    EXPECT_EQ(first.position, 100);
    EXPECT_EQ(first.avg_cost, 150.25);
  }
  EXPECT_TRUE(gateway.wait_for(out::kCancelPositions, 1, kTimeout));
}

}  // namespace
}  // namespace orvane::ibkr::tws
