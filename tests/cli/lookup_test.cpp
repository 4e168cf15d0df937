#include "lookup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/support/fake_broker.hpp"

namespace orvane::cli {
namespace {

using ::testing::ElementsAre;
using testing::FakeBroker;
using testing::RecordingOutput;

Instrument with_fields(std::map<std::string, std::string> fields) {
  Instrument i;
  i.additionalFields = std::move(fields);
  return i;
}

TEST(LookupRender, BorrowLine) {
  const std::vector<std::pair<std::optional<std::map<std::string, std::string>>, std::string>> cases = {
      {std::nullopt, "Borrow:      --\n"},
      {std::map<std::string, std::string>{{"OTHER", "true"}}, "Borrow:      --\n"},
      {std::map<std::string, std::string>{{"EASY_TO_BORROW", "true"}}, "Borrow:      ETB (Easy to Borrow)\n"},
      {std::map<std::string, std::string>{{"easyToBorrow", "1"}}, "Borrow:      ETB (Easy to Borrow)\n"},
      {std::map<std::string, std::string>{{"easy_to_borrow", "Y"}}, "Borrow:      ETB (Easy to Borrow)\n"},
      {std::map<std::string, std::string>{{"easy_to_borrow", "N"}}, "Borrow:      HTB (Hard to Borrow)\n"},
      {std::map<std::string, std::string>{{"EASY_TO_BORROW", "0"}}, "Borrow:      HTB (Hard to Borrow)\n"},
      // The first key present decides.
      {std::map<std::string, std::string>{{"easyToBorrow", "Y"}, {"EASY_TO_BORROW", "false"}},
       "Borrow:      HTB (Hard to Borrow)\n"},
      {std::map<std::string, std::string>{{"easyToBorrow", "True"}}, "Borrow:      True (raw)\n"},
      {std::map<std::string, std::string>{{"EASY_TO_BORROW", ""}}, "Borrow:       (raw)\n"},
  };
  for (const auto& [fields, line] : cases) {
    Instrument i;
    i.additionalFields = fields;
    EXPECT_EQ(render_instrument(i), line);
  }
}

TEST(LookupRender, MatchAndInstrumentLines) {
  SymbolMatch match;
  match.description = "Microsoft Corp";
  match.exchange = "NASDAQ";
  EXPECT_EQ(render_match(match, "MSFT"), "=== MSFT ===\nDescription: Microsoft Corp\nExchange:    NASDAQ\n");
  match.name = "MSFT.US";
  match.type = "STOCK";
  EXPECT_EQ(render_match(match, "MSFT"),
            "=== MSFT.US ===\nDescription: Microsoft Corp\nType:        STOCK\nExchange:    NASDAQ\n");

  Instrument i = with_fields({{"EASY_TO_BORROW", "true"}});
  i.quantityIncrement = 1;
  i.priceIncrement = 0.01;
  i.multiplier = 1e21;
  i.open = false;
  EXPECT_EQ(render_instrument(i),
            "Borrow:      ETB (Easy to Borrow)\n"
            "Qty Incr:    1\n"
            "Price Incr:  0.01\n"
            "Multiplier:  1000000000000000000000\n"
            "Market Open: No\n");
  i.open = true;
  EXPECT_THAT(render_instrument(i), ::testing::EndsWith("Market Open: Yes\n"));
}

TEST(LookupHandler, UpperCasesAndReportsEachSymbol) {
  auto broker = std::make_shared<FakeBroker>();
  SymbolMatch msft;
  msft.description = "Microsoft";
  broker->search_results["MSFT"] = std::vector<SymbolMatch>{msft, SymbolMatch{}};
  broker->instrument_results["MSFT"] = with_fields({{"easyToBorrow", "N"}});
  broker->search_results["BAD"] = fail(CoreError::http("HTTP 500 from u: x"));
  broker->search_results["ÉCO"] = std::vector<SymbolMatch>{SymbolMatch{}};
  broker->instrument_results["ÉCO"] = fail(CoreError::http("boom"));
  RecordingOutput output;
  HandlerContext ctx{output};
  EXPECT_EQ(run_lookup({{"bad", "msft", "nothing", "éco"}}, *broker, ctx), 0);
  EXPECT_THAT(broker->calls(), ElementsAre("search_symbols BAD", "search_symbols MSFT", "instrument_info MSFT",
                                           "search_symbols NOTHING", "search_symbols ÉCO", "instrument_info ÉCO"));
  EXPECT_EQ(output.out_text,
            "\n=== MSFT ===\nDescription: Microsoft\nBorrow:      HTB (Hard to Borrow)\n"
            "\n"
            "\n=== ÉCO ===\n");
  EXPECT_EQ(output.err_text,
            "Symbol search failed for 'BAD': HTTP error: HTTP 500 from u: x\n"
            "No results for 'NOTHING'\n"
            "Instrument info failed for 'ÉCO': HTTP error: boom\n");
}

}  // namespace
}  // namespace orvane::cli
