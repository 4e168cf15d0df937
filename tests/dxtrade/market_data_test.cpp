// Market-data subscriptions: their bodies, the requests, the debug lines, and the pushes
// the sandbox platform answers with.

#include "dxtrade/market_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/push_test_support.hpp"
#include "dxtrade/support/rest_fixture.hpp"

namespace orvane::dxtrade {
namespace {

using namespace testing;
using ::orvane::testing::StderrCapture;

using Symbols = std::vector<std::string>;

TEST(SubscriptionBodies, ListsKeepTheCallersOrder) {
  const Symbols ab = {"A", "B"};
  const Symbols none;
  const Symbols twice = {"X\"1", "X\"1"};
  EXPECT_EQ(instrument_subscription_body(ab), R"({"instruments":["A","B"]})");
  EXPECT_EQ(instrument_subscription_body(none), R"({"instruments":[]})");
  EXPECT_EQ(quote_subscription_body(twice), R"({"symbolsToAdd":["X\"1","X\"1"],"symbolsToRemove":[]})");
  EXPECT_EQ(quote_subscription_body(none), R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
  EXPECT_EQ(
      depth_subscription_body(ab, none),
      R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"A"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"A"},)"
      R"({"modelFilter":"ORDER","symbol":"B"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"B"}],"symbolsToRemove":[]})");
  EXPECT_EQ(
      depth_subscription_body(Symbols{"A"}, Symbols{"C"}),
      R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"A"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"A"}],)"
      R"("symbolsToRemove":[{"modelFilter":"ORDER","symbol":"C"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"C"}]})");
  EXPECT_EQ(time_and_sales_subscription_body(ab, Symbols{"C"}),
            R"({"symbolsToAdd":["A","B"],"symbolsToRemove":["C"]})");
}

sandbox::Scenario market_scenario() {
  sandbox::Scenario s = small_scenario();
  s.rest.market = nlohmann::json::parse(R"({"AAA": {"bid": 9.98, "ask": 10.02, "last": 10.0, "volume": 5000}})");
  s.rest.push_delay_ms = 20;
  return s;
}

TEST(SubscribeQuotes, InstrumentsThenQuotesAndThePlatformStreams) {
  auto platform = start_platform(market_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  const Symbols symbols = {"AAA", "NOPE"};
  ASSERT_TRUE(client->subscribe_quotes(symbols));

  auto requests = platform->requests();
  ASSERT_GE(requests.size(), 4u);  // start page, login, then the two subscriptions
  expect_xhr_request(requests[requests.size() - 2], *client, "PUT", "/api/instruments/subscribeInstrumentSymbols",
                     R"({"instruments":["AAA","NOPE"]})");
  expect_xhr_request(requests.back(), *client, "PUT", "/api/marketdata",
                     R"({"symbolsToAdd":["AAA","NOPE"],"symbolsToRemove":[]})");

  // Instruments, then quote, trade and summary of the one symbol the platform knows.
  auto events = events_of(wait_for_pushes(*platform, 2));
  ASSERT_EQ(events.size(), 3u);
  const auto& instruments = std::get<event::Instruments>(events[0]).instruments;
  ASSERT_EQ(instruments.size(), 1u);
  EXPECT_EQ(instruments[0].symbol, "AAA");
  const auto& quote = std::get<event::PriceUpdate>(events[1]).update;
  EXPECT_EQ(quote.symbol, "AAA");
  EXPECT_EQ(quote.bid, 9.98);
  EXPECT_EQ(quote.ask, 10.02);
  EXPECT_EQ(quote.last, 10.0);
  const auto& trade = std::get<event::PriceUpdate>(events[2]).update;
  EXPECT_EQ(trade.last, 10.0);
  EXPECT_EQ(trade.volume, 5000);
  EXPECT_EQ(trade.bid, std::nullopt);
}

TEST(SubscribeDepth, OnlyOrderBooksBecomeDepthEvents) {
  auto platform = start_platform(market_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->subscribe_depth(Symbols{"AAA"}, Symbols{"BBB"}));
  expect_xhr_request(only_request(*platform, "/api/marketdepth"), *client, "PUT", "/api/marketdepth",
                     depth_subscription_body(Symbols{"AAA"}, Symbols{"BBB"}));
  auto events = events_of(wait_for_pushes(*platform, 1));
  ASSERT_EQ(events.size(), 1u);  // the COMPOSITE_REGIONAL book yields nothing
  const DepthUpdate& depth = std::get<event::Depth>(events[0]).update;
  EXPECT_EQ(depth.symbol, "AAA");
  ASSERT_EQ(depth.bids.size(), 5u);
  ASSERT_EQ(depth.asks.size(), 5u);
  EXPECT_EQ(depth.bids[0].price, 9.98);
  EXPECT_EQ(depth.asks[0].price, 10.02);
  EXPECT_GT(depth.asks[1].price, depth.asks[0].price);
  EXPECT_LT(depth.bids[1].price, depth.bids[0].price);
  ASSERT_EQ(depth.bids[0].exchanges.size(), 1u);
  EXPECT_EQ(depth.bids[0].exchanges[0].size, depth.bids[0].size);
}

TEST(SubscribeTimeAndSales, PlainSymbolsAndOneEventPerPrint) {
  auto platform = start_platform(market_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->subscribe_time_and_sales(Symbols{"AAA"}, Symbols{}));
  expect_xhr_request(only_request(*platform, "/api/timeandsale"), *client, "PUT", "/api/timeandsale",
                     R"({"symbolsToAdd":["AAA"],"symbolsToRemove":[]})");
  auto events = events_of(wait_for_pushes(*platform, 1));
  ASSERT_EQ(events.size(), 3u);
  std::int64_t previous = 0;
  for (const StateEvent& e : events) {
    const TimeAndSaleTrade& t = std::get<event::TimeAndSale>(e).trade;
    EXPECT_EQ(t.symbol, "AAA");
    EXPECT_FALSE(t.exchangeCode.empty());
    EXPECT_GT(t.time, previous);
    previous = t.time;
  }
}

TEST(Subscriptions, FailuresAreSwallowed) {
  auto platform = start_platform(market_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  for (const char* route : {"PUT /api/instruments/subscribeInstrumentSymbols", "PUT /api/marketdata",
                            "PUT /api/marketdepth", "PUT /api/timeandsale"}) {
    platform->set_reaction(route, {.status = 404, .body = "no such thing"});
  }
  const Symbols symbols = {"AAA"};
  EXPECT_TRUE(client->subscribe_quotes(symbols));
  EXPECT_TRUE(client->subscribe_depth(symbols, symbols));
  EXPECT_TRUE(client->subscribe_time_and_sales(symbols, symbols));
  // The quote subscription was sent although the instrument subscription failed.
  EXPECT_EQ(platform->requests_to("/api/marketdata").size(), 1u);

  platform->stop();
  EXPECT_TRUE(client->subscribe_quotes(symbols));
  EXPECT_TRUE(client->subscribe_depth(symbols, symbols));
  EXPECT_TRUE(client->subscribe_time_and_sales(symbols, symbols));
}

TEST(Subscriptions, SilentWithoutTheDebugLog) {
  if (debug_enabled()) GTEST_SKIP() << "ORVANE_DEBUG is set for this run";
  auto platform = start_platform(market_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  StderrCapture capture;
  const Symbols symbols = {"AAA"};
  ASSERT_TRUE(client->subscribe_quotes(symbols));
  platform->set_reaction("PUT /api/marketdepth", {.status = 500});
  ASSERT_TRUE(client->subscribe_depth(symbols, symbols));
  EXPECT_EQ(capture.text(), "");
}

TEST(Subscriptions, DebugLines) {
  ORVANE_EXPECT_DEBUG_PROCESS();
  auto platform = start_platform(market_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  const std::string base = platform->base_url();
  const Symbols symbols = {"AAA"};
  std::string long_answer(600, 'x');
  platform->set_reaction("PUT /api/marketdata", {.status = 503, .body = "later"});
  platform->set_reaction("PUT /api/marketdepth", {.body = long_answer});
  platform->set_reaction("PUT /api/timeandsale", {.close_connection = true});

  StderrCapture capture;
  ASSERT_TRUE(client->subscribe_quotes(symbols));
  ASSERT_TRUE(client->subscribe_depth(symbols, Symbols{}));
  ASSERT_TRUE(client->subscribe_time_and_sales(symbols, Symbols{}));
  std::string lines = capture.text();
  EXPECT_EQ(lines, "[instruments] PUT " + base +
                       "/api/instruments/subscribeInstrumentSymbols body={\"instruments\":[\"AAA\"]}\n"
                       "[instruments] subscribe response: {\"status\":\"OK\"}\n"
                       "[quotes] PUT " +
                       base +
                       "/api/marketdata body={\"symbolsToAdd\":[\"AAA\"],\"symbolsToRemove\":[]}\n"
                       "[quotes] marketdata subscribe failed: HTTP 503 from " +
                       base +
                       "/api/marketdata: later\n"
                       "[depth] PUT " +
                       base + "/api/marketdepth body=" + depth_subscription_body(symbols, Symbols{}) +
                       "\n"
                       "[depth] marketdepth subscribe response: " +
                       std::string(500, 'x') +
                       "\n"
                       "[tas] PUT " +
                       base +
                       "/api/timeandsale body={\"symbolsToAdd\":[\"AAA\"],\"symbolsToRemove\":[]}\n"
                       "[tas] timeandsale subscribe failed: Empty reply from server\n");
}

}  // namespace
}  // namespace orvane::dxtrade
