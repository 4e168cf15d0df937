/*
 * Turns rows of simulated account, order, contract and tick data into the ordered text fields of
 * TWS messages, and reads placeOrder requests back into a struct. Each builder starts an Out,
 * appends fields in the order the client expects and returns the finished list; to_frame turns
 * such a list into bytes. Fields carry no names, so position is the whole contract: one field too
 * many or too few shifts everything after it. The builders keep no state between calls, so sending
 * an end message after its rows is up to the caller. read_place_order goes the other way through
 * RequestReader, once the field count has matched.
 */
#include "tws_gateway/server_messages.hpp"

#include <fmt/format.h>

#include "numbers.hpp"
#include "tws_gateway/ids.hpp"

namespace orvane::sandbox::tws {

namespace {

// TWS writes an unset double as the largest double; some fields it leaves empty instead.
constexpr const char* kUnsetDouble = "1.7976931348623157E308";
// The largest signed 32-bit integer plays the same part for integer fields as kUnsetDouble does
// for doubles.
constexpr const char* kUnsetInt = "2147483647";

// Builds the fields of one message, in order.
struct Out {
  // Every append method ends in text(), so one call adds exactly one field. A chain on a temporary
  // Out yields a reference to it, and the return statement copies this list out before the
  // temporary is destroyed.
  Fields fields;
  Out& text(std::string v) {
    fields.push_back(std::move(v));
    return *this;
  }
  Out& integer(std::int64_t v) { return text(fmt::format("{}", v)); }
  // The id goes out as decimal text like any other field, not as raw binary.
  Out& message_id(ToClient v) { return integer(static_cast<int>(v)); }
  Out& number(double v) { return text(shortest_decimal(v)); }
  Out& flag(bool v) { return text(v ? "1" : "0"); }
  // TWS's markers of a number that has no value.
  Out& unset_number() { return text(kUnsetDouble); }
  Out& unset_integer() { return text(kUnsetInt); }
  // The value, or TWS's unset marker.
  Out& optional_number(std::optional<double> v) { return v ? number(*v) : unset_number(); }
};

}  // namespace

// Unlike the other builders, this one writes no message id, just two values, so a reader must
// recognise the greeting by its place in the conversation.
Fields hello(int server_version, const std::string& connection_time) {
  return Out().integer(server_version).text(connection_time).fields;
}

// The 1 after the id is the message's version field. Some messages here have one and others go
// straight from the id to their data, so keep the choice message by message.
Fields next_valid_id(std::int32_t order_id) {
  return Out().message_id(ToClient::NextValidId).integer(1).integer(order_id).fields;
}

// All accounts share one field, so {"A1", "B2"} becomes "A1,B2". With no accounts the field is
// still written, empty, and the message keeps its three fields.
Fields managed_accounts(const std::vector<std::string>& accounts) {
  std::string list;
  for (const auto& account : accounts) {
    // The comma goes before an account once the list has text, which leaves none at the end.
    if (!list.empty()) list += ',';
    list += account;
  }
  return Out().message_id(ToClient::ManagedAccounts).integer(1).text(list).fields;
}

// Sixteen fields for one holding, with version 3 after the id. The contract part carries the
// exchange but not the primary exchange.
Fields position(const PositionRow& row) {
  const Contract& c = row.contract;
  return Out()
      .message_id(ToClient::Position)
      .integer(3)
      .text(row.account)
      .integer(c.con_id)
      .text(c.symbol)
      .text(c.sec_type)
      .text(c.last_trade_date_or_contract_month)
      .number(c.strike)
      .text(c.right)
      .text(c.multiplier)
      .text(c.exchange)
      .text(c.currency)
      .text(c.local_symbol)
      .text(c.trading_class)
      .number(row.position)
      .number(row.avg_cost)
      .fields;
}

Fields position_end() { return Out().message_id(ToClient::PositionEnd).integer(1).fields; }

// Only the contract, the row's order values and its state vary; the rest are fixed defaults that
// must still be written to hold their places. There is no version field, so the order id directly
// follows the message id.
Fields open_order(const OpenOrderRow& row) {
  const Contract& c = row.contract;
  Out o;
  o.message_id(ToClient::OpenOrder).integer(row.order_id);
  // contract
  o.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date_or_contract_month);
  o.number(c.strike).text(c.right);
  o.text(c.multiplier).text(c.exchange).text(c.currency).text(c.local_symbol).text(c.trading_class);
  // order
  o.text(row.action).number(row.total_quantity).text(row.order_type);
  // A missing limit price is an empty field here, while the auxiliary price below uses the unset
  // marker. completed_order writes the marker for both, so the two builders can't share this step
  // as it stands.
  if (row.lmt_price) {
    o.number(*row.lmt_price);
  } else {
    o.text("");  // unset, written empty
  }
  o.optional_number(row.aux_price);
  o.text(row.tif).text("").text(row.account);               // tif, ocaGroup, account
  o.text("").integer(0).text("");                           // openClose, origin, orderRef
  // The permanent id is derived from the order id, so order 7 gets 1000007. order_status uses the
  // same sum, which lets a client match the two messages; change both together.
  o.integer(0).integer(1000000 + row.order_id);             // clientId, permId
  o.flag(false).flag(false).number(0).text("");             // outsideRth, hidden, discretionaryAmt, goodAfterTime
  o.text("");                                               // sharesAllocation
  o.text("").text("").text("").text("");                    // faGroup, faMethod, faPercentage, faProfile
  o.text("").text("").text("");                             // modelCode, goodTillDate, rule80A
  o.unset_number().text("");                                // percentOffset, settlingFirm
  o.integer(0).text("").integer(-1);                        // shortSaleSlot, designatedLocation, exemptCode
  o.integer(0);                                             // auctionStrategy
  o.unset_number().unset_number().unset_number();           // startingPrice, stockRefPrice, delta
  o.unset_number().unset_number();                          // stockRangeLower, stockRangeUpper
  o.integer(0).flag(false).flag(false).flag(false);         // displaySize, blockOrder, sweepToFill, allOrNone
  o.unset_integer().integer(0);                             // minQty, ocaType
  o.flag(false).flag(false).unset_number();                 // eTradeOnly, firmQuoteOnly, nbboPriceCap
  o.integer(0).integer(0);                                  // parentId, triggerMethod
  // The empty delta neutral type tells the reader that no further delta neutral fields follow the
  // auxiliary price. Giving it a value would mean adding those fields too.
  o.unset_number().integer(0).text("").unset_number();      // volatility, volatilityType, deltaNeutral type, aux
  o.integer(0).integer(0);                                  // continuousUpdate, referencePriceType
  o.unset_number().unset_number();                          // trailStopPrice, trailingPercent
  o.unset_number().unset_integer();                         // basisPoints, basisPointsType
  // The three zeros are counts, so no leg or parameter entries follow them. A count above zero
  // would need its entries written right after it.
  o.text("").integer(0).integer(0).integer(0);              // comboLegsDescrip, legs, order legs, smart params
  // Because the price increment is unset, the remaining scale fields are left out of the layout
  // altogether and the hedge type comes next.
  o.unset_integer().unset_integer().unset_number();         // scale init/subs sizes, scalePriceIncrement
  // With an empty hedge type there is no hedge parameter field; the next field is already
  // optOutSmartRouting.
  o.text("").flag(false).text("").text("").flag(false);     // hedgeType, optOutSmartRouting, clearing x2, notHeld
  // The first false means no delta neutral contract fields follow, and the empty algo strategy
  // means no algo parameter count follows.
  o.flag(false).text("").flag(false);                       // deltaNeutralContract, algoStrategy, solicited
  o.flag(false).text(row.state);                            // whatIf, status
  // Three groups of three values, nine empty fields in all.
  for (int k = 0; k < 9; ++k) o.text("");                   // margin before / change / after
  o.unset_number().unset_number().unset_number();           // commission, min, max
  o.text("").text("");                                      // commissionCurrency, warningText
  o.flag(false).flag(false);                                // randomizeSize, randomizePrice
  // A count of zero: the condition entries and the settings that go with them are absent.
  o.integer(0);                                             // conditions
  o.text("").unset_number().unset_number().unset_number();  // adjustedOrderType, trigger, trailStop, lmtOffset
  o.unset_number().unset_number().unset_number();           // adjusted stop, stop limit, trailing amount
  o.integer(0);                                             // adjustableTrailingUnit
  o.text("").text("").text("");                             // softDollarTier name, value, displayName
  o.unset_number();                                         // cashQty
  o.flag(false).flag(false).flag(false).flag(false);  // dontUseAutoPriceForHedge, isOmsContainer, dUpToLmt, mgmtAlgo
  o.unset_integer().unset_integer().flag(false);      // duration, postToAts, autoCancelParent
  o.unset_integer().unset_integer();                  // minTradeQty, minCompeteSize
  o.unset_number().unset_number().unset_number();     // competeAgainstBestOffset, midOffsetAtWhole, atHalf
  return o.fields;
}

// The average fill price is written twice, the second time as the last fill price, since the row
// has no separate value for it. The permanent id repeats the sum in open_order.
Fields order_status(std::int32_t order_id, const OrderStatusRow& s) {
  return Out()
      .message_id(ToClient::OrderStatus)
      .integer(order_id)
      .text(s.status)
      .number(s.filled)
      .number(s.remaining)
      .number(s.avg_fill_price)
      .integer(1000000 + order_id)  // permId
      .integer(0)                   // parentId
      .number(s.avg_fill_price)     // lastFillPrice
      .integer(0)                   // clientId
      .text("")                     // whyHeld
      .number(0)                    // mktCapPrice
      .fields;
}

Fields open_order_end() { return Out().message_id(ToClient::OpenOrderEnd).integer(1).fields; }

// The request id comes after the version field, and each message carries a single tag with its
// value. The value is passed on as text, so its formatting is up to whoever fills the row.
Fields account_summary(std::int32_t req_id, const SummaryRow& row) {
  return Out()
      .message_id(ToClient::AccountSummary)
      .integer(1)
      .integer(req_id)
      .text(row.account)
      .text(row.tag)
      .text(row.value)
      .text(row.currency)
      .fields;
}

Fields account_summary_end(std::int32_t req_id) {
  return Out().message_id(ToClient::AccountSummaryEnd).integer(1).integer(req_id).fields;
}

// There is no version field. A figure without a value becomes the unset marker, so a reader can
// tell it from a real profit of 0.
Fields pnl(std::int32_t req_id, std::optional<double> daily, std::optional<double> unrealized,
           std::optional<double> realized) {
  return Out()
      .message_id(ToClient::Pnl)
      .integer(req_id)
      .optional_number(daily)
      .optional_number(unrealized)
      .optional_number(realized)
      .fields;
}

// The sample count precedes the samples, and each sample holds its own count of derivative types.
// A sample with two types takes 5 + 1 + 2 + 2 = 10 fields. An empty list leaves just the id,
// request id and a 0.
Fields symbol_samples(std::int32_t req_id, const std::vector<SymbolSample>& samples) {
  Out o;
  o.message_id(ToClient::SymbolSamples).integer(req_id).integer(static_cast<std::int64_t>(samples.size()));
  for (const auto& sample : samples) {
    const Contract& c = sample.contract;
    o.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.primary_exchange).text(c.currency);
    o.integer(static_cast<std::int64_t>(sample.derivative_sec_types.size()));
    for (const auto& type : sample.derivative_sec_types) o.text(type);
    o.text(c.description).text(c.issuer_id);
  }
  return o.fields;
}

// The contract's fields are interleaved with those of the details, so they can't be written as one
// block as in position or open_order.
Fields contract_data(std::int32_t req_id, const ContractDetails& d) {
  const Contract& c = d.contract;
  Out o;
  o.message_id(ToClient::ContractData).integer(req_id);
  o.text(c.symbol)
      .text(c.sec_type)
      .text(c.last_trade_date_or_contract_month)
      .number(c.strike)
      .text(c.right)
      .text(c.exchange);
  o.text(c.currency)
      .text(c.local_symbol)
      .text(d.market_name)
      .text(c.trading_class)
      .integer(c.con_id)
      .number(d.min_tick);
  o.text(c.multiplier).text(d.order_types).text(d.valid_exchanges).integer(d.price_magnifier).integer(d.under_con_id);
  o.text(d.long_name)
      .text(c.primary_exchange)
      .text(d.contract_month)
      .text(d.industry)
      .text(d.category)
      .text(d.subcategory);
  o.text(d.time_zone_id).text(d.trading_hours).text(d.liquid_hours).text(d.ev_rule).number(d.ev_multiplier);
  // The count is of pairs, not fields: two identifiers write a 2 and then four texts. The fixed
  // fields after the list are found only if this count is right.
  o.integer(static_cast<std::int64_t>(d.sec_id_list.size()));
  for (const auto& [tag, value] : d.sec_id_list) o.text(tag).text(value);
  o.integer(d.agg_group)
      .text(d.under_symbol)
      .text(d.under_sec_type)
      .text(d.market_rule_ids)
      .text(d.real_expiration_date);
  o.text(d.stock_type);
  // The size fields are left empty when they have no value, instead of taking the unset marker
  // that optional_number would write.
  auto decimal = [&](std::optional<double> v) { v ? o.number(*v) : o.text(""); };
  decimal(d.min_size);
  decimal(d.size_increment);
  decimal(d.suggested_size_increment);
  return o.fields;
}

Fields contract_data_end(std::int32_t req_id) {
  return Out().message_id(ToClient::ContractDataEnd).integer(1).integer(req_id).fields;
}

// The closing empty field keeps the message at six fields, so a reader that expects one after the
// message text does not run out.
Fields error(std::int32_t id, std::int32_t code, const std::string& message) {
  return Out().message_id(ToClient::Error).integer(2).integer(id).integer(code).text(message).text("").fields;
}

Fields tick_generic(std::int32_t ticker_id, std::int32_t tick_type, double value) {
  return Out().message_id(ToClient::TickGeneric).integer(6).integer(ticker_id).integer(tick_type).number(value).fields;
}

Fields tick_size(std::int32_t ticker_id, std::int32_t tick_type, double size) {
  return Out().message_id(ToClient::TickSize).integer(6).integer(ticker_id).integer(tick_type).number(size).fields;
}

// The price and its size travel in one message, under the tick type of the price. tick_size is the
// separate message for a size alone.
Fields tick_price(std::int32_t ticker_id, std::int32_t tick_type, double price, double size) {
  return Out()
      .message_id(ToClient::TickPrice)
      .integer(6)
      .integer(ticker_id)
      .integer(tick_type)
      .number(price)
      .number(size)
      .integer(0)
      .fields;
}

Fields tick_string(std::int32_t ticker_id, std::int32_t tick_type, const std::string& value) {
  return Out().message_id(ToClient::TickString).integer(6).integer(ticker_id).integer(tick_type).text(value).fields;
}

// A completed order: the order as openOrder writes it, without what only a live order
// has, and the fill and completion after it.
Fields completed_order(const CompletedOrderRow& row, const std::string& time) {
  const Contract& c = row.contract;
  Out o;
  // Neither a message version nor an order id is written; the contract follows the id directly.
  // The order is identified further down by its permanent id.
  o.message_id(ToClient::CompletedOrder);
  o.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date_or_contract_month);
  o.number(c.strike).text(c.right);
  o.text(c.multiplier).text(c.exchange).text(c.currency).text(c.local_symbol).text(c.trading_class);
  o.text(row.action).number(row.total_quantity).text(row.order_type);
  // Here a missing limit price takes the unset marker, not the empty field of open_order.
  if (row.lmt_price) {
    o.number(*row.lmt_price);
  } else {
    o.unset_number();
  }
  o.unset_number();                                     // auxPrice
  o.text(row.tif).text("").text(row.account);           // tif, ocaGroup, account
  o.text("").integer(0).text("");                       // openClose, origin, orderRef
  // Taken from the row, not computed from an order id as in open_order, and written without a
  // client id before it.
  o.integer(row.perm_id);                               // permId
  o.flag(false).flag(false).number(0).text("");         // outsideRth, hidden, discretionaryAmt, goodAfterTime
  o.text("").text("").text("").text("");                // faGroup, faMethod, faPercentage, faProfile
  o.text("").text("").text("");                         // modelCode, goodTillDate, rule80A
  o.unset_number().text("");                            // percentOffset, settlingFirm
  o.integer(0).text("").integer(-1);                    // shortSaleSlot, designatedLocation, exemptCode
  o.unset_number().unset_number().unset_number();       // startingPrice, stockRefPrice, delta
  o.unset_number().unset_number();                      // stockRangeLower, stockRangeUpper
  // One flag fewer than in open_order, which has blockOrder between these. Copying that line here
  // would shift every later field.
  o.integer(0).flag(false).flag(false);                 // displaySize, sweepToFill, allOrNone
  o.unset_integer().integer(0).integer(0);              // minQty, ocaType, triggerMethod
  o.unset_number().integer(0).text("").unset_number();  // volatility, volatilityType, deltaNeutral type, aux
  o.integer(0).integer(0);                              // continuousUpdate, referencePriceType
  o.unset_number().unset_number();                      // trailStopPrice, trailingPercent
  o.text("").integer(0).integer(0).integer(0);          // comboLegsDescrip, legs, order legs, smart params
  o.unset_integer().unset_integer().unset_number();     // scale init/subs sizes, scalePriceIncrement
  o.text("").text("").text("").flag(false);             // hedgeType, clearingAccount, clearingIntent, notHeld
  o.flag(false).text("").flag(false);                   // deltaNeutralContract, algoStrategy, solicited
  // Only the status is written; the margin, commission and warning fields that follow it in
  // open_order have no place in this layout.
  o.text(row.status);                                   // the order state's status
  o.flag(false).flag(false);                            // randomizeSize, randomizePrice
  o.integer(0);                                         // conditions
  o.unset_number().unset_number().unset_number();       // trailStopPrice, lmtPriceOffset, cashQty
  o.flag(false).flag(false);                            // dontUseAutoPriceForHedge, isOmsContainer
  o.text("");                                           // autoCancelDate
  // A row without a filled quantity sends the unset marker, which differs from a filled quantity
  // of 0.
  if (row.filled_quantity) {
    o.number(*row.filled_quantity);
  } else {
    o.unset_number();
  }
  o.integer(0).flag(false).text("");               // refFuturesConId, autoCancelParent, shareholder
  o.flag(false).flag(false).integer(0);            // imbalanceOnly, routeMarketableToBbo, parentPermId
  // The time comes from the parameter and the status from the row, so the caller must have settled
  // the final text of the time before calling.
  o.text(time).text(row.completed_status);         // completedTime, completedStatus
  o.unset_integer().unset_integer();               // minTradeQty, minCompeteSize
  o.unset_number().unset_number().unset_number();  // competeAgainstBestOffset, midOffsetAtWhole, atHalf
  return o.fields;
}

// The id stands alone, with no version field, unlike the other end messages here.
Fields completed_orders_end() { return Out().message_id(ToClient::CompletedOrdersEnd).fields; }

// Writes the contract first and the execution after it. The request id leads so that the client
// can tie the row to its request, and exec_details_end closes the series with the same id.
Fields exec_details(std::int32_t req_id, const ExecutionRow& row, const std::string& time) {
  const Contract& c = row.contract;
  Out o;
  o.message_id(ToClient::ExecutionData).integer(req_id).integer(row.order_id);
  o.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date_or_contract_month);
  o.number(c.strike).text(c.right);
  o.text(c.multiplier).text(c.exchange).text(c.currency).text(c.local_symbol).text(c.trading_class);
  // The contract's exchange appears a second time because the execution has an exchange field of
  // its own, and the row supplies no other value for it here.
  o.text(row.exec_id).text(time).text(row.account).text(c.exchange);
  o.text(row.side).number(row.shares).number(row.price);
  o.integer(row.perm_id).integer(row.client_id).integer(0);  // permId, clientId, liquidation
  o.number(row.cum_qty).number(row.avg_price);
  o.text("").text("").text("").text("");  // orderRef, evRule, evMultiplier, modelCode
  o.integer(0);                           // lastLiquidity
  return o.fields;
}

Fields exec_details_end(std::int32_t req_id) {
  return Out().message_id(ToClient::ExecutionDataEnd).integer(1).integer(req_id).fields;
}

Result<PlacedOrder> read_place_order(const Fields& f) {
  // A plain contract and order without conditions always take this many fields; the
  // members read here come first, in this order.
  constexpr std::size_t kFields = 115;
  // Checking the exact count first means the reads below can't run past the end, and a request
  // with additional fields, such as combo legs, is refused instead of being read at the wrong
  // positions.
  if (f.size() != kFields) {
    return std::unexpected(fmt::format("placeOrder has {} fields, expected {}", f.size(), kFields));
  }
  // Reading starts at index 1, since index 0 holds the message id. The 27 reads below cover
  // indexes 1 to 27; the other 87 fields count towards the total but their contents are not
  // examined.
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
  // An empty field and the largest double both come back as no value, so either way of writing an
  // unset price is accepted.
  o.lmt_price = r.optional_number("lmtPrice");
  o.aux_price = r.optional_number("auxPrice");
  o.tif = r.text("tif");
  // The result is dropped, but the call must stay: it moves the reader on to the account. The same
  // goes for openClose, origin and orderRef below, and origin must also parse as an integer.
  r.text("ocaGroup");
  o.account = r.text("account");
  r.text("openClose");
  r.int32("origin");
  r.text("orderRef");
  o.transmit = r.flag("transmit");
  // One check at the end is enough, because the reader keeps its first error and returns defaults
  // from then on. A partly filled order is never returned.
  if (r.error()) return std::unexpected(*r.error());
  return o;
}

}  // namespace orvane::sandbox::tws
