#include "ibkr/support/scenario.hpp"

namespace orvane::testing_ibkr {

using namespace sandbox::tws;

tws::Contract stock(std::int64_t con_id, const std::string& symbol) {
  tws::Contract c;
  c.con_id = con_id;
  c.symbol = symbol;
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

sandbox::tws::Contract gateway_stock(std::int64_t con_id, const std::string& symbol) {
  sandbox::tws::Contract c;
  c.con_id = con_id;
  c.symbol = symbol;
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

tws::ContractDetails client_details(const sandbox::tws::ContractDetails& d) {
  tws::ContractDetails out;
  const sandbox::tws::Contract& c = d.contract;
  out.contract.con_id = c.con_id;
  out.contract.symbol = c.symbol;
  out.contract.sec_type = c.sec_type;
  out.contract.last_trade_date_or_contract_month = c.last_trade_date_or_contract_month;
  out.contract.strike = c.strike;
  out.contract.right = c.right;
  out.contract.multiplier = c.multiplier;
  out.contract.exchange = c.exchange;
  out.contract.primary_exchange = c.primary_exchange;
  out.contract.currency = c.currency;
  out.contract.local_symbol = c.local_symbol;
  out.contract.trading_class = c.trading_class;
  out.contract.sec_id_type = c.sec_id_type;
  out.contract.sec_id = c.sec_id;
  out.contract.description = c.description;
  out.contract.issuer_id = c.issuer_id;
  out.market_name = d.market_name;
  out.min_tick = d.min_tick;
  out.order_types = d.order_types;
  out.valid_exchanges = d.valid_exchanges;
  out.price_magnifier = d.price_magnifier;
  out.under_con_id = d.under_con_id;
  out.long_name = d.long_name;
  out.contract_month = d.contract_month;
  out.industry = d.industry;
  out.category = d.category;
  out.subcategory = d.subcategory;
  out.time_zone_id = d.time_zone_id;
  out.trading_hours = d.trading_hours;
  out.liquid_hours = d.liquid_hours;
  out.ev_rule = d.ev_rule;
  out.ev_multiplier = d.ev_multiplier;
  out.sec_id_list = d.sec_id_list;
  out.agg_group = d.agg_group;
  out.under_symbol = d.under_symbol;
  out.under_sec_type = d.under_sec_type;
  out.market_rule_ids = d.market_rule_ids;
  out.real_expiration_date = d.real_expiration_date;
  out.stock_type = d.stock_type;
  out.min_size = d.min_size;
  out.size_increment = d.size_increment;
  out.suggested_size_increment = d.suggested_size_increment;
  return out;
}

Scenario demo_scenario() {
  Scenario s;
  s.managed_accounts = {"DU111", "U222"};
  s.next_order_id = 7;
  s.positions = {
      {"DU111", gateway_stock(265598, "AAPL"), 100, 150.25},
      {"U222", gateway_stock(272093, "MSFT"), 50, 310},
      {"DU111", gateway_stock(76792991, "TSLA"), -200, 10.5},
      {"DU111", gateway_stock(4815747, "NVDA"), 0, 400},
  };
  OpenOrderRow limit;
  limit.order_id = 3;
  limit.contract = gateway_stock(272093, "MSFT");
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
  stop.contract = gateway_stock(265598, "AAPL");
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
  aapl.contract = gateway_stock(265598, "AAPL");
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
  details.contract = gateway_stock(265598, "AAPL");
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
