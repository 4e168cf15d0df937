// The quotes of the quote command and of order previews: a symbol the broker refuses ends its
// wait at once with the broker's reason, and prices are written to the instrument's price
// increment.

#include "trading/quote.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/support/fake_broker.hpp"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeBroker;
using testing::RecordingOutput;

TEST(Quotes, ARefusedSymbolEndsItsWaitAtOnce) {
  auto broker = std::make_shared<FakeBroker>();
  PriceUpdate aapl;
  aapl.symbol = "AAPL";
  aapl.bid = 189.1;
  aapl.ask = 189.12;
  broker->quote_events = {event::PriceUpdate{aapl}};
  broker->quote_answer.refused = {{"ZZZZ", "the platform does not know this instrument"}};
  broker->quote_answer.price_increments = {{"AAPL", 0.01}};
  BrokerConnection connection = FakeBroker::connect(broker);
  auto stream = connection.start_events();
  ASSERT_TRUE(stream);
  const auto started = std::chrono::steady_clock::now();
  auto quotes = collect_quotes(*broker, stream->receiver, {"AAPL", "ZZZZ"}, 30s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the refused symbol was waited for";
  ASSERT_TRUE(quotes);
  ASSERT_TRUE(quotes->quotes[0]);
  EXPECT_EQ(quotes->quotes[0]->bid, 189.1);
  EXPECT_FALSE(quotes->quotes[1]);
  EXPECT_EQ(quotes->refused[0], std::nullopt);
  EXPECT_EQ(quotes->refused[1], "the platform does not know this instrument");
  EXPECT_EQ(quotes->increments[0], 0.01);
  EXPECT_EQ(quotes->increments[1], std::nullopt);

  // The command names the refused symbol with the reason, and prints the other to its increment.
  RecordingOutput output;
  HandlerContext ctx{output};
  ctx.timings.quote_wait = 30s;
  BrokerConnection again = FakeBroker::connect(broker);
  EXPECT_EQ(run_quote(command::Quote{{"aapl", "zzzz"}, "table"}, again, ctx), 0);
  EXPECT_EQ(output.err_text, "No quote for 'ZZZZ': the platform does not know this instrument\n");
  EXPECT_THAT(output.out_text, ::testing::HasSubstr("\nAAPL             189.10"));
}

TEST(Quotes, PricesHaveTheDecimalsOfTheIncrement) {
  const std::pair<double, int> decimals[] = {{0.01, 2}, {0.005, 3}, {0.25, 2}, {1, 0}, {0.0001, 4}, {5, 0}};
  for (const auto& [increment, expected] : decimals) EXPECT_EQ(increment_decimals(increment), expected) << increment;

  PriceUpdate q;
  q.symbol = "GME";
  q.bid = 23.1;
  q.ask = 4.505;
  q.last = 23;
  q.bidSize = 500;
  EXPECT_EQ(render_quotes({q, q}, {0.005, std::nullopt}),
            "Symbol              Bid   Bid Size          Ask   Ask Size         Last  Time\n"
            "--------------------------------------------------------------------------------------------\n"
            "GME              23.100        500        4.505         --       23.000  --\n"
            "GME                23.1        500        4.505         --           23  --\n");
}

}  // namespace
}  // namespace orvane::cli
