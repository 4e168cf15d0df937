#include "views/formats.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::cli {
namespace {

using ::testing::HasSubstr;

// CSV cells: absent members empty, text with commas, quotes or line breaks quoted, and
// free-form members as compact JSON; a record without a nested object leaves its columns empty.
TEST(Formats, CsvQuotesAndSpreadsRecords) {
  Position odd;
  odd.symbol = "BRK,B \"class\"";
  odd.quantity = 2.5;
  odd.takeProfit = JsonValue::from_compact(R"({"price":10})");
  odd.userLogin = "line\nbreak";
  Position keyed;
  keyed.positionKey = PositionKey{std::string("7"), std::nullopt};
  const std::string csv = format_positions({odd, keyed}, OutputFormat::Csv);
  EXPECT_EQ(csv,
            "uid,accountId,symbol,positionKey.instrumentId,positionKey.positionCode,quantity,cost,costBasis,openCost,"
            "marginRate,time,modifiedTime,userLogin,takeProfit,stopLoss\n"
            ",,\"BRK,B \"\"class\"\"\",,,2.5,,,,,,,\"line\nbreak\",\"{\"\"price\"\":10}\",\n"
            ",,,7,,,,,,,,,,,\n");
}

TEST(Formats, JsonKeepsAbsentMembersAsNull) {
  BrokerState empty;
  const auto status = nlohmann::json::parse(format_status(empty, OutputFormat::Json));
  EXPECT_EQ(status, nlohmann::json::parse(R"({"account":null,"metrics":null,"positions":0,"orders":0})"));

  Account account;
  account.id = "A1";
  const auto accounts = nlohmann::json::parse(format_accounts({account}, std::string("A1"), OutputFormat::Json));
  EXPECT_EQ(accounts, nlohmann::json::parse(R"([{"id":"A1","accountCode":null,"paperMoney":null,"cashType":null,
              "tradeAssetTypes":null,"currency":null,"current":true}])"));
  // Text that is not UTF-8 does not break the document.
  ShortLocateRequest broken;
  broken.symbol = "\xff";
  EXPECT_TRUE(nlohmann::json::accept(format_locate_list({broken}, OutputFormat::Json)));
}

TEST(Formats, StatusCsvIsOneRowUnderItsHeader) {
  BrokerState state;
  state.metrics = AccountMetrics{};
  state.metrics->equity = 100.5;
  const std::string csv = format_status(state, OutputFormat::Csv);
  EXPECT_THAT(csv, ::testing::StartsWith("account.id,account.accountCode,"));
  EXPECT_THAT(csv, HasSubstr(",metrics.availableFunds,metrics.openPl,metrics.equity,"));
  EXPECT_THAT(csv, ::testing::EndsWith(",,,100.5,,,,,,,,,,0,0\n"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
}

}  // namespace
}  // namespace orvane::cli
