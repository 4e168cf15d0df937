// Quotes: the table and the documents, what the broker did not send, a symbol the broker
// refuses (its wait ends at once with the broker's reason), prices to the instrument's price
// increment, and the quote command in-process against the quotes the simulated platform
// pushes for the demo scenario.
#include "trading/quote.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "cli/support/demo_broker.hpp"
#include "cli/support/fake_broker.hpp"
#include "numbers.hpp"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeBroker;
using ::testing::HasSubstr;
using testing::RecordingOutput;
using ::testing::StartsWith;

TEST(QuoteRender, WhatTheBrokerDidNotSendIsMarked) {
  PriceUpdate bid_only;
  bid_only.symbol = "GME";
  bid_only.bid = 23.5;
  PriceUpdate full;
  full.symbol = "AAPL";
  full.bid = 189.1;
  full.bidSize = 100;
  full.ask = 189.12;
  full.askSize = 300;
  full.last = 189.11;
  full.volume = 51234567;
  full.time = 1717162200000;
  EXPECT_EQ(render_quotes({bid_only, full}),
            "Symbol              Bid   Bid Size          Ask   Ask Size         Last  Time\n"
            "--------------------------------------------------------------------------------------------\n"
            "GME                23.5         --           --         --           --  --\n"
            "AAPL              189.1        100       189.12        300       189.11  2024-05-31T13:30:00Z\n");
  EXPECT_EQ(format_quotes({bid_only, full}, OutputFormat::Csv),
            "symbol,bid,bidSize,ask,askSize,last,volume,time\n"
            "GME,23.5,,,,,,\n"
            "AAPL,189.1,100,189.12,300,189.11,51234567,2024-05-31T13:30:00Z\n");
  EXPECT_EQ(nlohmann::json::parse(format_quotes({bid_only}, OutputFormat::Json)),
            nlohmann::json::parse(R"([{"symbol":"GME","bid":23.5,"bidSize":null,"ask":null,"askSize":null,)"
                                  R"("last":null,"volume":null,"time":null}])"));
  EXPECT_EQ(format_quotes({}, OutputFormat::Json), "[]\n");
}

TEST(QuoteRender, WaitsAreNamedInWholeSecondsOrMilliseconds) {
  EXPECT_EQ(wait_seconds_text(5s), "5 s");
  EXPECT_EQ(wait_seconds_text(250ms), "250 ms");
  EXPECT_EQ(wait_seconds_text(1500ms), "1500 ms");
}

class DemoQuotes : public testing::DemoSession {
 protected:
  testing::CommandRun quote(const std::vector<std::string>& args) {
    Timings timings;
    timings.quote_wait = 300ms;  // what ZZZZ waits for: the platform never quotes it
    return run(args, timings);
  }
};

TEST_F(DemoQuotes, InEveryFormat) {
  testing::CommandRun table = quote({"quote", "aapl", "ZZZZ"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.err, HasSubstr("No quote for 'ZZZZ': the platform does not know this instrument\n"));
  EXPECT_TRUE(std::regex_search(
      table.out, std::regex("^Symbol +Bid +Bid Size +Ask +Ask Size +Last +Time\n-+\nAAPL +189\\.10 +100 +189\\.12 +100 "
                            "+189\\.11  [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z\n$")))
      << table.out;

  testing::CommandRun json = quote({"quote", "AAPL", "-o", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["symbol"], "AAPL");
  EXPECT_EQ(doc[0]["bid"], 189.1);
  EXPECT_EQ(doc[0]["ask"], 189.12);
  EXPECT_EQ(doc[0]["last"], 189.11);
  EXPECT_EQ(doc[0]["bidSize"], 100.0);

  testing::CommandRun csv = quote({"quote", "AAPL", "-o", "csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_THAT(csv.out,
              StartsWith("symbol,bid,bidSize,ask,askSize,last,volume,time\nAAPL,189.1,100,189.12,100,189.11,"));

  testing::CommandRun none = quote({"quote", "ZZZZ", "-o", "json"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "[]\n");
}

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
