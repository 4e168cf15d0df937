#include "views/formats.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/support/demo_broker.hpp"

namespace orvane::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;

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

// The views' JSON and CSV forms of the demo account (the simulated platform's demo scenario,
// account DX-PAPER-1001), the command line run in-process against the state a connect to that
// platform leaves.
class DemoFormats : public testing::DemoSession {};

TEST_F(DemoFormats, ViewsAsJson) {
  const json status = json_document({"status", "-o", "json"});
  EXPECT_EQ(status["account"]["id"], "DX-PAPER-1001");
  EXPECT_EQ(status["account"]["paperMoney"], true);
  EXPECT_EQ(status["metrics"]["equity"], 102480.15);
  EXPECT_EQ(status["positions"], 3);
  EXPECT_EQ(status["orders"], 2);

  const json positions = json_document({"positions", "--output", "json"});
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions[1]["symbol"], "MSFT");  // from the instrument list, as in the table
  EXPECT_EQ(positions[0]["quantity"], 150.0);
  EXPECT_EQ(positions[2]["quantity"], -25.0);
  EXPECT_TRUE(positions[0]["takeProfit"].is_null());

  const json orders = json_document({"orders", "-o", "json"});
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0]["instrument"], "AAPL");
  EXPECT_EQ(orders[0].size(), 24u);  // the order form of order-history

  const json accounts = json_document({"accounts", "-o", "json"});
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0]["current"], true);
  EXPECT_EQ(accounts[2]["id"], "DX-LIVE-3003");
  EXPECT_EQ(accounts[2]["paperMoney"], false);
  EXPECT_EQ(accounts[0]["tradeAssetTypes"], json({"STOCK", "ETF"}));

  EXPECT_EQ(json_document({"locate", "destinations", "-o", "json"}), json({"LOCA", "LOCB"}));
  const json locates = json_document({"locate", "list", "-o", "json"});
  ASSERT_EQ(locates.size(), 2u);
  EXPECT_EQ(locates[0]["id"], "880001");
  EXPECT_EQ(locates[0]["status"], "Quoted");
  EXPECT_EQ(locates[1]["ratePerShare"], 0.02);
}

TEST_F(DemoFormats, ViewsAsCsv) {
  const std::string status = document({"status", "-o", "csv"});
  EXPECT_THAT(status, StartsWith("account.id,account.accountCode,account.paperMoney,account.cashType,"));
  EXPECT_THAT(status, HasSubstr("\nDX-PAPER-1001,PAPER1001,true,MARGIN,\"[\"\"STOCK\"\",\"\"ETF\"\"]\",USD,true,"));
  EXPECT_THAT(status, ::testing::EndsWith(",3,2\n"));

  EXPECT_EQ(document({"positions", "-o", "csv"}),
            "uid,accountId,symbol,positionKey.instrumentId,positionKey.positionCode,quantity,cost,costBasis,openCost,"
            "marginRate,time,modifiedTime,userLogin,takeProfit,stopLoss\n"
            "pos-1,DX-PAPER-1001,AAPL,10001,PC-AAPL-1,150.0,27412.5,182.75,27412.5,0.25,1717075800000,1717162200000,"
            "demo,,\n"
            "pos-2,DX-PAPER-1001,MSFT,10002,PC-MSFT-1,40.0,16620.0,415.5,16620.0,0.25,1716989400000,1717162200000,"
            "demo,,\n"
            "pos-3,DX-PAPER-1001,TSLA,10003,PC-TSLA-1,-25.0,-4471.25,178.85,-4471.25,0.5,1717075800000,1717162200000,"
            "demo,,\n");
  const std::string orders = document({"orders", "-o", "csv"});
  EXPECT_THAT(orders, StartsWith("time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"));
  EXPECT_EQ(std::count(orders.begin(), orders.end(), '\n'), 3);
  const std::string accounts = document({"accounts", "-o", "csv"});
  EXPECT_THAT(accounts, StartsWith("id,accountCode,paperMoney,cashType,tradeAssetTypes,currency,current\n"));
  EXPECT_THAT(accounts, HasSubstr("\nDX-LIVE-3003,LIVE3003,false,"));
  EXPECT_EQ(document({"locate", "destinations", "-o", "csv"}), "destination\nLOCA\nLOCB\n");
  EXPECT_THAT(document({"locate", "list", "-o", "csv"}),
              StartsWith("id,symbol,destination,createdTime,expiresAt,availableQuantity,ratePerShare,totalCost,"
                         "requestedQuantity,status\n880001,GME,"));
}

// An account with nothing in it: JSON lists are empty arrays, CSV tables their header alone.
TEST_F(DemoFormats, EmptyResults) {
  for (auto& account : scenario.accounts) {
    account.positions = json::array();
    account.orders = json::array();
    account.short_locates = json::array();
    account.books_changed();
  }
  scenario.short_locate_destinations.clear();
  for (const char* view : {"positions", "orders"}) {
    EXPECT_EQ(document({view, "-o", "json"}), "[]\n") << view;
  }
  EXPECT_EQ(document({"locate", "list", "-o", "json"}), "[]\n");
  EXPECT_EQ(document({"locate", "destinations", "-o", "json"}), "[]\n");
  EXPECT_EQ(document({"positions", "-o", "csv"}),
            "uid,accountId,symbol,positionKey.instrumentId,positionKey.positionCode,quantity,cost,costBasis,openCost,"
            "marginRate,time,modifiedTime,userLogin,takeProfit,stopLoss\n");
  EXPECT_EQ(document({"orders", "-o", "csv"}),
            "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n");
  EXPECT_EQ(document({"locate", "list", "-o", "csv"}),
            "id,symbol,destination,createdTime,expiresAt,availableQuantity,ratePerShare,totalCost,requestedQuantity,"
            "status\n");
  EXPECT_EQ(document({"locate", "destinations", "-o", "csv"}), "destination\n");
}

}  // namespace
}  // namespace orvane::cli
