// The Broker operations of IbkrClient against the simulated gateway.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "ibkr/ibkr.hpp"
#include "ibkr/support/fixture.hpp"
#include "numbers.hpp"

namespace orvane::ibkr {
namespace {

using namespace testing_ibkr;
using namespace std::chrono_literals;
using sandbox::tws::FromClient;
using sandbox::tws::Reply;

class IbkrBrokerTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    auto connected = connect(config(), fast_timings());
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    connection = std::move(*connected);
    broker = connection.broker;
  }

  Result<std::string> place(std::string_view symbol, std::string_view side, std::string_view type,
                            std::optional<double> limit = std::nullopt, std::string_view tif = "DAY") {
    return broker->place_order(symbol, side, type, 10, limit, 99.0, tif, "OPEN", "123");
  }

  BrokerConnection connection;
  std::shared_ptr<Broker> broker;
};

TEST_F(IbkrBrokerTest, PlaceOrderSendsAStockOrderForTheCurrentAccount) {
  EXPECT_EQ(place("aapl", "BUY", "MARKET").value(), "Order 7 submitted");
  EXPECT_EQ(place("MSFT", "SELL", "LIMIT", 320.5, "GTC").value(), "Order 8 submitted");
  ASSERT_TRUE(gateway.wait_for(FromClient::PlaceOrder, 2, 5s));
  auto placed = gateway.placed_orders();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].order_id, 7);
  EXPECT_EQ(placed[0].contract.symbol, "aapl");  // no case change
  EXPECT_EQ(placed[0].contract.sec_type, "STK");
  EXPECT_EQ(placed[0].contract.exchange, "SMART");
  EXPECT_EQ(placed[0].contract.currency, "USD");
  EXPECT_EQ(placed[0].contract.con_id, 0);
  EXPECT_EQ(placed[0].action, "BUY");
  EXPECT_EQ(placed[0].order_type, "MKT");
  EXPECT_EQ(placed[0].lmt_price, std::nullopt);
  EXPECT_EQ(placed[0].aux_price, std::nullopt);  // the stop price is not used
  EXPECT_EQ(placed[0].total_quantity, 10);
  EXPECT_EQ(placed[0].tif, "DAY");
  EXPECT_EQ(placed[0].account, "DU111");
  EXPECT_EQ(placed[1].action, "SELL");
  EXPECT_EQ(placed[1].order_type, "LMT");
  EXPECT_EQ(placed[1].lmt_price, 320.5);
  EXPECT_EQ(placed[1].tif, "GTC");

  ASSERT_TRUE(broker->switch_account("U222").has_value());
  ASSERT_TRUE(place("IBM", "BUY", "MARKET", std::nullopt, "GTD").has_value());
  ASSERT_TRUE(gateway.wait_for(FromClient::PlaceOrder, 3, 5s));
  EXPECT_EQ(gateway.placed_orders().at(2).account, "U222");
  EXPECT_EQ(gateway.placed_orders().at(2).tif, "DAY");
}

TEST_F(IbkrBrokerTest, RefusedOrdersNeverReachTws) {
  const std::tuple<const char*, const char*, std::optional<double>, const char*> cases[] = {
      {"buy", "MARKET", std::nullopt, "Unsupported order side: buy"},
      {"sell", "LIMIT", 10.0, "Unsupported order side: sell"},
      {"BUY", "STOP_MARKET", std::nullopt, "Unsupported order type: STOP_MARKET"},
      {"BUY", "LIMIT", std::nullopt, "Limit price required for LIMIT orders"},
  };
  for (const auto& [side, type, limit, error] : cases) {
    auto r = place("AAPL", side, type, limit);
    ASSERT_FALSE(r.has_value()) << side << " " << type;
    EXPECT_EQ(r.error(), CoreError::config(error));
  }
  // An accepted order afterwards still gets the first id: none was used up.
  EXPECT_EQ(place("AAPL", "BUY", "MARKET").value(), "Order 7 submitted");
  ASSERT_TRUE(gateway.wait_for(FromClient::PlaceOrder, 1, 5s));
  EXPECT_EQ(gateway.received(FromClient::PlaceOrder).size(), 1u);
}

TEST_F(IbkrBrokerTest, CancelOrder) {
  EXPECT_EQ(broker->cancel_order("ignored", "+3").value(), "Order 3 cancelled");
  EXPECT_EQ(gateway.received(FromClient::CancelOrder).at(0).fields, (tws::Fields{"4", "1", "3", ""}));
  // TWS does not know the order: its error ends the answer all the same.
  EXPECT_EQ(broker->cancel_order("", "99").value(), "Order 99 cancelled");
  for (const char* bad : {"12a", "", "-", "99999999999"}) {
    auto r = broker->cancel_order("", bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), CoreError::config(fmt::format("Invalid order ID: {}", bad)));
  }
  EXPECT_EQ(gateway.received(FromClient::CancelOrder).size(), 2u);
}

TEST_F(IbkrBrokerTest, SearchSymbols) {
  auto matches = broker->search_symbols("AAPL");
  ASSERT_TRUE(matches.has_value()) << matches.error().display();
  ASSERT_EQ(matches->size(), 2u);
  EXPECT_EQ((*matches)[0], (SymbolMatch{"265598", "AAPL", "APPLE INC", "Stock", std::nullopt, std::nullopt}));
  EXPECT_EQ((*matches)[1], (SymbolMatch{"999", "AAPL1", std::nullopt, "Option", std::nullopt, std::nullopt}));
  EXPECT_EQ(gateway.received(FromClient::RequestMatchingSymbols).at(0).fields.at(2), "AAPL");
  auto none = broker->search_symbols("ZZZ");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(IbkrBrokerTest, SearchFailures) {
  gateway.override_reply(FromClient::RequestMatchingSymbols, {Reply::message({"79", "x"})});
  auto malformed = broker->search_symbols("AAPL");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error(),
            CoreError::config("Symbol search failed: malformed symbolSamples message: field reqId is not a 32-bit "
                              "integer: \"x\""));
  // The connection going away before any answer: no results.
  gateway.override_reply(FromClient::RequestMatchingSymbols, {Reply::close()});
  auto dropped = broker->search_symbols("AAPL");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(dropped->empty());
}

// The symbol search's answer, or the end marker of contract details, withheld: each
// lookup fails once the wait is over. An error answer to the search fails it too.
TEST(IbkrLookupWaits, UnfinishedLookupsFailAfterTheWait) {
  auto scenario = demo_scenario();
  scenario.faults.symbol_samples.withhold_end = true;
  scenario.faults.contract_details.withhold_end = true;
  sandbox::tws::Gateway gateway(scenario);
  ASSERT_TRUE(gateway.start().has_value());
  Timings timings = fast_timings();
  timings.tws_snapshot_timeout = 300ms;
  auto connection = connect(ibkr_config(gateway.address()), timings);
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  auto& broker = *connection->broker;
  EXPECT_EQ(broker.search_symbols("AAPL").error(), CoreError::config("Symbol search failed: no answer within 300 ms"));
  EXPECT_EQ(broker.instrument_info("AAPL").error(),
            CoreError::config("Contract details failed: no end marker within 300 ms"));

  gateway.update_scenario([](sandbox::tws::Scenario& s) {
    s.faults.symbol_samples.error = sandbox::tws::ErrorAnswer{322, "Error processing request"};
  });
  EXPECT_EQ(broker.search_symbols("AAPL").error(),
            CoreError::config("Symbol search failed: TWS error 322: Error processing request"));
}

TEST_F(IbkrBrokerTest, InstrumentInfo) {
  auto info = broker->instrument_info("AAPL");
  ASSERT_TRUE(info.has_value()) << info.error().display();
  EXPECT_EQ(info->id, "265598");
  EXPECT_EQ(info->symbol, "AAPL");
  EXPECT_EQ(info->description, "APPLE INC");
  EXPECT_EQ(info->type, "Stock");
  EXPECT_EQ(info->currency, "USD");
  EXPECT_EQ(info->priceIncrement, 0.01);
  EXPECT_EQ(info->multiplier, std::nullopt);
  EXPECT_EQ(info->tradingHours, "20240301:0400-20240301:2000;20240302:CLOSED");
  auto request = gateway.received(FromClient::RequestContractDetails).at(0).fields;
  EXPECT_EQ(request[4], "AAPL");
  EXPECT_EQ(request[5], "STK");
  EXPECT_EQ(request[10], "SMART");
  EXPECT_EQ(request[12], "USD");

  auto unknown = broker->instrument_info("NOPE");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), CoreError::config("Contract details failed: TWS error 200: No security definition has "
                                               "been found for the request"));
}

TEST_F(IbkrBrokerTest, BorrowAvailabilityFromTheShortableTicks) {
  using sandbox::tws::BorrowRow;
  using sandbox::tws::ErrorAnswer;
  struct Case {
    BorrowRow row;
    BorrowAvailability expected;
  };
  const Case cases[] = {
      {{"AAPL", 3.0, 250000.0, std::nullopt}, {3.0, 250000.0, std::nullopt}},
      {{"AAPL", 1.0, std::nullopt, std::nullopt}, {1.0, std::nullopt, std::nullopt}},
      {{"AAPL", std::nullopt, std::nullopt, ErrorAnswer{354, "Requested market data is not subscribed."}},
       {std::nullopt, std::nullopt, "TWS error 354: Requested market data is not subscribed."}},
      {{"OTHER", 3.0, 1.0, std::nullopt}, {std::nullopt, std::nullopt, "no shortable data within 300 ms"}},
  };
  std::size_t requests = 0;
  for (const auto& c : cases) {
    gateway.update_scenario([&](sandbox::tws::Scenario& s) { s.borrow = {c.row}; });
    auto info = broker->instrument_info("AAPL");
    ASSERT_TRUE(info.has_value()) << info.error().display();
    EXPECT_EQ(info->borrow, c.expected) << c.row.symbol;
    EXPECT_EQ(info->symbol, "AAPL");
    ++requests;
    // Every request is cancelled once its values are in (or given up on).
    ASSERT_TRUE(gateway.wait_for(FromClient::CancelMarketData, requests, 5s));
  }
  auto market_data = gateway.received(FromClient::RequestMarketData);
  ASSERT_EQ(market_data.size(), requests);
  const auto& fields = market_data.back().fields;
  EXPECT_EQ(fields.at(4), "AAPL");
  EXPECT_EQ(fields.at(16), "236");
  EXPECT_EQ(fields.at(17), "0");  // streaming, not a snapshot
  EXPECT_EQ(gateway.received(FromClient::CancelMarketData).back().fields.at(2), fields.at(2));
  // Delayed data is asked for once per connection, ahead of the first request.
  auto types = gateway.received(FromClient::RequestMarketDataType);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].fields, (sandbox::tws::Fields{"59", "1", "3"}));
}

TEST_F(IbkrBrokerTest, InstrumentInfoWithAnEmptyList) {
  // An end marker alone; the request id is the one the client chose, read back here.
  gateway.override_reply(FromClient::RequestContractDetails, {});
  std::thread answer([&] {
    if (!gateway.wait_for(FromClient::RequestContractDetails, 1, 5s)) return;
    auto req_id = parse_int32(gateway.received(FromClient::RequestContractDetails).at(0).fields.at(2)).value_or(0);
    gateway.push(sandbox::tws::contract_data_end(req_id));
  });
  auto info = broker->instrument_info("MSFT");
  answer.join();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), CoreError::config("No contract found for MSFT"));
}

TEST_F(IbkrBrokerTest, InformationalNoticesDoNotEndARequest) {
  // The gateway stays silent; a helper answers once the request is in, under the request
  // id the client chose: a farm notice for that id first, then the real answer.
  auto answer_later = [&](FromClient msg_id, std::size_t id_field,
                          std::function<std::vector<tws::Fields>(std::int32_t)> frames) {
    gateway.override_reply(msg_id, {});
    const std::size_t count = gateway.received(msg_id).size() + 1;
    return std::thread([this, msg_id, id_field, frames, count] {
      if (!gateway.wait_for(msg_id, count, 5s)) return;
      auto req_id = parse_int32(gateway.received(msg_id).back().fields.at(id_field)).value_or(0);
      gateway.push(sandbox::tws::error(req_id, 2106, "HMDS data farm connection is OK:ushmds"));
      for (const auto& f : frames(req_id)) gateway.push(f);
    });
  };
  const auto scenario = demo_scenario();

  std::thread details = answer_later(FromClient::RequestContractDetails, 2, [&](std::int32_t id) {
    return std::vector<tws::Fields>{sandbox::tws::contract_data(id, scenario.contracts.at(0)),
                                    sandbox::tws::contract_data_end(id)};
  });
  auto info = broker->instrument_info("AAPL");
  details.join();
  ASSERT_TRUE(info.has_value()) << info.error().display();
  EXPECT_EQ(info->id, "265598");

  std::thread samples = answer_later(FromClient::RequestMatchingSymbols, 1, [&](std::int32_t id) {
    return std::vector<tws::Fields>{sandbox::tws::symbol_samples(id, scenario.symbol_samples)};
  });
  auto matches = broker->search_symbols("AAPL");
  samples.join();
  ASSERT_TRUE(matches.has_value()) << matches.error().display();
  EXPECT_EQ(matches->size(), scenario.symbol_samples.size());
}

TEST_F(IbkrBrokerTest, FreshSnapshotsFollowTheCurrentAccount) {
  auto positions = broker->fetch_positions();
  ASSERT_TRUE(positions.has_value());
  EXPECT_EQ(positions->size(), 2u);
  auto orders = broker->fetch_orders();
  ASSERT_TRUE(orders.has_value());
  EXPECT_EQ(orders->size(), 2u);

  ASSERT_TRUE(broker->switch_account("U222").has_value());
  positions = broker->fetch_positions();
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ(positions->at(0).symbol, "MSFT");
  // An account TWS does not manage is taken as is, and simply has nothing.
  ASSERT_TRUE(broker->switch_account("NOBODY").has_value());
  positions = broker->fetch_positions();
  ASSERT_TRUE(positions.has_value());
  EXPECT_TRUE(positions->empty());
  EXPECT_EQ(broker->fetch_orders()->size(), 2u);  // open orders of every account
}

TEST_F(IbkrBrokerTest, OperationsAnsweredWithoutTws) {
  std::vector<std::string> symbols{"AAPL"};
  EXPECT_TRUE(broker->subscribe_quotes(symbols).has_value());
  EXPECT_TRUE(broker->subscribe_depth(symbols, symbols).has_value());
  EXPECT_TRUE(broker->subscribe_time_and_sales(symbols, {}).has_value());
  const CoreError locate = CoreError::http("Short locate not supported");
  EXPECT_EQ(broker->request_short_locate("AAPL", 100, "LOC").error(), locate);
  EXPECT_EQ(broker->accept_short_locate("L1").error(), locate);
  EXPECT_EQ(broker->decline_short_locate("L1").error(), locate);
  EXPECT_EQ(locate.display(), "HTTP error: Short locate not supported");
  EXPECT_EQ(broker->close_position("P1", "TSLA").error(), CoreError::config("Use prepare_close for TSLA instead"));
}

TEST_F(IbkrBrokerTest, DisconnectTwiceAndEverythingAfterIt) {
  StderrCapture err;
  broker->disconnect();
  broker->disconnect();
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "[ibkr] disconnect: setting shutdown flag\n"), 2u);
  EXPECT_EQ(count_of(log, "[ibkr] disconnect: client dropped, subscriptions will unblock\n"), 1u);
  EXPECT_EQ(count_of(log, "[ibkr] disconnect: client already gone\n"), 1u);
  EXPECT_LT(log.find("client dropped"), log.find("client already gone"));

  const CoreError gone = CoreError::config("IBKR client disconnected");
  EXPECT_EQ(place("AAPL", "BUY", "MARKET").error(), gone);
  EXPECT_EQ(broker->cancel_order("", "3").error(), gone);
  EXPECT_EQ(broker->search_symbols("AAPL").error(), gone);
  EXPECT_EQ(broker->instrument_info("AAPL").error(), gone);
  EXPECT_EQ(broker->fetch_positions().error(), gone);
  EXPECT_EQ(broker->fetch_orders().error(), gone);
  // Checks that need no TWS still come first.
  EXPECT_EQ(place("AAPL", "BUY", "STOP_MARKET").error(), CoreError::config("Unsupported order type: STOP_MARKET"));
  EXPECT_EQ(broker->cancel_order("", "x").error(), CoreError::config("Invalid order ID: x"));
  EXPECT_TRUE(broker->switch_account("DU111").has_value());
  EXPECT_EQ(broker->name(), "ibkr");
}

}  // namespace
}  // namespace orvane::ibkr
