#include "ibkr/convert.hpp"

#include <fmt/format.h>

#include <cmath>

#include "numbers.hpp"
#include "tws/client.hpp"

namespace orvane::ibkr {

const std::string_view kSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue,"
    "PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,MaintMarginReq,"
    "AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,"
    "FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

std::pair<std::string, std::int32_t> gateway_settings(const Config& config) {
  return {config.broker.gateway_address.value_or("127.0.0.1:4002"), config.broker.client_id.value_or(2001)};
}

std::int32_t effective_client_id(std::int32_t base, std::uint32_t connects_before) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + connects_before);
}

std::string_view connect_hint(const CoreError& error) {
  static constexpr std::string_view kRejected =
      " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that TWS is "
      "running and API connections are enabled.";
  static constexpr std::string_view kNotRunning = " — is TWS/Gateway running and accepting API connections?";
  if (tws::turned_away(error)) return kRejected;
  if (tws::nothing_listening(error)) return kNotRunning;
  return {};
}

CoreError config_failure(std::string_view what, const CoreError& cause) {
  return CoreError::config(fmt::format("{}: {}", what, cause.message()), cause.code());
}

Account account_record(const std::string& id) {
  Account a;
  a.id = id;
  a.accountCode = id;
  a.paperMoney = id.starts_with("DU");
  a.currency = "USD";
  return a;
}

std::string order_status_name(std::string_view s) {
  if (s == "ApiPending" || s == "PendingSubmit" || s == "PreSubmitted") return "PENDING";
  if (s == "Submitted") return "WORKING";
  if (s == "Filled") return "FILLED";
  if (s == "Cancelled" || s == "ApiCancelled") return "CANCELLED";
  if (s == "Inactive") return "REJECTED";
  return to_upper_unicode(s);
}

std::string order_type_name(std::string_view t) {
  if (t == "MKT") return "MARKET";
  if (t == "LMT") return "LIMIT";
  if (t == "STP") return "STOP";
  if (t == "STP LMT") return "STOP_LIMIT";
  return std::string(t);
}

std::string time_in_force_name(std::string_view tif) {
  if (tif == "GTC" || tif == "IOC" || tif == "GTD") return std::string(tif);
  return "DAY";
}

std::string security_type_name(std::string_view code) {
  static const std::map<std::string_view, std::string_view> names = {
      {"STK", "Stock"},      {"OPT", "Option"},      {"FUT", "Future"},    {"IND", "Index"}, {"FOP", "FuturesOption"},
      {"CASH", "ForexPair"}, {"BAG", "Spread"},      {"WAR", "Warrant"},   {"BOND", "Bond"}, {"CMDTY", "Commodity"},
      {"NEWS", "News"},      {"FUND", "MutualFund"}, {"CRYPTO", "Crypto"}, {"CFD", "CFD"},
  };
  auto it = names.find(code);
  if (it != names.end()) return std::string(it->second);
  return fmt::format("Other(\"{}\")", code);
}

Position convert_position(const tws::PositionData& row) {
  Position p;
  std::string con_id = fmt::format("{}", row.contract.con_id);
  p.uid = fmt::format("{}-{}", row.account, con_id);
  p.accountId = row.account;
  p.symbol = row.contract.symbol;
  p.positionKey = PositionKey{con_id, row.contract.symbol};
  p.quantity = row.position;
  p.cost = std::fabs(row.position * row.avg_cost);
  p.costBasis = row.avg_cost;
  return p;
}

Order convert_order(const tws::OpenOrder& o, const tws::OrderStatus* status) {
  Order order;
  std::string id = fmt::format("{}", o.order_id);
  order.account = o.order.account;
  order.orderId = id;
  order.orderChainId = id;
  order.type = order_type_name(o.order.order_type);
  order.instrument = o.contract.symbol;
  order.side = o.order.action == "BUY" ? "BUY" : "SELL";
  order.tif = time_in_force_name(o.order.tif);
  order.timeInForce = order.tif;
  order.quantity = o.order.total_quantity;
  order.limitPrice = o.order.lmt_price;
  if (status) {
    order.status = order_status_name(status->status);
    order.filledQuantity = status->filled;
    order.remainingQuantity = status->remaining;
    if (status->avg_fill_price > 0) order.averagePrice = status->avg_fill_price;
  } else {
    order.status = order_status_name(o.status);
  }
  return order;
}

void SummaryValues::add(const std::string& tag, std::string_view currency, double value) {
  if (currency == "BASE") {
    from_base_.insert(tag);
  } else if (from_base_.contains(tag)) {
    return;
  }
  values_[tag] = value;
}

std::optional<AccountMetrics> summary_metrics(const std::map<std::string, double>& values) {
  if (values.empty()) return std::nullopt;
  auto tag = [&](const char* name) -> OptionalDouble {
    auto it = values.find(name);
    return it == values.end() ? OptionalDouble() : OptionalDouble(it->second);
  };
  AccountMetrics m;
  m.availableFunds = tag("AvailableFunds");
  m.openPl = tag("UnrealizedPnL");
  m.equity = tag("EquityWithLoanValue");
  m.initialMargin = tag("InitMarginReq");
  m.maintenanceMargin = tag("MaintMarginReq");
  m.netLiquidation = tag("NetLiquidation");
  m.cashWithoutLoan = tag("TotalCashValue");
  m.stockBuyingPower = tag("BuyingPower");
  m.dayClosedPl = tag("RealizedPnL");
  return m;
}

SymbolMatch convert_symbol_sample(const tws::ContractDescription& d) {
  SymbolMatch m;
  m.id = fmt::format("{}", d.contract.con_id);
  m.name = d.contract.symbol;
  if (!d.contract.description.empty()) m.description = d.contract.description;
  m.type = security_type_name(d.contract.sec_type);
  if (!d.contract.exchange.empty()) m.exchange = d.contract.exchange;
  return m;
}

namespace {

// The entries of a trading-hours text (separated by ";"), the empty ones left out, joined
// again with ";".
std::string joined_hours(const std::string& text) {
  std::string hours;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      if (!hours.empty()) hours += ';';
      hours.append(text, start, end - start);
    }
    start = end + 1;
  }
  return hours;
}

}  // namespace

Instrument convert_contract_details(const tws::ContractDetails& d) {
  const tws::Contract& c = d.contract;
  Instrument i;
  i.id = fmt::format("{}", c.con_id);
  i.symbol = c.symbol;
  i.description = c.description.empty() ? d.long_name : c.description;
  i.type = security_type_name(c.sec_type);
  i.currency = c.currency;
  if (d.min_tick > 0) i.priceIncrement = d.min_tick;
  if (d.size_increment && *d.size_increment > 0) i.quantityIncrement = d.size_increment;
  if (auto multiplier = tws::parse_decimal(c.multiplier)) i.multiplier = multiplier;
  if (std::string hours = joined_hours(d.trading_hours); !hours.empty()) i.tradingHours = hours;
  if (std::string hours = joined_hours(d.liquid_hours); !hours.empty()) i.liquidHours = hours;
  if (!d.time_zone_id.empty()) i.timeZoneId = d.time_zone_id;
  return i;
}

tws::Contract stock_contract(std::string_view symbol) {
  tws::Contract c;
  c.symbol = std::string(symbol);
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

Result<tws::OrderRequest> order_request(std::string_view side, std::string_view order_type, double quantity,
                                        std::optional<double> limit_price, std::string_view time_in_force) {
  tws::OrderRequest order;
  // Anything but the two exact words is refused: a misspelt or lower-case side must not
  // quietly turn into a sell.
  if (side == "BUY" || side == "SELL") {
    order.action = std::string(side);
  } else {
    return fail(CoreError::config(fmt::format("Unsupported order side: {}", side)));
  }
  if (order_type == "MARKET") {
    order.order_type = "MKT";
  } else if (order_type == "LIMIT") {
    if (!limit_price) return fail(CoreError::config("Limit price required for LIMIT orders"));
    order.order_type = "LMT";
    order.lmt_price = limit_price;
  } else {
    return fail(CoreError::config(fmt::format("Unsupported order type: {}", order_type)));
  }
  order.total_quantity = quantity;
  if (time_in_force == "GTC" || time_in_force == "IOC") {
    order.tif = std::string(time_in_force);
  } else {
    order.tif = "DAY";
  }
  return order;
}

Order order_from_status(const tws::OrderStatus& status) {
  Order o;
  o.orderId = std::to_string(status.order_id);
  o.orderChainId = o.orderId;
  o.status = order_status_name(status.status);
  o.filledQuantity = status.filled;
  o.remainingQuantity = status.remaining;
  if (status.avg_fill_price > 0) o.averagePrice = status.avg_fill_price;
  return o;
}

Result<std::int32_t> parse_order_id(std::string_view text) {
  auto id = parse_int32(text);
  if (!id) return fail(CoreError::config(fmt::format("Invalid order ID: {}", text)));
  return *id;
}

}  // namespace orvane::ibkr
