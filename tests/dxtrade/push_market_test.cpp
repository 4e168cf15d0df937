/*
 * Checks the market data messages: quotes, trades, summaries, ladder books, and time and sales.
 * Bodies that should read are decoded and expanded, and the resulting state events are compared;
 * bodies that should not are compared through describe() as unhandled, with the body unchanged.
 * The cases separate two outcomes: an entry that reads but is of no use is left out quietly, while
 * a member of the wrong type, or a required one that is absent, makes the whole message unhandled.
 */
#include <gtest/gtest.h>

#include <string>

#include "dxtrade/push_message.hpp"
#include "dxtrade/push_test_support_messages.hpp"

namespace orvane::dxtrade {
namespace {

using orvane::testing::decode_one;
using orvane::testing::describe;
using orvane::testing::take;

std::vector<StateEvent> events_of(const char* type, const std::string& body) { return expand(decode_one(type, body)); }

TEST(PushMarket, QuotesAndTradesBecomePriceUpdates) {
  // The entry without a symbol is dropped and its neighbours are kept. B has a symbol and nothing
  // else, yet still gives an update with its other fields unset.
  std::vector<StateEvent> quotes =
      events_of("QUOTE", R"([{"symbol":"A","bid":10,"ask":11.5,"markPrice":10.7,"date":99},{"bid":1},
                             {"symbol":"B"}])");
  ASSERT_EQ(quotes.size(), 2u);
  // The mark price, 10.7, lands in the field that takes "last" for a trade, so both message types
  // write the same price.
  EXPECT_EQ(std::get<event::PriceUpdate>(quotes[0]).update, (PriceUpdate{10.0, 11.5, 10.7, 99, std::nullopt, "A"}));
  EXPECT_EQ(std::get<event::PriceUpdate>(quotes[1]).update, (PriceUpdate{.symbol = "B"}));
  EXPECT_TRUE(events_of("QUOTE", "[]").empty());

  std::vector<StateEvent> trades = events_of(
      "TRADE", R"([{"symbol":"A","last":10.5,"volume":1200,"quantity":100,"time":5,"lastDirection":1},{"last":1}])");
  ASSERT_EQ(trades.size(), 1u);
  // The volume comes from "volume", 1200, and not from the trade's own quantity of 100.
  EXPECT_EQ(std::get<event::PriceUpdate>(trades[0]).update,
            (PriceUpdate{std::nullopt, std::nullopt, 10.5, 5, 1200, "A"}));

  for (auto [type, bad] :
       {std::pair{"TRADE", R"([{"symbol":"A","volume":"5"}])"}, std::pair{"TRADE", R"([{"symbol":"A","time":1.5}])"},
        std::pair{"QUOTE", R"([{"symbol":7}])"}, std::pair{"QUOTE", R"({"symbol":"A"})"}}) {
    EXPECT_EQ(describe(decode_one(type, bad)), std::string("Unhandled ") + type + " " + bad);
  }
}

TEST(PushMarket, SummariesAreCheckedButCarryNoEvent) {
  auto m = decode_one("SUMMARY", R"([{"symbol":"A","dayHigh":5,"openInterest":7,"quantity":1}])");
  // Described before the next line moves the message away.
  EXPECT_EQ(describe(m), "Summaries");
  EXPECT_TRUE(expand(std::move(m)).empty());
  EXPECT_EQ(describe(decode_one("SUMMARY", R"([{"dayHigh":"5"}])")), R"(Unhandled SUMMARY [{"dayHigh":"5"}])");
}

TEST(PushMarket, LadderBooksWithTheOrderFilterBecomeDepth) {
  // Four books go in and two come out. The filter must be exactly "ORDER", so B with "order" and C
  // with "MM" give no event.
  std::vector<StateEvent> events = events_of("LADDER", R"([
      {"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},
       "bids":[{"price":10.5,"size":300,"marketMakerTOs":[{"exchangeCode":"NSDQ","size":200},{"exchangeCode":"ARCA"}]}],
       "asks":[{"price":10.6,"size":100}]},
      {"orderBookSymbol":{"symbol":"B","modelFilter":"order"},"bids":[{"price":1,"size":1}]},
      {"orderBookSymbol":{"symbol":"C","modelFilter":"MM"}},
      {"orderBookSymbol":{"symbol":"D","modelFilter":"ORDER"}}])");
  ASSERT_EQ(events.size(), 2u);
  // The level keeps its own size of 300 and is not summed from its market makers. ARCA has no size
  // and gets 0.
  EXPECT_EQ(std::get<event::Depth>(events[0]).update,
            (DepthUpdate{"A", {DepthLevel{10.5, 300, {{"NSDQ", 200}, {"ARCA", 0}}}}, {DepthLevel{10.6, 100, {}}}}));
  // Missing sides read as empty, so D still gives an event, with no levels on either side.
  EXPECT_EQ(std::get<event::Depth>(events[1]).update, (DepthUpdate{"D", {}, {}}));

  // Missing and null differ here: a market maker without a size reads as 0, but a null size fails,
  // and so does a null side.
  const char* bad[] = {
      R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1}]}])",
      R"([{"orderBookSymbol":{"symbol":"A"}}])",
      R"([{"bids":[]}])",
      R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"asks":null}])",
      R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"asks":[{"price":1,"size":1,"marketMakerTOs":[{"exchangeCode":"X","size":null}]}]}])",
      R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"asks":[{"price":1,"size":1,"marketMakerTOs":[{"size":1}]}]}])",
  };
  for (const char* b : bad) EXPECT_EQ(describe(decode_one("LADDER", b)), std::string("Unhandled LADDER ") + b);
}

TEST(PushMarket, TimeAndSalesGiveOneEventPerEntry) {
  // A has three entries and gives three events; B's empty list and C's missing one give none. A
  // missing or null exchange code does not drop the entry.
  std::vector<StateEvent> events = events_of("TIME_AND_SALE", R"([
      {"symbol":"A","list":[{"time":1,"exchangeCode":"Q","price":10,"size":100,"type":"T"},
                            {"time":2,"price":10.5,"size":0.5},{"time":3,"price":11,"size":2,"exchangeCode":null}]},
      {"symbol":"B","list":[]},{"symbol":"C"}])");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<event::TimeAndSale>(events[0]).trade, (TimeAndSaleTrade{"A", "Q", 1, 10.0, 100.0}));
  EXPECT_EQ(std::get<event::TimeAndSale>(events[1]).trade, (TimeAndSaleTrade{"A", "", 2, 10.5, 0.5}));
  EXPECT_EQ(std::get<event::TimeAndSale>(events[2]).trade.time, 3);

  // Time, size and symbol are required here. A quote without a symbol is merely skipped, but here
  // it fails the message even when the list is empty.
  for (const char* b : {R"([{"symbol":"A","list":[{"price":1,"size":1}]}])", R"([{"list":[]}])",
                        R"([{"symbol":"A","list":[{"time":1,"price":1}]}])"}) {
    EXPECT_EQ(describe(decode_one("TIME_AND_SALE", b)), std::string("Unhandled TIME_AND_SALE ") + b);
  }
}

}  // namespace
}  // namespace orvane::dxtrade
