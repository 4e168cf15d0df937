// The real orvane-cli against the simulated DXtrade platform playing the demo scenario:
// lookup with borrow status, and a locate request whose quote is pushed back.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/sandbox_session.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

class LookupLocate : public SandboxSession {};

TEST_F(LookupLocate, LookupShowsBorrowStatusAndIncrements) {
  CliRun r = run({"lookup", "tsla", "zzz", "amc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "=== TSLA ===\nDescription: Tesla, Inc.\nType:        STOCK\nExchange:    XNAS\n"
      "Borrow:      HTB (Hard to Borrow)\nQty Incr:    1\nPrice Incr:  0.01\nMultiplier:  1\nMarket Open: Yes\n"
      "\n\n"
      "=== AMC ===\nDescription: AMC Entertainment Holdings, Inc.\nType:        STOCK\nExchange:    XNYS\n"
      "Borrow:      HTB (Hard to Borrow)\nQty Incr:    1\nPrice Incr:  0.0001\nMultiplier:  1\nMarket Open: No\n");
  EXPECT_THAT(r.err, HasSubstr("No results for 'ZZZ'\n"));
  // The symbols are looked up side by side, so the searches reach the platform in any order.
  std::vector<std::string> targets;
  for (const auto& request : platform->requests_to("/api/suggest/multiasset")) targets.push_back(request.target);
  constexpr std::string_view kSearch =
      "/api/suggest/multiasset?text={}&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE";
  EXPECT_THAT(targets, UnorderedElementsAre(fmt::format(kSearch, "TSLA"), fmt::format(kSearch, "ZZZ"),
                                            fmt::format(kSearch, "AMC")));
}

TEST_F(LookupLocate, LocateRequestWaitsForThePushedQuote) {
  CliRun r = run({"locate", "request", "gme", "300"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Using destination: LOCA\nRequesting short locate: GME x 300 shares via LOCA...\n"
                               "Waiting for quote (up to 30s)...\n"));
  EXPECT_THAT(r.out, MatchesRegex("=== Short Locate Result ===\nID:          900001\nSymbol:      GME\n"
                                  "Requested:   300 shares\nStatus:      Quoted\nAvailable:   300 shares\n"
                                  "Rate/Share:  \\$0\\.0350\nTotal Cost:  \\$10\\.50\n"
                                  "Expires:     [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\n\n"
                                  "To accept:  orvane-cli locate accept 900001\n"
                                  "To decline: orvane-cli locate decline 900001\n"));
  EXPECT_EQ(platform->requests_to("/api/shortlocate/issue").at(0).target,
            "/api/shortlocate/issue?accountId=DX-PAPER-1001&symbol=GME&quantity=300");

  // The request and the accept that commits to its fee are journalled, and listed.
  CliRun accepted = run({"locate", "accept", "900001"});
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_EQ(accepted.out, "Locate 900001 accepted.\n");
  CliRun listed = run({"journal"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  constexpr std::string_view kRow =
      "[0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}T[0-9:.]{{12}}Z  {:<7}  DX-PAPER-1001   {:<9}  {}\n";
  EXPECT_THAT(listed.out, MatchesRegex("Time +Kind +Account +Status +Command  \\[Request\\]\n-{79}\n" +
                                       fmt::format(kRow, "request", "-", "locate request gme 300") +
                                       fmt::format(kRow, "outcome", "QUOTED", "locate request gme 300  \\[900001\\]") +
                                       fmt::format(kRow, "request", "-", "locate accept 900001  \\[900001\\]") +
                                       fmt::format(kRow, "outcome", "ACCEPTED", "locate accept 900001  \\[900001\\]")))
      << listed.out;
  CliRun json = run({"journal", "-o", "json"});
  auto lines = nlohmann::json::parse(json.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["sent"], nlohmann::json::parse(R"({"destination":"LOCA","quantity":300,"symbol":"GME"})"));
  EXPECT_EQ(lines[1]["locate"]["ratePerShare"], 0.035);
  EXPECT_EQ(lines[1]["locate"]["totalCost"], 10.5);
  EXPECT_EQ(lines[3]["locate"]["status"], "Accepted");
  EXPECT_EQ(lines[3]["locate"]["totalCost"], 10.5);
}

}  // namespace
}  // namespace orvane::testing
