#include <gtest/gtest.h>

#include "scenario.hpp"

namespace orvane::sandbox {
namespace {

TEST(SandboxScenario, DemoScenarioLoads) {
  auto demo = load_scenario_file(std::string(ORVANE_SOURCE_DIR) + "/sandbox/scenarios/demo.json");
  ASSERT_TRUE(demo) << demo.error();
  ASSERT_GE(demo->accounts.size(), 2u);
  EXPECT_EQ(demo->current_account, "DX-PAPER-1001");
  const ScenarioAccount* paper = demo->find_account("DX-PAPER-1001");
  ASSERT_NE(paper, nullptr);
  EXPECT_EQ(paper->account["paperMoney"], true);
  EXPECT_FALSE(paper->account.contains("positions"));  // sandbox data is not part of the account object
  EXPECT_FALSE(paper->positions.empty());
  EXPECT_FALSE(paper->orders.empty());
  EXPECT_FALSE(demo->short_locate_destinations.empty());
}

TEST(SandboxScenario, MistakesAreNamed) {
  EXPECT_EQ(parse_scenario_text("[]").error(), "the scenario must be a JSON object");
  EXPECT_EQ(parse_scenario_text("{").error(), "the scenario is not valid JSON");
  EXPECT_EQ(parse_scenario_text(R"({"accounts":[{"currency":"USD"}]})").error(), "accounts: every account needs an id");
  EXPECT_EQ(parse_scenario_text(R"({"accounts":[{"id":1}],"current_account":"2"})").error(),
            "current_account names no account of the scenario");
  auto numeric = parse_scenario_text(R"({"accounts":[{"id":7001}],"reactions":{"GET /":{"status":500}}})");
  ASSERT_TRUE(numeric) << numeric.error();
  EXPECT_EQ(numeric->accounts[0].id, "7001");
  EXPECT_EQ(numeric->reactions.at("GET /").status, 500);
}

}  // namespace
}  // namespace orvane::sandbox
