// Decoders of the incoming messages, version 176 field layouts.

#include <fmt/format.h>

#include "numbers.hpp"
#include "tws/messages.hpp"

namespace orvane::tws {

namespace {

using Decoded = std::expected<Message, DecodeError>;

// The id that routes a message, or a failed one, to its request: known once it was read.
std::optional<std::int32_t> routing_key(const FieldReader& r, std::int32_t id) {
  if (r.failed()) return std::nullopt;
  return id;
}

// Wraps a finished read: the message, or the reader's first failure.
template <class T>
Decoded finish(FieldReader& r, int msg_id, std::optional<std::int32_t> key, T&& message) {
  if (r.failed()) return std::unexpected(DecodeError{msg_id, key, r.error()});
  return Message(std::forward<T>(message));
}

// The contract fields that position, openOrder, completedOrder and execDetails share, in
// their order; positions of old versions carry no trading class.
void read_contract(FieldReader& r, Contract& c, bool trading_class = true) {
  c.con_id = r.int64("conId");
  c.symbol = r.text("symbol");
  c.sec_type = r.text("secType");
  c.last_trade_date_or_contract_month = r.text("lastTradeDateOrContractMonth");
  c.strike = r.number("strike");
  c.right = r.text("right");
  c.multiplier = r.text("multiplier");
  c.exchange = r.text("exchange");
  c.currency = r.text("currency");
  c.local_symbol = r.text("localSymbol");
  if (trading_class) c.trading_class = r.text("tradingClass");
}

Decoded next_valid_id(const Fields& f) {
  FieldReader r(f, "nextValidId", 1);
  r.int32("version");
  NextValidId m;
  m.order_id = r.int32("orderId");
  return finish(r, in::kNextValidId, std::nullopt, m);
}

Decoded managed_accounts(const Fields& f) {
  FieldReader r(f, "managedAccounts", 1);
  r.int32("version");
  std::string list = r.text("accountsList");
  ManagedAccounts m;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) m.accounts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return finish(r, in::kManagedAccounts, std::nullopt, std::move(m));
}

Decoded position(const Fields& f) {
  FieldReader r(f, "position", 1);
  int version = r.int32("version");
  PositionData m;
  m.account = r.text("account");
  read_contract(r, m.contract, version >= 2);
  m.position = r.number("position");
  if (version >= 3) m.avg_cost = r.number("avgCost");
  return finish(r, in::kPosition, std::nullopt, std::move(m));
}

Decoded position_end(const Fields& f) {
  FieldReader r(f, "positionEnd", 1);
  r.int32("version");
  return finish(r, in::kPositionEnd, std::nullopt, PositionEnd{});
}

// One order condition; the set of kinds is closed, so an unknown kind cannot be skipped.
void skip_condition(FieldReader& r) {
  int type = r.int32("conditionType");
  if (r.failed()) return;
  switch (type) {
    case 1:  // price: conjunction, isMore, price, conId, exchange, triggerMethod
      r.skip("priceCondition", 6);
      break;
    case 3:  // time: conjunction, isMore, time
    case 4:  // margin: conjunction, isMore, percent
      r.skip("condition", 3);
      break;
    case 5:  // execution: conjunction, secType, exchange, symbol
      r.skip("executionCondition", 4);
      break;
    case 6:  // volume: conjunction, isMore, volume, conId, exchange
    case 7:  // percent change: conjunction, isMore, change, conId, exchange
      r.skip("condition", 5);
      break;
    default:
      // Reading past an unknown condition would misalign every later field.
      r.reject(fmt::format("unknown order condition type {}", type));
  }
}

// The order's combo-leg prices, smart-routing parameters and scale settings: the same in
// openOrder and completedOrder.
void skip_order_combo_and_scale(FieldReader& r) {
  std::size_t order_legs = r.count("orderComboLegsCount", 1);
  for (std::size_t i = 0; i < order_legs && !r.failed(); ++i) r.optional_number("orderComboLeg.price");
  std::size_t smart_params = r.count("smartComboRoutingParamsCount", 2);
  r.skip("smartComboRoutingParam", smart_params * 2);

  r.optional_int32("scaleInitLevelSize");
  r.optional_int32("scaleSubsLevelSize");
  std::optional<double> scale_increment = r.optional_number("scalePriceIncrement");
  if (scale_increment && *scale_increment > 0) {
    r.optional_number("scalePriceAdjustValue");
    r.optional_int32("scalePriceAdjustInterval");
    r.optional_number("scaleProfitOffset");
    r.flag("scaleAutoReset");
    r.optional_int32("scaleInitPosition");
    r.optional_int32("scaleInitFillQty");
    r.flag("scaleRandomPercent");
  }
}

// Hedge, clearing, delta-neutral and algo fields up to "solicited"; only openOrder carries
// optOutSmartRouting among them.
void skip_hedge_to_solicited(FieldReader& r, bool opt_out_smart_routing) {
  std::string hedge_type = r.text("hedgeType");
  if (!hedge_type.empty()) r.text("hedgeParam");
  if (opt_out_smart_routing) r.flag("optOutSmartRouting");
  r.text("clearingAccount");
  r.text("clearingIntent");
  r.flag("notHeld");
  if (r.flag("deltaNeutralContractPresent")) {
    r.int64("deltaNeutralContract.conId");
    r.number("deltaNeutralContract.delta");
    r.number("deltaNeutralContract.price");
  }
  std::string algo = r.text("algoStrategy");
  if (!algo.empty()) {
    std::size_t params = r.count("algoParamsCount", 2);
    r.skip("algoParam", params * 2);
  }
  r.flag("solicited");
}

// openOrder and completedOrder carry the same order fields in the same order, except for
// those only a live order has (order id, client id, parent id, the share allocation, the
// auction strategy, block and exchange flags, the delta-neutral clearing fields, basis
// points and the smart-routing opt-out).
enum class OrderMessage { Open, Completed };

// The contract, the order's basic, volatility, delta-neutral and trailing fields, the combo
// legs, scale, hedge and algo fields, up to "solicited".
void read_order_through_solicited(FieldReader& r, Contract& c, OrderInfo& o, OrderMessage message) {
  const bool open = message == OrderMessage::Open;
  read_contract(r, c);

  o.action = r.text("action");
  o.total_quantity = r.number("totalQuantity");
  o.order_type = r.text("orderType");
  o.lmt_price = r.optional_number("lmtPrice");
  o.aux_price = r.optional_number("auxPrice");
  o.tif = r.text("tif");
  o.oca_group = r.text("ocaGroup");
  o.account = r.text("account");
  r.text("openClose");
  r.int32("origin");
  o.order_ref = r.text("orderRef");
  if (open) o.client_id = r.int32("clientId");
  o.perm_id = r.int64("permId");
  o.outside_rth = r.flag("outsideRth");
  r.flag("hidden");
  r.number("discretionaryAmt");
  r.text("goodAfterTime");
  if (open) r.skip("sharesAllocation");
  r.text("faGroup");
  r.text("faMethod");
  r.text("faPercentage");
  r.text("faProfile");
  r.text("modelCode");
  r.text("goodTillDate");
  r.text("rule80A");
  r.optional_number("percentOffset");
  r.text("settlingFirm");
  r.int32("shortSaleSlot");
  r.text("designatedLocation");
  r.int32("exemptCode");
  if (open) r.int32("auctionStrategy");
  r.optional_number("startingPrice");
  r.optional_number("stockRefPrice");
  r.optional_number("delta");
  r.optional_number("stockRangeLower");
  r.optional_number("stockRangeUpper");
  r.optional_int32("displaySize");
  if (open) r.flag("blockOrder");
  r.flag("sweepToFill");
  r.flag("allOrNone");
  r.optional_int32("minQty");
  r.int32("ocaType");
  if (open) {
    r.skip("eTradeOnly");
    r.skip("firmQuoteOnly");
    r.skip("nbboPriceCap");
    o.parent_id = r.int32("parentId");
  }
  r.int32("triggerMethod");

  r.optional_number("volatility");
  r.optional_int32("volatilityType");
  std::string delta_neutral_type = r.text("deltaNeutralOrderType");
  r.optional_number("deltaNeutralAuxPrice");
  if (!delta_neutral_type.empty()) {
    r.int64("deltaNeutralConId");
    if (open) {
      r.text("deltaNeutralSettlingFirm");
      r.text("deltaNeutralClearingAccount");
      r.text("deltaNeutralClearingIntent");
      r.text("deltaNeutralOpenClose");
    }
    r.flag("deltaNeutralShortSale");
    r.int32("deltaNeutralShortSaleSlot");
    r.text("deltaNeutralDesignatedLocation");
  }
  r.int32("continuousUpdate");
  r.optional_int32("referencePriceType");

  r.optional_number("trailStopPrice");
  r.optional_number("trailingPercent");
  if (open) {
    r.optional_number("basisPoints");
    r.optional_int32("basisPointsType");
  }

  // Combo legs are checked field by field but not kept.
  r.text("comboLegsDescrip");
  std::size_t legs = r.count("comboLegsCount", 8);
  for (std::size_t i = 0; i < legs && !r.failed(); ++i) {
    r.int64("comboLeg.conId");
    r.int32("comboLeg.ratio");
    r.text("comboLeg.action");
    r.text("comboLeg.exchange");
    r.int32("comboLeg.openClose");
    r.int32("comboLeg.shortSaleSlot");
    r.text("comboLeg.designatedLocation");
    r.int32("comboLeg.exemptCode");
  }
  skip_order_combo_and_scale(r);
  skip_hedge_to_solicited(r, open);
}

// The randomisation flags, the pegged-to-benchmark fields and the order conditions, which
// follow the order state in both messages.
void skip_randomize_peg_and_conditions(FieldReader& r, const std::string& order_type) {
  r.flag("randomizeSize");
  r.flag("randomizePrice");
  if (order_type == "PEG BENCH") {
    r.int64("referenceContractId");
    r.flag("isPeggedChangeAmountDecrease");
    r.number("peggedChangeAmount");
    r.number("referenceChangeAmount");
    r.text("referenceExchangeId");
  }
  std::size_t conditions = r.count("conditionsSize", 4);
  for (std::size_t i = 0; i < conditions && !r.failed(); ++i) skip_condition(r);
  if (conditions > 0) {
    r.flag("conditionsIgnoreRth");
    r.flag("conditionsCancelOrder");
  }
}

Decoded open_order(const Fields& f) {
  FieldReader r(f, "openOrder", 1);
  OpenOrder m;
  m.order_id = r.int32("orderId");
  const std::optional<std::int32_t> key = routing_key(r, m.order_id);

  read_order_through_solicited(r, m.contract, m.order, OrderMessage::Open);

  r.flag("whatIf");
  m.status = r.text("status");
  r.text("initMarginBefore");
  r.text("maintMarginBefore");
  r.text("equityWithLoanBefore");
  r.text("initMarginChange");
  r.text("maintMarginChange");
  r.text("equityWithLoanChange");
  r.text("initMarginAfter");
  r.text("maintMarginAfter");
  r.text("equityWithLoanAfter");
  r.optional_number("commission");
  r.optional_number("minCommission");
  r.optional_number("maxCommission");
  r.text("commissionCurrency");
  m.warning_text = r.text("warningText");

  skip_randomize_peg_and_conditions(r, m.order.order_type);
  r.text("adjustedOrderType");
  r.optional_number("triggerPrice");
  r.optional_number("trailStopPrice");
  r.optional_number("lmtPriceOffset");
  r.optional_number("adjustedStopPrice");
  r.optional_number("adjustedStopLimitPrice");
  r.optional_number("adjustedTrailingAmount");
  r.int32("adjustableTrailingUnit");
  r.text("softDollarTier.name");
  r.text("softDollarTier.value");
  r.text("softDollarTier.displayName");
  r.optional_number("cashQty");
  r.flag("dontUseAutoPriceForHedge");
  r.flag("isOmsContainer");
  r.flag("discretionaryUpToLimitPrice");
  r.flag("usePriceMgmtAlgo");
  r.optional_int32("duration");
  r.optional_int32("postToAts");
  r.flag("autoCancelParent");
  r.optional_int32("minTradeQty");
  r.optional_int32("minCompeteSize");
  r.optional_number("competeAgainstBestOffset");
  r.optional_number("midOffsetAtWhole");
  r.optional_number("midOffsetAtHalf");
  return finish(r, in::kOpenOrder, key, std::move(m));
}

Decoded order_status(const Fields& f) {
  FieldReader r(f, "orderStatus", 1);
  OrderStatus m;
  m.order_id = r.int32("orderId");
  const std::optional<std::int32_t> key = routing_key(r, m.order_id);
  m.status = r.text("status");
  m.filled = r.number("filled");
  m.remaining = r.number("remaining");
  m.avg_fill_price = r.number("avgFillPrice");
  m.perm_id = r.int64("permId");
  m.parent_id = r.int32("parentId");
  m.last_fill_price = r.number("lastFillPrice");
  m.client_id = r.int32("clientId");
  m.why_held = r.text("whyHeld");
  m.mkt_cap_price = r.number("mktCapPrice");
  return finish(r, in::kOrderStatus, key, std::move(m));
}

Decoded open_order_end(const Fields& f) {
  FieldReader r(f, "openOrderEnd", 1);
  r.int32("version");
  return finish(r, in::kOpenOrderEnd, std::nullopt, OpenOrderEnd{});
}

Decoded account_summary(const Fields& f) {
  FieldReader r(f, "accountSummary", 1);
  r.int32("version");
  AccountSummary m;
  m.req_id = r.int32("reqId");
  const std::optional<std::int32_t> key = routing_key(r, m.req_id);
  m.account = r.text("account");
  m.tag = r.text("tag");
  m.value = r.text("value");
  m.currency = r.text("currency");
  return finish(r, in::kAccountSummary, key, std::move(m));
}

Decoded account_summary_end(const Fields& f) {
  FieldReader r(f, "accountSummaryEnd", 1);
  r.int32("version");
  AccountSummaryEnd m;
  m.req_id = r.int32("reqId");
  const std::optional<std::int32_t> key = routing_key(r, m.req_id);
  return finish(r, in::kAccountSummaryEnd, key, m);
}

Decoded pnl(const Fields& f) {
  FieldReader r(f, "pnl", 1);
  PnL m;
  m.req_id = r.int32("reqId");
  const std::optional<std::int32_t> key = routing_key(r, m.req_id);
  m.daily_pnl = r.optional_number("dailyPnL");
  m.unrealized_pnl = r.optional_number("unrealizedPnL");
  m.realized_pnl = r.optional_number("realizedPnL");
  return finish(r, in::kPnl, key, m);
}

Decoded symbol_samples(const Fields& f) {
  FieldReader r(f, "symbolSamples", 1);
  SymbolSamples m;
  m.req_id = r.int32("reqId");
  const std::optional<std::int32_t> key = routing_key(r, m.req_id);
  // Each description has at least eight fields (with no derivative types).
  std::size_t n = r.count("nContractDescriptions", 8);
  for (std::size_t i = 0; i < n && !r.failed(); ++i) {
    ContractDescription d;
    d.contract.con_id = r.int64("conId");
    d.contract.symbol = r.text("symbol");
    d.contract.sec_type = r.text("secType");
    d.contract.primary_exchange = r.text("primaryExchange");
    d.contract.currency = r.text("currency");
    std::size_t types = r.count("nDerivativeSecTypes", 1);
    for (std::size_t k = 0; k < types && !r.failed(); ++k)
      d.derivative_sec_types.push_back(r.text("derivativeSecType"));
    d.contract.description = r.text("description");
    d.contract.issuer_id = r.text("issuerId");
    m.descriptions.push_back(std::move(d));
  }
  return finish(r, in::kSymbolSamples, key, std::move(m));
}

Decoded contract_data(const Fields& f) {
  FieldReader r(f, "contractData", 1);
  ContractData m;
  m.req_id = r.int32("reqId");
  const std::optional<std::int32_t> key = routing_key(r, m.req_id);
  ContractDetails& d = m.details;
  Contract& c = d.contract;
  c.symbol = r.text("symbol");
  c.sec_type = r.text("secType");
  c.last_trade_date_or_contract_month = r.text("lastTradeDateOrContractMonth");
  c.strike = r.number("strike");
  c.right = r.text("right");
  c.exchange = r.text("exchange");
  c.currency = r.text("currency");
  c.local_symbol = r.text("localSymbol");
  d.market_name = r.text("marketName");
  c.trading_class = r.text("tradingClass");
  c.con_id = r.int64("conId");
  d.min_tick = r.number("minTick");
  c.multiplier = r.text("multiplier");
  d.order_types = r.text("orderTypes");
  d.valid_exchanges = r.text("validExchanges");
  d.price_magnifier = r.int32("priceMagnifier");
  d.under_con_id = r.int32("underConId");
  d.long_name = r.text("longName");
  c.primary_exchange = r.text("primaryExchange");
  d.contract_month = r.text("contractMonth");
  d.industry = r.text("industry");
  d.category = r.text("category");
  d.subcategory = r.text("subcategory");
  d.time_zone_id = r.text("timeZoneId");
  d.trading_hours = r.text("tradingHours");
  d.liquid_hours = r.text("liquidHours");
  d.ev_rule = r.text("evRule");
  d.ev_multiplier = r.number("evMultiplier");
  std::size_t ids = r.count("secIdListCount", 2);
  for (std::size_t i = 0; i < ids && !r.failed(); ++i) {
    std::string tag = r.text("secId.tag");
    std::string value = r.text("secId.value");
    d.sec_id_list.emplace_back(std::move(tag), std::move(value));
  }
  d.agg_group = r.int32("aggGroup");
  d.under_symbol = r.text("underSymbol");
  d.under_sec_type = r.text("underSecType");
  d.market_rule_ids = r.text("marketRuleIds");
  d.real_expiration_date = r.text("realExpirationDate");
  d.stock_type = r.text("stockType");
  d.min_size = r.optional_number("minSize");
  d.size_increment = r.optional_number("sizeIncrement");
  d.suggested_size_increment = r.optional_number("suggestedSizeIncrement");
  return finish(r, in::kContractData, key, std::move(m));
}

Decoded contract_data_end(const Fields& f) {
  FieldReader r(f, "contractDataEnd", 1);
  r.int32("version");
  ContractDataEnd m;
  m.req_id = r.int32("reqId");
  const std::optional<std::int32_t> key = routing_key(r, m.req_id);
  return finish(r, in::kContractDataEnd, key, m);
}

Decoded exec_details(const Fields& f) {
  FieldReader r(f, "execDetails", 1);
  ExecDetails m;
  m.req_id = r.int32("reqId");
  const std::optional<std::int32_t> key = routing_key(r, m.req_id);  // -1 when it came unasked
  m.order_id = r.int32("orderId");
  read_contract(r, m.contract);
  m.exec_id = r.text("execId");
  m.time = r.text("time");
  m.account = r.text("acctNumber");
  r.text("exchange");
  m.side = r.text("side");
  m.shares = r.number("shares");
  m.price = r.number("price");
  m.perm_id = r.int64("permId");
  m.client_id = r.int32("clientId");
  r.int32("liquidation");
  m.cum_qty = r.number("cumQty");
  m.avg_price = r.number("avgPrice");
  r.text("orderRef");
  r.text("evRule");
  r.number("evMultiplier");
  r.text("modelCode");
  r.int32("lastLiquidity");
  return finish(r, in::kExecutionData, key, std::move(m));
}

Decoded exec_details_end(const Fields& f) {
  FieldReader r(f, "execDetailsEnd", 1);
  r.int32("version");
  ExecDetailsEnd m;
  m.req_id = r.int32("reqId");
  const std::optional<std::int32_t> key = routing_key(r, m.req_id);
  return finish(r, in::kExecutionDataEnd, key, m);
}

// completedOrder: the order fields of openOrder less the ones that only a live order
// has (order id, client id, parent id, what-if margins and the like), plus the fill and
// completion at the end.
Decoded completed_order(const Fields& f) {
  FieldReader r(f, "completedOrder", 1);
  CompletedOrder m;
  read_order_through_solicited(r, m.contract, m.order, OrderMessage::Completed);
  m.status = r.text("status");
  skip_randomize_peg_and_conditions(r, m.order.order_type);
  r.optional_number("trailStopPrice");
  r.optional_number("lmtPriceOffset");
  r.optional_number("cashQty");
  r.flag("dontUseAutoPriceForHedge");
  r.flag("isOmsContainer");
  r.text("autoCancelDate");
  m.filled_quantity = r.optional_number("filledQuantity").value_or(0);
  r.int32("refFuturesConId");
  r.flag("autoCancelParent");
  r.text("shareholder");
  r.flag("imbalanceOnly");
  r.flag("routeMarketableToBbo");
  r.int64("parentPermId");
  m.completed_time = r.text("completedTime");
  m.completed_status = r.text("completedStatus");
  r.optional_int32("minTradeQty");
  r.optional_int32("minCompeteSize");
  r.optional_number("competeAgainstBestOffset");
  r.optional_number("midOffsetAtWhole");
  r.optional_number("midOffsetAtHalf");
  return finish(r, in::kCompletedOrder, std::nullopt, std::move(m));
}

Decoded completed_orders_end(const Fields& f) {
  FieldReader r(f, "completedOrdersEnd", 1);
  return finish(r, in::kCompletedOrdersEnd, std::nullopt, CompletedOrdersEnd{});
}

// Sizes travel as decimal text at this version, and TWS sends the shortable-shares
// tick (89) as a size tick; tickGeneric carries the shortable tick (46). A value of
// either tick under the other message is taken all the same by the borrow lookup.
Decoded tick_size(const Fields& f) {
  FieldReader r(f, "tickSize", 1);
  r.int32("version");
  TickSize m;
  m.ticker_id = r.int32("tickerId");
  const std::optional<std::int32_t> key = routing_key(r, m.ticker_id);
  m.tick_type = r.int32("tickType");
  m.size = r.optional_number("size");
  return finish(r, in::kTickSize, key, m);
}

Decoded tick_generic(const Fields& f) {
  FieldReader r(f, "tickGeneric", 1);
  r.int32("version");
  TickGeneric m;
  m.ticker_id = r.int32("tickerId");
  const std::optional<std::int32_t> key = routing_key(r, m.ticker_id);
  m.tick_type = r.int32("tickType");
  m.value = r.number("value");
  return finish(r, in::kTickGeneric, key, m);
}

Decoded tick_price(const Fields& f) {
  FieldReader r(f, "tickPrice", 1);
  r.int32("version");
  TickPrice m;
  m.ticker_id = r.int32("tickerId");
  const std::optional<std::int32_t> key = routing_key(r, m.ticker_id);
  m.tick_type = r.int32("tickType");
  m.price = r.number("price");
  m.size = r.optional_number("size");
  m.attributes = r.int32("attrMask");
  return finish(r, in::kTickPrice, key, m);
}

Decoded tick_string(const Fields& f) {
  FieldReader r(f, "tickString", 1);
  r.int32("version");
  TickString m;
  m.ticker_id = r.int32("tickerId");
  const std::optional<std::int32_t> key = routing_key(r, m.ticker_id);
  m.tick_type = r.int32("tickType");
  m.value = r.text("value");
  return finish(r, in::kTickString, key, std::move(m));
}

Decoded commission_report(const Fields& f) {
  FieldReader r(f, "commissionReport", 1);
  r.int32("version");
  CommissionReport m;
  m.exec_id = r.text("execId");
  m.commission = r.optional_number("commission");
  m.currency = r.text("currency");
  r.optional_number("realizedPNL");
  r.optional_number("yield");
  r.text("yieldRedemptionDate");
  return finish(r, in::kCommissionReport, std::nullopt, std::move(m));
}

Decoded err_msg(const Fields& f) {
  FieldReader r(f, "errMsg", 1);
  r.int32("version");
  ErrorMessage m;
  m.id = r.int32("id");
  const std::optional<std::int32_t> key = routing_key(r, m.id);
  m.code = r.int32("errorCode");
  m.message = r.text("errorMsg");
  m.advanced_order_reject_json = r.text("advancedOrderRejectJson");
  return finish(r, in::kErrMsg, key, std::move(m));
}

}  // namespace

std::expected<Message, DecodeError> decode_message(const Fields& fields) {
  if (fields.empty()) return std::unexpected(DecodeError{0, std::nullopt, "malformed message: it has no fields"});
  auto id = parse_int32(fields[0]);
  if (!id) return Message(UnknownMessage{0});
  switch (*id) {
    case in::kTickPrice:
      return tick_price(fields);
    case in::kTickSize:
      return tick_size(fields);
    case in::kOrderStatus:
      return order_status(fields);
    case in::kErrMsg:
      return err_msg(fields);
    case in::kOpenOrder:
      return open_order(fields);
    case in::kNextValidId:
      return next_valid_id(fields);
    case in::kContractData:
      return contract_data(fields);
    case in::kExecutionData:
      return exec_details(fields);
    case in::kManagedAccounts:
      return managed_accounts(fields);
    case in::kTickGeneric:
      return tick_generic(fields);
    case in::kTickString:
      return tick_string(fields);
    case in::kContractDataEnd:
      return contract_data_end(fields);
    case in::kOpenOrderEnd:
      return open_order_end(fields);
    case in::kExecutionDataEnd:
      return exec_details_end(fields);
    case in::kCommissionReport:
      return commission_report(fields);
    case in::kPosition:
      return position(fields);
    case in::kPositionEnd:
      return position_end(fields);
    case in::kAccountSummary:
      return account_summary(fields);
    case in::kAccountSummaryEnd:
      return account_summary_end(fields);
    case in::kSymbolSamples:
      return symbol_samples(fields);
    case in::kPnl:
      return pnl(fields);
    case in::kCompletedOrder:
      return completed_order(fields);
    case in::kCompletedOrdersEnd:
      return completed_orders_end(fields);
    default:
      return Message(UnknownMessage{*id});
  }
}

std::expected<Message, DecodeError> decode_body(std::string_view body) {
  auto fields = split_fields(body);
  if (!fields) {
    // Still say which message it was, so the fault reaches the request that waits for it.
    auto id = parse_int32(body.substr(0, body.find('\0')));
    return std::unexpected(DecodeError{id.value_or(0), std::nullopt, fields.error().message()});
  }
  return decode_message(*fields);
}

Result<ServerHello> decode_server_hello(const Fields& fields) {
  FieldReader r(fields, "handshake answer");
  ServerHello hello;
  hello.server_version = r.int32("serverVersion");
  hello.connection_time = r.text("connectionTime");
  if (r.failed()) return fail(CoreError::io(r.error()));
  if (hello.server_version != kProtocolVersion) {
    return fail(
        CoreError::io(fmt::format("TWS/Gateway answered with API server version {}; this client speaks version {} only",
                                  hello.server_version, kProtocolVersion)));
  }
  return hello;
}

std::string error_text(const ErrorMessage& error) { return fmt::format("TWS error {}: {}", error.code, error.message); }

CoreError notice_error(const ErrorMessage& error) {
  return CoreError::io(error_text(error), ErrorCode::tws(error.code));
}

}  // namespace orvane::tws
