#include "views/lookup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli/support/demo_broker.hpp"
#include "cli/support/fake_broker.hpp"
#include "views/formats.hpp"

namespace orvane::cli {
namespace {

using ::testing::ElementsAre;
using testing::FakeBroker;
using ::testing::HasSubstr;
using testing::RecordingOutput;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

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

BorrowAvailability availability(std::optional<double> shortable, std::optional<double> shares,
                                std::optional<std::string> reason = std::nullopt) {
  BorrowAvailability b;
  b.shortable = shortable;
  b.shortable_shares = shares;
  b.unavailable_reason = std::move(reason);
  return b;
}

TEST(LookupRender, BorrowAvailabilityLines) {
  struct Case {
    BorrowAvailability borrow;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {availability(2.51, 250000), "Borrow:      ETB (Easy to Borrow)\nShortable:   250000 shares\n"},
      {availability(2.5, std::nullopt), "Borrow:      HTB (Hard to Borrow)\n"},
      {availability(1.51, 1200), "Borrow:      HTB (Hard to Borrow)\nShortable:   1200 shares\n"},
      {availability(1.5, 0), "Borrow:      Not shortable\nShortable:   0 shares\n"},
      {availability(std::nullopt, 300), "Borrow:      --\nShortable:   300 shares\n"},
      {availability(std::nullopt, std::nullopt, "TWS error 354: not subscribed"), "Borrow:      --\n"},
  };
  for (const auto& c : cases) {
    Instrument i;
    i.borrow = c.borrow;
    EXPECT_EQ(render_instrument(i), c.lines);
  }
  // The broker's own field wins over the availability.
  Instrument both = with_fields({{"EASY_TO_BORROW", "false"}});
  both.borrow = availability(3.0, 100);
  EXPECT_EQ(render_instrument(both), "Borrow:      HTB (Hard to Borrow)\n");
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

// The document carries the verdict the table shows, for each source of it: the platform's
// field (DXtrade) and the availability the broker reports (IBKR).
TEST(LookupDocument, BorrowIsTheVerdictOfTheTable) {
  struct Case {
    Instrument instrument;
    std::string line;
    std::string borrow;  // the JSON member
  };
  auto with_availability = [](BorrowAvailability b) {
    Instrument i;
    i.borrow = std::move(b);
    return i;
  };
  const std::vector<Case> cases = {
      {with_fields({{"EASY_TO_BORROW", "false"}}), "Borrow:      HTB (Hard to Borrow)\n",
       R"({"status":"HTB","raw":null,"shortable":null,"shortableShares":null,"unavailableReason":null})"},
      {with_fields({{"easyToBorrow", "1"}}), "Borrow:      ETB (Easy to Borrow)\n",
       R"({"status":"ETB","raw":null,"shortable":null,"shortableShares":null,"unavailableReason":null})"},
      {with_fields({{"easy_to_borrow", "True"}}), "Borrow:      True (raw)\n",
       R"({"status":null,"raw":"True","shortable":null,"shortableShares":null,"unavailableReason":null})"},
      {Instrument{}, "Borrow:      --\n",
       R"({"status":null,"raw":null,"shortable":null,"shortableShares":null,"unavailableReason":null})"},
      {with_availability(availability(3.0, 250000)), "Borrow:      ETB (Easy to Borrow)\nShortable:   250000 shares\n",
       R"({"status":"ETB","raw":null,"shortable":3.0,"shortableShares":250000.0,"unavailableReason":null})"},
      {with_availability(availability(1.0, 0)), "Borrow:      Not shortable\nShortable:   0 shares\n",
       R"({"status":"NOT_SHORTABLE","raw":null,"shortable":1.0,"shortableShares":0.0,"unavailableReason":null})"},
      {with_availability(availability(std::nullopt, std::nullopt, "TWS error 354: not subscribed")),
       "Borrow:      --\n",
       R"({"status":null,"raw":null,"shortable":null,"shortableShares":null,)"
       R"("unavailableReason":"TWS error 354: not subscribed"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_instrument(c.instrument), c.line);
    const LookupResult result{"X", SymbolMatch{}, c.instrument, borrow_verdict(c.instrument)};
    const auto document = nlohmann::json::parse(format_lookups({result}, OutputFormat::Json));
    EXPECT_EQ(document.at(0).at("borrow"), nlohmann::json::parse(c.borrow)) << c.line;
    EXPECT_FALSE(document.at(0).at("instrument").contains("borrow")) << c.line;
  }
  // In CSV the verdict spreads over columns of its own.
  const LookupResult hard{"GME", SymbolMatch{}, cases[0].instrument, borrow_verdict(cases[0].instrument)};
  const std::string csv = format_lookups({hard}, OutputFormat::Csv);
  EXPECT_THAT(csv, ::testing::HasSubstr(
                       ",borrow.status,borrow.raw,borrow.shortable,borrow.shortableShares,borrow.unavailableReason\n"));
  EXPECT_THAT(csv, ::testing::EndsWith(",HTB,,,,\n"));
}

TEST(LookupHandler, DocumentOfTheSymbolsFound) {
  auto broker = std::make_shared<FakeBroker>();
  broker->search_results["GME"] = std::vector<SymbolMatch>{SymbolMatch{}};
  broker->instrument_results["GME"] = with_fields({{"EASY_TO_BORROW", "false"}});
  RecordingOutput output;
  HandlerContext ctx{output};
  EXPECT_EQ(run_lookup({{"gme", "none"}, "json"}, *broker, ctx), 0);
  const auto document = nlohmann::json::parse(output.out_text);
  ASSERT_EQ(document.size(), 1u);
  EXPECT_EQ(document[0]["symbol"], "GME");
  EXPECT_EQ(document[0]["borrow"]["status"], "HTB");
  EXPECT_EQ(output.err_text, "No results for 'NONE'\n");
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
  // Looked up side by side: the calls come in any order, the output in symbol order.
  EXPECT_THAT(broker->calls(),
              UnorderedElementsAre("search_symbols BAD", "search_symbols MSFT", "instrument_info MSFT",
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

TEST(LookupHandler, SymbolsAreLookedUpSideBySide) {
  // Each instrument lookup waits until all three are in progress: one after the other,
  // none would see the others and each would give up after its wait.
  auto broker = std::make_shared<FakeBroker>();
  std::mutex mutex;
  std::condition_variable changed;
  int in_progress = 0;
  int saw_all = 0;
  broker->on_instrument_info = [&] {
    std::unique_lock lock(mutex);
    ++in_progress;
    changed.notify_all();
    if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return in_progress == 3; })) ++saw_all;
  };
  Instrument unavailable;
  unavailable.borrow = availability(std::nullopt, std::nullopt, "no shortable data within 3 s");
  for (const char* symbol : {"A", "B", "C"}) {
    broker->search_results[symbol] = std::vector<SymbolMatch>{SymbolMatch{}};
    broker->instrument_results[symbol] = unavailable;
  }
  RecordingOutput output;
  HandlerContext ctx{output};
  EXPECT_EQ(run_lookup({{"a", "b", "c"}}, *broker, ctx), 0);
  EXPECT_EQ(saw_all, 3);
  EXPECT_EQ(output.out_text,
            "=== A ===\nBorrow:      --\n"
            "\n=== B ===\nBorrow:      --\n"
            "\n=== C ===\nBorrow:      --\n");
  // Why borrow data is missing, after each symbol's block.
  EXPECT_EQ(output.err_text,
            "No borrow data for 'A': no shortable data within 3 s\n"
            "No borrow data for 'B': no shortable data within 3 s\n"
            "No borrow data for 'C': no shortable data within 3 s\n");
}

// The document of a lookup in the demo scenario's instruments, as the simulated platform
// answers the suggestion and the instrument's description.
class DemoLookup : public testing::DemoSession {
 protected:
  using json = nlohmann::json;
};

TEST_F(DemoLookup, LookupDocumentHoldsTheSymbolsFound) {
  testing::CommandRun r = run({"lookup", "AAPL", "NOSUCH", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(json::accept(r.out)) << r.out;
  const json found = json::parse(r.out);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["symbol"], "AAPL");
  EXPECT_EQ(found[0]["match"]["description"], "Apple Inc.");
  EXPECT_EQ(found[0]["instrument"]["additionalFields"]["EASY_TO_BORROW"], "true");
  EXPECT_THAT(r.err, HasSubstr("No results for 'NOSUCH'\n"));

  testing::CommandRun csv = run({"lookup", "AAPL", "-o", "csv"});
  EXPECT_THAT(csv.out, StartsWith("symbol,match.id,match.name,match.description,"));
  EXPECT_THAT(csv.out, HasSubstr("\nAAPL,10001,AAPL,Apple Inc.,"));
}

// The document's borrow member says what the table's Borrow line says.
TEST_F(DemoLookup, DocumentCarriesTheBorrowVerdict) {
  for (json& instrument : scenario.instruments) {
    if (instrument["symbol"] == "AAPLW") instrument["additionalFields"]["easyToBorrow"] = "Maybe";
  }
  testing::CommandRun r = run({"lookup", "gme", "aapl", "aaplw", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(json::accept(r.out)) << r.out;
  const json found = json::parse(r.out);
  ASSERT_EQ(found.size(), 3u);
  const json none = nullptr;
  EXPECT_EQ(found[0]["borrow"], (json{{"status", "HTB"},
                                      {"raw", none},
                                      {"shortable", none},
                                      {"shortableShares", none},
                                      {"unavailableReason", none}}));
  EXPECT_EQ(found[1]["borrow"]["status"], "ETB");
  EXPECT_EQ(found[2]["borrow"]["status"], none);
  EXPECT_EQ(found[2]["borrow"]["raw"], "Maybe");

  testing::CommandRun table = run({"lookup", "aaplw"});
  EXPECT_THAT(table.out, HasSubstr("\nBorrow:      Maybe (raw)\n"));
}

}  // namespace
}  // namespace orvane::cli
