#include "ibkr/support/scenario.hpp"

namespace orvane::testing_ibkr {

using namespace sandbox::tws;

ibkr::tws::Contract stock(std::int64_t con_id, const std::string& symbol) {
  ibkr::tws::Contract c;
  c.con_id = con_id;
  c.symbol = symbol;
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

Scenario demo_scenario() {
  Scenario s;
  s.managed_accounts = {"DU111", "U222"};
  s.next_order_id = 7;
  s.positions = {
      {"DU111", stock(265598, "AAPL"), 100, 150.25},
      {"U222", stock(272093, "MSFT"), 50, 310},
      {"DU111", stock(76792991, "TSLA"), -200, 10.5},
      {"DU111", stock(4815747, "NVDA"), 0, 400},
  };
  OpenOrderRow limit;
  limit.order_id = 3;
  limit.contract = stock(272093, "MSFT");
  limit.action = "SELL";
  limit.total_quantity = 10;
  limit.order_type = "LMT";
  limit.lmt_price = 320.5;
  limit.tif = "GTC";
  limit.account = "DU111";
  limit.state = "PreSubmitted";
  limit.status = OrderStatusRow{"Submitted", 4, 6, 320.25};
  OpenOrderRow stop;
  stop.order_id = 4;
  stop.contract = stock(265598, "AAPL");
  stop.action = "BUY";
  stop.total_quantity = 5;
  stop.order_type = "STP LMT";
  stop.lmt_price = 151;
  stop.aux_price = 150;
  stop.tif = "IOC";
  stop.account = "DU111";
  stop.state = "Submitted";
  stop.status = OrderStatusRow{"PreSubmitted", 0, 5, 0};
  stop.status_before_order = true;
  s.open_orders = {limit, stop};
  s.account_summary = {
      {"DU111", "AccountType", "INDIVIDUAL", ""},       {"DU111", "NetLiquidation", "100000.50", "USD"},
      {"DU111", "EquityWithLoanValue", "99000", "USD"}, {"DU111", "AvailableFunds", "50000.25", "USD"},
      {"U222", "TotalCashValue", "777", "USD"},         {"DU111", "BuyingPower", "200000", "USD"},
      {"DU111", "InitMarginReq", "1500", "USD"},        {"DU111", "MaintMarginReq", "1200", "USD"},
      {"DU111", "UnrealizedPnL", "12.5", "BASE"},       {"DU111", "RealizedPnL", "-3", "BASE"},
  };
  s.pnl = {{"DU111", 42.5, 12.5, std::nullopt}};
  SymbolSample aapl;
  aapl.contract = stock(265598, "AAPL");
  aapl.contract.exchange.clear();
  aapl.contract.primary_exchange = "NASDAQ";
  aapl.contract.description = "APPLE INC";
  aapl.derivative_sec_types = {"OPT", "WAR"};
  SymbolSample aapl_option = aapl;
  aapl_option.contract.con_id = 999;
  aapl_option.contract.sec_type = "OPT";
  aapl_option.contract.symbol = "AAPL1";
  aapl_option.contract.description = "";
  aapl_option.derivative_sec_types = {};
  s.symbol_samples = {aapl, aapl_option};
  ContractDetails details;
  details.contract = stock(265598, "AAPL");
  details.contract.primary_exchange = "NASDAQ";
  details.contract.local_symbol = "AAPL";
  details.contract.trading_class = "NMS";
  details.market_name = "NMS";
  details.min_tick = 0.01;
  details.order_types = "ACTIVETIM,AD,ADJUST,LMT,MKT";
  details.valid_exchanges = "SMART,AMEX,NYSE";
  details.price_magnifier = 1;
  details.long_name = "APPLE INC";
  details.industry = "Technology";
  details.category = "Computers";
  details.subcategory = "Computers";
  details.time_zone_id = "US/Eastern";
  details.trading_hours = "20240301:0400-20240301:2000;20240302:CLOSED";
  details.liquid_hours = "20240301:0930-20240301:1600";
  details.sec_id_list = {{"ISIN", "US0378331005"}};
  details.stock_type = "COMMON";
  details.min_size = 0.0001;
  details.size_increment = 0.0001;
  details.suggested_size_increment = 100;
  s.contracts = {details};
  return s;
}

}  // namespace orvane::testing_ibkr
