// TWS records into the shared records, order entry arguments into TWS orders.

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <map>
#include <vector>

#include "ibkr/convert.hpp"
#include "ibkr/support/scenario.hpp"

namespace orvane::ibkr {
namespace {

using testing_ibkr::stock;

TEST(IbkrMappings, OrderStatus) {
  const std::pair<const char*, const char*> cases[] = {
      {"ApiPending", "PENDING"},
      {"PendingSubmit", "PENDING"},
      {"PreSubmitted", "PENDING"},
      {"Submitted", "WORKING"},
      {"Filled", "FILLED"},
      {"Cancelled", "CANCELLED"},
      {"ApiCancelled", "CANCELLED"},
      {"Inactive", "REJECTED"},
      {"PendingCancel", "PENDINGCANCEL"},
      {"submitted", "SUBMITTED"},
      {"", ""},
  };
  for (const auto& [tws, name] : cases) EXPECT_EQ(order_status_name(tws), name) << tws;
}

TEST(IbkrMappings, OrderTypeAndTimeInForce) {
  const std::pair<const char*, const char*> types[] = {{"MKT", "MARKET"},         {"LMT", "LIMIT"},   {"STP", "STOP"},
                                                       {"STP LMT", "STOP_LIMIT"}, {"TRAIL", "TRAIL"}, {"mkt", "mkt"}};
  for (const auto& [tws, name] : types) EXPECT_EQ(order_type_name(tws), name) << tws;
  const std::pair<const char*, const char*> tifs[] = {{"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"}, {"DAY", "DAY"},
                                                      {"OPG", "DAY"}, {"FOK", "DAY"}, {"", "DAY"}};
  for (const auto& [tws, name] : tifs) EXPECT_EQ(time_in_force_name(tws), name) << tws;
}

TEST(IbkrMappings, SecurityTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"},         {"IND", "Index"},
      {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"},         {"WAR", "Warrant"},
      {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},          {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},     {"CFD", "CFD"},         {"XYZ", "Other(\"XYZ\")"}, {"stk", "Other(\"stk\")"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(security_type_name(code), name) << code;
}

tws::OpenOrder open_order(const char* type, const char* tif, const char* action = "BUY") {
  tws::OpenOrder o;
  o.order_id = 12;
  o.contract = stock(265598, "AAPL");
  o.order.action = action;
  o.order.total_quantity = 5;
  o.order.order_type = type;
  o.order.lmt_price = 151;
  o.order.aux_price = 150;
  o.order.tif = tif;
  o.order.account = "DU111";
  o.status = "PreSubmitted";
  return o;
}

TEST(IbkrConvertOrder, FromOpenOrderAlone) {
  Order order = convert_order(open_order("STP LMT", "IOC"), nullptr);
  EXPECT_EQ(order.account, "DU111");
  EXPECT_EQ(order.orderId, "12");
  EXPECT_EQ(order.orderChainId, "12");
  EXPECT_EQ(order.type, "STOP_LIMIT");
  EXPECT_EQ(order.instrument, "AAPL");
  EXPECT_EQ(order.side, "BUY");
  EXPECT_EQ(order.tif, "IOC");
  EXPECT_EQ(order.timeInForce, "IOC");
  EXPECT_EQ(order.quantity, 5);
  EXPECT_EQ(order.limitPrice, 151);
  EXPECT_EQ(order.status, "PENDING");
  EXPECT_EQ(order.filledQuantity, std::nullopt);
  EXPECT_EQ(order.remainingQuantity, std::nullopt);
  EXPECT_EQ(order.averagePrice, std::nullopt);
  EXPECT_TRUE(order.instruments.is_null());
  EXPECT_EQ(order.legs, std::nullopt);
  EXPECT_EQ(order.orderCode, std::nullopt);

  for (const char* sell : {"SELL", "SSHORT", "SLONG"})
    EXPECT_EQ(convert_order(open_order("LMT", "DAY", sell), nullptr).side, "SELL");
  EXPECT_EQ(convert_order(open_order("LMT", "OPG"), nullptr).tif, "DAY");
  auto market = open_order("MKT", "DAY");
  market.order.lmt_price.reset();
  EXPECT_EQ(convert_order(market, nullptr).limitPrice, std::nullopt);
}

TEST(IbkrConvertOrder, StatusRecordWins) {
  tws::OrderStatus status;
  status.order_id = 12;
  status.status = "Filled";
  status.filled = 5;
  status.remaining = 0;
  status.avg_fill_price = 150.5;
  Order order = convert_order(open_order("LMT", "GTC"), &status);
  EXPECT_EQ(order.status, "FILLED");
  EXPECT_EQ(order.filledQuantity, 5);
  EXPECT_EQ(order.remainingQuantity, 0);
  EXPECT_EQ(order.averagePrice, 150.5);
  // No fill price yet: quantities are known, the average is not.
  status.status = "Submitted";
  status.filled = 0;
  status.remaining = 5;
  status.avg_fill_price = 0;
  order = convert_order(open_order("LMT", "GTC"), &status);
  EXPECT_EQ(order.status, "WORKING");
  EXPECT_EQ(order.filledQuantity, 0);
  EXPECT_EQ(order.remainingQuantity, 5);
  EXPECT_EQ(order.averagePrice, std::nullopt);
}

TEST(IbkrConvert, ShortPosition) {
  tws::PositionData row{"DU111", stock(76792991, "TSLA"), -200, 10.5};
  Position p = convert_position(row);
  EXPECT_EQ(p.uid, "DU111-76792991");
  EXPECT_EQ(p.accountId, "DU111");
  EXPECT_EQ(p.symbol, "TSLA");
  EXPECT_EQ(p.positionKey, (PositionKey{"76792991", "TSLA"}));
  EXPECT_EQ(p.quantity, -200);
  EXPECT_EQ(p.cost, 2100);
  EXPECT_EQ(p.costBasis, 10.5);
  EXPECT_EQ(p.openCost, std::nullopt);
  EXPECT_EQ(p.time, std::nullopt);
  EXPECT_TRUE(p.takeProfit.is_null());
  EXPECT_TRUE(p.stopLoss.is_null());
}

TEST(IbkrConvert, SummaryTagsToMetrics) {
  EXPECT_EQ(summary_metrics({}), std::nullopt);
  auto m = summary_metrics({{"AvailableFunds", 1},
                            {"UnrealizedPnL", 2},
                            {"EquityWithLoanValue", 3},
                            {"InitMarginReq", 4},
                            {"MaintMarginReq", 5},
                            {"NetLiquidation", 6},
                            {"TotalCashValue", 7},
                            {"BuyingPower", 8},
                            {"RealizedPnL", 9},
                            {"Leverage", 10}});
  ASSERT_TRUE(m.has_value());
  AccountMetrics expected;
  expected.availableFunds = 1;
  expected.openPl = 2;
  expected.equity = 3;
  expected.initialMargin = 4;
  expected.maintenanceMargin = 5;
  expected.netLiquidation = 6;
  expected.cashWithoutLoan = 7;
  expected.stockBuyingPower = 8;
  expected.dayClosedPl = 9;
  EXPECT_EQ(*m, expected);
  auto only_leverage = summary_metrics({{"Leverage", 1.5}});
  ASSERT_TRUE(only_leverage.has_value());
  EXPECT_EQ(*only_leverage, AccountMetrics{});
}

// A tag with a BASE row keeps the BASE figure in any row order; a tag without one keeps
// its latest row.
TEST(IbkrConvert, SummaryValuesPreferTheBaseCurrencyRow) {
  struct Row {
    const char* tag;
    const char* currency;
    double value;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::map<std::string, double> expected;
  };
  const Case cases[] = {
      {"base last",
       {{"UnrealizedPnL", "USD", 10}, {"UnrealizedPnL", "EUR", 20}, {"UnrealizedPnL", "BASE", 35}},
       {{"UnrealizedPnL", 35}}},
      {"base first",
       {{"UnrealizedPnL", "BASE", 35}, {"UnrealizedPnL", "USD", 10}, {"UnrealizedPnL", "EUR", 20}},
       {{"UnrealizedPnL", 35}}},
      {"base between",
       {{"UnrealizedPnL", "USD", 10}, {"UnrealizedPnL", "BASE", 35}, {"UnrealizedPnL", "EUR", 20}},
       {{"UnrealizedPnL", 35}}},
      {"no base", {{"TotalCashValue", "EUR", 20}, {"TotalCashValue", "USD", 10}}, {{"TotalCashValue", 10}}},
      {"one currency", {{"NetLiquidation", "USD", 1}, {"NetLiquidation", "USD", 2}}, {{"NetLiquidation", 2}}},
      {"a later base row", {{"RealizedPnL", "BASE", 1}, {"RealizedPnL", "BASE", 2}}, {{"RealizedPnL", 2}}},
      {"per tag",
       {{"RealizedPnL", "BASE", -3},
        {"UnrealizedPnL", "EUR", 5},
        {"RealizedPnL", "USD", 7},
        {"UnrealizedPnL", "USD", 6}},
       {{"RealizedPnL", -3}, {"UnrealizedPnL", 6}}},
  };
  for (const auto& c : cases) {
    SummaryValues values;
    for (const auto& row : c.rows) values.add(row.tag, row.currency, row.value);
    EXPECT_EQ(values.by_tag(), c.expected) << c.name;
  }
}

TEST(IbkrConvert, SymbolSamples) {
  tws::ContractDescription d;
  d.contract.con_id = 265598;
  d.contract.symbol = "AAPL";
  d.contract.sec_type = "OPT";
  d.contract.primary_exchange = "NASDAQ";
  d.contract.description = "APPLE INC";
  EXPECT_EQ(convert_symbol_sample(d),
            (SymbolMatch{"265598", "AAPL", "APPLE INC", "Option", std::nullopt, std::nullopt}));
  d.contract.description.clear();
  d.contract.sec_type = "XYZ";
  EXPECT_EQ(convert_symbol_sample(d),
            (SymbolMatch{"265598", "AAPL", std::nullopt, "Other(\"XYZ\")", std::nullopt, std::nullopt}));
}

TEST(IbkrConvert, ContractDetailsToInstrument) {
  tws::ContractDetails d = testing_ibkr::client_details(testing_ibkr::demo_scenario().contracts.at(0));
  Instrument i = convert_contract_details(d);
  EXPECT_EQ(i.id, "265598");
  EXPECT_EQ(i.symbol, "AAPL");
  EXPECT_EQ(i.description, "APPLE INC");  // the long name: the contract carries no description
  EXPECT_EQ(i.type, "Stock");
  EXPECT_EQ(i.currency, "USD");
  EXPECT_EQ(i.priceIncrement, 0.01);
  EXPECT_EQ(i.multiplier, std::nullopt);
  EXPECT_EQ(i.tradingHours, "20240301:0400-20240301:2000;20240302:CLOSED");
  EXPECT_EQ(i.liquidHours, "20240301:0930-20240301:1600");
  EXPECT_EQ(i.timeZoneId, "US/Eastern");
  EXPECT_EQ(i.additionalFields, std::nullopt);
  EXPECT_EQ(i.quantityIncrement, 0.0001);  // the contract details' sizeIncrement
  EXPECT_EQ(i.open, std::nullopt);

  d.min_tick = 0;
  d.size_increment = 0;  // no increment, as when TWS leaves it unset
  d.contract.multiplier = "100";
  d.contract.description = "Own description";
  d.trading_hours = "";
  d.liquid_hours = ";";
  d.time_zone_id = "";
  i = convert_contract_details(d);
  EXPECT_EQ(i.priceIncrement, std::nullopt);
  EXPECT_EQ(i.quantityIncrement, std::nullopt);
  EXPECT_EQ(i.multiplier, 100.0);
  EXPECT_EQ(i.description, "Own description");
  EXPECT_EQ(i.tradingHours, std::nullopt);
  EXPECT_EQ(i.liquidHours, std::nullopt);
  EXPECT_EQ(i.timeZoneId, std::nullopt);
  d.contract.multiplier = "x100";
  d.trading_hours = "a;;b;";
  d.size_increment.reset();
  i = convert_contract_details(d);
  EXPECT_EQ(i.quantityIncrement, std::nullopt);
  EXPECT_EQ(i.multiplier, std::nullopt);
  EXPECT_EQ(i.tradingHours, "a;b");
}

TEST(IbkrOrderRequest, SideTypeAndTimeInForce) {
  auto market = order_request("BUY", "MARKET", 10, 99.0, "");
  ASSERT_TRUE(market.has_value());
  EXPECT_EQ(market->action, "BUY");
  EXPECT_EQ(market->order_type, "MKT");
  EXPECT_EQ(market->lmt_price, std::nullopt);  // a market order carries no limit price
  EXPECT_EQ(market->total_quantity, 10);
  EXPECT_EQ(market->tif, "DAY");
  auto limit = order_request("SELL", "LIMIT", 2.5, 150.25, "GTC");
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(limit->action, "SELL");
  EXPECT_EQ(limit->order_type, "LMT");
  EXPECT_EQ(limit->lmt_price, 150.25);
  EXPECT_EQ(limit->tif, "GTC");
  const std::pair<const char*, const char*> tifs[] = {{"GTC", "GTC"}, {"IOC", "IOC"}, {"DAY", "DAY"}, {"GTD", "DAY"},
                                                      {"FOK", "DAY"}, {"gtc", "DAY"}, {"", "DAY"}};
  for (const auto& [given, sent] : tifs) EXPECT_EQ(order_request("BUY", "MARKET", 1, {}, given)->tif, sent) << given;
}

TEST(IbkrOrderRequest, Refusals) {
  struct Case {
    const char* side;
    const char* type;
    std::optional<double> limit;
    std::string error;
  };
  const Case cases[] = {
      {"buy", "MARKET", {}, "Unsupported order side: buy"},
      {"Sell", "MARKET", {}, "Unsupported order side: Sell"},
      {"", "MARKET", {}, "Unsupported order side: "},
      {"SHORT", "LIMIT", 1.0, "Unsupported order side: SHORT"},
      {"buy", "STOP_MARKET", {}, "Unsupported order side: buy"},  // the side is checked first
      {"BUY", "STOP_MARKET", {}, "Unsupported order type: STOP_MARKET"},
      {"BUY", "STOP_LIMIT", 1.0, "Unsupported order type: STOP_LIMIT"},
      {"BUY", "market", {}, "Unsupported order type: market"},
      {"BUY", "LIMIT", {}, "Limit price required for LIMIT orders"},
  };
  for (const auto& c : cases) {
    auto r = order_request(c.side, c.type, 1, c.limit, "DAY");
    ASSERT_FALSE(r.has_value()) << c.side << " " << c.type;
    EXPECT_EQ(r.error(), CoreError::config(c.error));
  }
}

TEST(IbkrOrderId, ParsedAsSigned32Bit) {
  EXPECT_EQ(parse_order_id("+12").value(), 12);
  EXPECT_EQ(parse_order_id("-3").value(), -3);
  EXPECT_EQ(parse_order_id("2147483647").value(), 2147483647);
  for (const char* bad : {"12a", "", "-", "+", " 12", "2147483648", "1.0", "0x10"}) {
    auto r = parse_order_id(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), CoreError::config(std::string("Invalid order ID: ") + bad));
  }
}

TEST(IbkrConnectSettings, DefaultsHintsAndClientIds) {
  Config config;
  EXPECT_EQ(gateway_settings(config), (std::pair<std::string, std::int32_t>("127.0.0.1:4002", 2001)));
  config.broker.gateway_address = "10.0.0.5:7497";
  config.broker.client_id = 17;
  EXPECT_EQ(gateway_settings(config), (std::pair<std::string, std::int32_t>("10.0.0.5:7497", 17)));
  EXPECT_EQ(effective_client_id(2001, 0), 2001);
  EXPECT_EQ(effective_client_id(2001, 1), 2002);
  EXPECT_EQ(effective_client_id(2147483647, 1), -2147483647 - 1);

  const std::string rejected =
      " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that TWS is "
      "running and API connections are enabled.";
  const std::string not_running = " — is TWS/Gateway running and accepting API connections?";
  // The hint follows the failure's code, whatever its text says.
  const int refused = boost::asio::error::connection_refused;
  const int reset = boost::asio::error::connection_reset;
  const std::pair<CoreError, std::string> hints[] = {
      {CoreError::io("connection reset by TWS/Gateway during the API handshake", ErrorCode::system(reset)), rejected},
      {CoreError::io("dropped (TWS error 326: in use)", ErrorCode::tws(326)), rejected},
      {CoreError::io("timed out (TWS error 502: no socket)", ErrorCode::tws(502)), rejected},
      {CoreError::io("TCP connect failed: Connection refused", ErrorCode::system(refused)), not_running},
      {CoreError::io("any wording", ErrorCode::system(refused)), not_running},
      {CoreError::io("TCP connect failed: Connection refused"), ""},  // no code: no hint
      {CoreError::io("connection lost", ErrorCode::system(boost::asio::error::broken_pipe)), ""},
      {CoreError::io("HTTP 503", ErrorCode::http(refused)), ""},
      {CoreError::io("timed out after 10000 ms connecting"), ""},
  };
  for (const auto& [error, hint] : hints) EXPECT_EQ(connect_hint(error), hint) << error.message();
}

TEST(IbkrAccounts, PaperMeansDuPrefix) {
  Account paper = account_record("DU111");
  EXPECT_EQ(paper, (Account{"DU111", "DU111", true, std::nullopt, std::nullopt, "USD"}));
  EXPECT_EQ(account_record("U222").paperMoney, false);
  EXPECT_EQ(account_record("du111").paperMoney, false);
}

}  // namespace
}  // namespace orvane::ibkr
