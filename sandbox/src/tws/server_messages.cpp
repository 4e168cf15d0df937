#include "tws/server_messages.hpp"

#include <fmt/format.h>

#include "numbers.hpp"
#include "tws/ids.hpp"

namespace orvane::sandbox::tws {

namespace {

// TWS writes an unset double as the largest double; some fields it leaves empty instead.
constexpr const char* kUnsetDouble = "1.7976931348623157E308";
constexpr const char* kUnsetInt = "2147483647";

struct Out {
  Fields f;
  Out& s(std::string v) {
    f.push_back(std::move(v));
    return *this;
  }
  Out& i(std::int64_t v) { return s(fmt::format("{}", v)); }
  Out& id(ToClient v) { return i(static_cast<int>(v)); }
  Out& d(double v) { return s(shortest_decimal(v)); }
  Out& b(bool v) { return s(v ? "1" : "0"); }
  // Optional double: the value, or TWS's unset marker.
  Out& od(std::optional<double> v) { return v ? d(*v) : s(kUnsetDouble); }
};

}  // namespace

Fields hello(int server_version, const std::string& connection_time) {
  return Out().i(server_version).s(connection_time).f;
}

Fields next_valid_id(std::int32_t order_id) { return Out().id(ToClient::NextValidId).i(1).i(order_id).f; }

Fields managed_accounts(const std::vector<std::string>& accounts) {
  std::string list;
  for (const auto& account : accounts) {
    if (!list.empty()) list += ',';
    list += account;
  }
  return Out().id(ToClient::ManagedAccounts).i(1).s(list).f;
}

Fields position(const PositionRow& row) {
  const Contract& c = row.contract;
  return Out()
      .id(ToClient::Position)
      .i(3)
      .s(row.account)
      .i(c.con_id)
      .s(c.symbol)
      .s(c.sec_type)
      .s(c.last_trade_date_or_contract_month)
      .d(c.strike)
      .s(c.right)
      .s(c.multiplier)
      .s(c.exchange)
      .s(c.currency)
      .s(c.local_symbol)
      .s(c.trading_class)
      .d(row.position)
      .d(row.avg_cost)
      .f;
}

Fields position_end() { return Out().id(ToClient::PositionEnd).i(1).f; }

Fields open_order(const OpenOrderRow& row) {
  const Contract& c = row.contract;
  Out o;
  o.id(ToClient::OpenOrder).i(row.order_id);
  // contract
  o.i(c.con_id).s(c.symbol).s(c.sec_type).s(c.last_trade_date_or_contract_month).d(c.strike).s(c.right);
  o.s(c.multiplier).s(c.exchange).s(c.currency).s(c.local_symbol).s(c.trading_class);
  // order
  o.s(row.action).d(row.total_quantity).s(row.order_type);
  if (row.lmt_price) {
    o.d(*row.lmt_price);
  } else {
    o.s("");  // unset, written empty
  }
  o.od(row.aux_price);
  o.s(row.tif).s("").s(row.account).s("").i(0).s("");       // tif, ocaGroup, account, openClose, origin, orderRef
  o.i(0).i(1000000 + row.order_id);                         // clientId, permId
  o.b(false).b(false).d(0).s("");                           // outsideRth, hidden, discretionaryAmt, goodAfterTime
  o.s("");                                                  // sharesAllocation
  o.s("").s("").s("").s("");                                // faGroup, faMethod, faPercentage, faProfile
  o.s("").s("").s("");                                      // modelCode, goodTillDate, rule80A
  o.s(kUnsetDouble).s("");                                  // percentOffset, settlingFirm
  o.i(0).s("").i(-1);                                       // shortSaleSlot, designatedLocation, exemptCode
  o.i(0);                                                   // auctionStrategy
  o.s(kUnsetDouble).s(kUnsetDouble).s(kUnsetDouble);        // startingPrice, stockRefPrice, delta
  o.s(kUnsetDouble).s(kUnsetDouble);                        // stockRangeLower, stockRangeUpper
  o.i(0).b(false).b(false).b(false);                        // displaySize, blockOrder, sweepToFill, allOrNone
  o.s(kUnsetInt).i(0);                                      // minQty, ocaType
  o.b(false).b(false).s(kUnsetDouble);                      // eTradeOnly, firmQuoteOnly, nbboPriceCap
  o.i(0).i(0);                                              // parentId, triggerMethod
  o.s(kUnsetDouble).i(0).s("").s(kUnsetDouble);             // volatility, volatilityType, deltaNeutral type, aux
  o.i(0).i(0);                                              // continuousUpdate, referencePriceType
  o.s(kUnsetDouble).s(kUnsetDouble);                        // trailStopPrice, trailingPercent
  o.s(kUnsetDouble).s(kUnsetInt);                           // basisPoints, basisPointsType
  o.s("").i(0).i(0).i(0);                                   // comboLegsDescrip, legs, order legs, smart params
  o.s(kUnsetInt).s(kUnsetInt).s(kUnsetDouble);              // scale init/subs sizes, scalePriceIncrement
  o.s("").b(false).s("").s("").b(false);                    // hedgeType, optOutSmartRouting, clearing x2, notHeld
  o.b(false).s("").b(false);                                // deltaNeutralContract, algoStrategy, solicited
  o.b(false).s(row.state);                                  // whatIf, status
  for (int k = 0; k < 9; ++k) o.s("");                      // margin before / change / after
  o.s(kUnsetDouble).s(kUnsetDouble).s(kUnsetDouble);        // commission, min, max
  o.s("").s("");                                            // commissionCurrency, warningText
  o.b(false).b(false);                                      // randomizeSize, randomizePrice
  o.i(0);                                                   // conditions
  o.s("").s(kUnsetDouble).s(kUnsetDouble).s(kUnsetDouble);  // adjustedOrderType, trigger, trailStop, lmtOffset
  o.s(kUnsetDouble).s(kUnsetDouble).s(kUnsetDouble);        // adjusted stop, stop limit, trailing amount
  o.i(0);                                                   // adjustableTrailingUnit
  o.s("").s("").s("");                                      // softDollarTier name, value, displayName
  o.s(kUnsetDouble);                                        // cashQty
  o.b(false).b(false).b(false).b(false);              // dontUseAutoPriceForHedge, isOmsContainer, dUpToLmt, mgmtAlgo
  o.s(kUnsetInt).s(kUnsetInt).b(false);               // duration, postToAts, autoCancelParent
  o.s(kUnsetInt).s(kUnsetInt);                        // minTradeQty, minCompeteSize
  o.s(kUnsetDouble).s(kUnsetDouble).s(kUnsetDouble);  // competeAgainstBestOffset, midOffsetAtWhole, atHalf
  return o.f;
}

Fields order_status(std::int32_t order_id, const OrderStatusRow& s) {
  return Out()
      .id(ToClient::OrderStatus)
      .i(order_id)
      .s(s.status)
      .d(s.filled)
      .d(s.remaining)
      .d(s.avg_fill_price)
      .i(1000000 + order_id)  // permId
      .i(0)                   // parentId
      .d(s.avg_fill_price)    // lastFillPrice
      .i(0)                   // clientId
      .s("")                  // whyHeld
      .d(0)                   // mktCapPrice
      .f;
}

Fields open_order_end() { return Out().id(ToClient::OpenOrderEnd).i(1).f; }

Fields account_summary(std::int32_t req_id, const SummaryRow& row) {
  return Out().id(ToClient::AccountSummary).i(1).i(req_id).s(row.account).s(row.tag).s(row.value).s(row.currency).f;
}

Fields account_summary_end(std::int32_t req_id) { return Out().id(ToClient::AccountSummaryEnd).i(1).i(req_id).f; }

Fields pnl(std::int32_t req_id, std::optional<double> daily, std::optional<double> unrealized,
           std::optional<double> realized) {
  return Out().id(ToClient::Pnl).i(req_id).od(daily).od(unrealized).od(realized).f;
}

Fields symbol_samples(std::int32_t req_id, const std::vector<SymbolSample>& samples) {
  Out o;
  o.id(ToClient::SymbolSamples).i(req_id).i(static_cast<std::int64_t>(samples.size()));
  for (const auto& sample : samples) {
    const Contract& c = sample.contract;
    o.i(c.con_id).s(c.symbol).s(c.sec_type).s(c.primary_exchange).s(c.currency);
    o.i(static_cast<std::int64_t>(sample.derivative_sec_types.size()));
    for (const auto& type : sample.derivative_sec_types) o.s(type);
    o.s(c.description).s(c.issuer_id);
  }
  return o.f;
}

Fields contract_data(std::int32_t req_id, const ContractDetails& d) {
  const Contract& c = d.contract;
  Out o;
  o.id(ToClient::ContractData).i(req_id);
  o.s(c.symbol).s(c.sec_type).s(c.last_trade_date_or_contract_month).d(c.strike).s(c.right).s(c.exchange);
  o.s(c.currency).s(c.local_symbol).s(d.market_name).s(c.trading_class).i(c.con_id).d(d.min_tick);
  o.s(c.multiplier).s(d.order_types).s(d.valid_exchanges).i(d.price_magnifier).i(d.under_con_id);
  o.s(d.long_name).s(c.primary_exchange).s(d.contract_month).s(d.industry).s(d.category).s(d.subcategory);
  o.s(d.time_zone_id).s(d.trading_hours).s(d.liquid_hours).s(d.ev_rule).d(d.ev_multiplier);
  o.i(static_cast<std::int64_t>(d.sec_id_list.size()));
  for (const auto& [tag, value] : d.sec_id_list) o.s(tag).s(value);
  o.i(d.agg_group).s(d.under_symbol).s(d.under_sec_type).s(d.market_rule_ids).s(d.real_expiration_date);
  o.s(d.stock_type);
  auto decimal = [&](std::optional<double> v) { v ? o.d(*v) : o.s(""); };
  decimal(d.min_size);
  decimal(d.size_increment);
  decimal(d.suggested_size_increment);
  return o.f;
}

Fields contract_data_end(std::int32_t req_id) { return Out().id(ToClient::ContractDataEnd).i(1).i(req_id).f; }

Fields error(std::int32_t id, std::int32_t code, const std::string& message) {
  return Out().id(ToClient::Error).i(2).i(id).i(code).s(message).s("").f;
}

Result<PlacedOrder> read_place_order(const Fields& f) {
  // A plain contract and order without conditions always take this many fields; the
  // members read here come first, in this order.
  constexpr std::size_t kFields = 115;
  if (f.size() != kFields) {
    return std::unexpected(fmt::format("placeOrder has {} fields, expected {}", f.size(), kFields));
  }
  RequestReader r(f, "placeOrder", 1);
  PlacedOrder o;
  o.order_id = r.int32("orderId");
  o.contract.con_id = r.int64("conId");
  o.contract.symbol = r.text("symbol");
  o.contract.sec_type = r.text("secType");
  o.contract.last_trade_date_or_contract_month = r.text("lastTradeDateOrContractMonth");
  o.contract.strike = r.number("strike");
  o.contract.right = r.text("right");
  o.contract.multiplier = r.text("multiplier");
  o.contract.exchange = r.text("exchange");
  o.contract.primary_exchange = r.text("primaryExchange");
  o.contract.currency = r.text("currency");
  o.contract.local_symbol = r.text("localSymbol");
  o.contract.trading_class = r.text("tradingClass");
  o.contract.sec_id_type = r.text("secIdType");
  o.contract.sec_id = r.text("secId");
  o.action = r.text("action");
  o.total_quantity = r.number("totalQuantity");
  o.order_type = r.text("orderType");
  o.lmt_price = r.optional_number("lmtPrice");
  o.aux_price = r.optional_number("auxPrice");
  o.tif = r.text("tif");
  r.text("ocaGroup");
  o.account = r.text("account");
  r.text("openClose");
  r.int32("origin");
  r.text("orderRef");
  o.transmit = r.flag("transmit");
  if (r.error()) return std::unexpected(*r.error());
  return o;
}

}  // namespace orvane::sandbox::tws
