// Request encoders, version 176 field layouts.

#include "tws/requests.hpp"

#include <fmt/format.h>

namespace orvane::tws {

namespace {

// A request with no arguments beyond its version.
Result<std::string> simple(int msg_id, int version) { return MessageWriter().integer(msg_id).integer(version).frame(); }

}  // namespace

// Returns a plain string, not a Result, because no caller text goes in and nothing can be refused.
// The four opening bytes go out without a length prefix; only the version range after them is
// framed. "v176..176" is 9 characters, so the prefix is 00 00 00 09 and the whole handshake is 4 +
// 4 + 9 = 17 bytes.
std::string encode_handshake() {
  // The explicit length is required: built from the pointer alone, the string would stop at the
  // NUL and lose the fourth byte.
  std::string out("API\0", 4);  // the three letters and their terminating NUL
  // Uses the free frame(), not MessageWriter, so no NUL follows the version text. Both ends of the
  // range are the same constant because the layouts below are fixed to that one version.
  out += frame(fmt::format("v{}..{}", kProtocolVersion, kProtocolVersion));
  return out;
}

// The literal 2 is the version of this message, separate from the protocol version of the
// handshake. Empty capabilities still take up a field: client id 5 gives "71", "2", "5" and "", a
// body of 3 + 2 + 2 + 1 = 8 bytes.
Result<std::string> encode_start_api(std::int32_t client_id, std::string_view optional_capabilities) {
  return MessageWriter().integer(out::kStartApi).integer(2).integer(client_id).text(optional_capabilities).frame();
}

Result<std::string> encode_req_ids(std::int32_t num_ids) {
  return MessageWriter().integer(out::kReqIds).integer(1).integer(num_ids).frame();
}

// This and the next three requests have two-field bodies. Here "17" and "1" with their NULs make 5
// bytes, 9 once framed.
Result<std::string> encode_req_managed_accts() { return simple(out::kReqManagedAccts, 1); }
Result<std::string> encode_req_positions() { return simple(out::kReqPositions, 1); }
Result<std::string> encode_cancel_positions() { return simple(out::kCancelPositions, 1); }
Result<std::string> encode_req_all_open_orders() { return simple(out::kReqAllOpenOrders, 1); }

// Tags travel as one field however many the caller lists, since only a NUL separates fields and
// commas pass through untouched.
Result<std::string> encode_req_account_summary(std::int32_t req_id, std::string_view group, std::string_view tags) {
  return MessageWriter().integer(out::kReqAccountSummary).integer(1).integer(req_id).text(group).text(tags).frame();
}

// The id must be the one given to encode_req_account_summary; it is the only link between the two
// messages.
Result<std::string> encode_cancel_account_summary(std::int32_t req_id) {
  return MessageWriter().integer(out::kCancelAccountSummary).integer(1).integer(req_id).frame();
}

// Unlike the account summary, this message has no version field: the request id directly follows
// the message id. Inserting one would shift every later field.
Result<std::string> encode_req_pnl(std::int32_t req_id, std::string_view account, std::string_view model_code) {
  return MessageWriter().integer(out::kReqPnl).integer(req_id).text(account).text(model_code).frame();
}

Result<std::string> encode_cancel_pnl(std::int32_t req_id) {
  return MessageWriter().integer(out::kCancelPnl).integer(req_id).frame();
}

// The server reads these fields purely by position, so every write must stay, in this order, even
// when its value is empty. There is no message version field. An error from frame() counts fields
// from 1 starting at the message id, so a NUL in the symbol is reported as field 4.
Result<std::string> encode_place_order(std::int32_t order_id, const Contract& c, const OrderRequest& o) {
  MessageWriter w;
  w.integer(out::kPlaceOrder).integer(order_id);
  // contract
  w.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date_or_contract_month).number(c.strike);
  w.text(c.right).text(c.multiplier).text(c.exchange).text(c.primary_exchange).text(c.currency);
  // The security id follows the trading class directly. encode_req_contract_details puts the
  // include-expired flag between them, so the two contract blocks are not interchangeable.
  w.text(c.local_symbol).text(c.trading_class).text(c.sec_id_type).text(c.sec_id);
  // main order fields
  w.text(o.action).number(o.total_quantity).text(o.order_type).number(o.lmt_price).number(o.aux_price);
  // extended order fields
  w.text(o.tif);
  // An empty text still writes its terminating NUL and so holds the place of a field this client
  // does not set.
  w.text("");  // ocaGroup
  w.text(o.account);
  w.text("");    // openClose
  w.integer(0);  // origin: customer
  w.text(o.order_ref);
  w.flag(o.transmit);
  // The default of 0 means the order has no parent. A child order carries the order id its parent
  // was placed with.
  w.integer(o.parent_id);
  w.flag(false);  // blockOrder
  w.flag(false);  // sweepToFill
  w.integer(0);   // displaySize
  w.integer(0);   // triggerMethod
  w.flag(o.outside_rth);
  w.flag(false);  // hidden
  // (combo legs follow here for BAG contracts only)
  w.text("");                             // deprecated sharesAllocation
  // Written as an explicit zero, "0", whereas the unset numbers further down are empty fields.
  w.number(0.0);                          // discretionaryAmt
  w.text("");                             // goodAfterTime
  w.text("");                             // goodTillDate
  w.text("").text("").text("").text("");  // faGroup, faMethod, faPercentage, faProfile
  w.text("");                             // modelCode
  // Three fields of mixed type; the -1 is the protocol's default for an exempt code that is not
  // set.
  w.integer(0).text("").integer(-1);      // shortSaleSlot, designatedLocation, exemptCode
  w.integer(0);                           // ocaType
  w.text("").text("");                    // rule80A, settlingFirm
  w.flag(false);                          // allOrNone
  // Empty means unset here. Writing 0 instead would send an actual quantity and offset.
  w.text("").text("");                    // minQty, percentOffset (unset)
  w.flag(false).flag(false);              // eTradeOnly, firmQuoteOnly
  w.text("");                             // nbboPriceCap
  w.integer(0);                           // auctionStrategy
  w.text("").text("").text("");           // startingPrice, stockRefPrice, delta
  w.text("").text("");                    // stockRangeLower, stockRangeUpper
  w.flag(false);                          // overridePercentageConstraints
  w.text("").text("");                    // volatility, volatilityType
  // The empty order type also tells the server that no further delta-neutral fields follow the aux
  // price. A non-empty type would require them to be written here.
  w.text("").text("");                    // deltaNeutralOrderType (none), deltaNeutralAuxPrice
  w.integer(0).text("");                  // continuousUpdate, referencePriceType
  w.text("").text("");                    // trailStopPrice, trailingPercent
  // With the price increment unset, the additional scale fields are left out and the scale table
  // comes next.
  w.text("").text("").text("");           // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
  w.text("");                             // scaleTable
  w.text("").text("");                    // activeStartTime, activeStopTime
  // A hedge type would have to be followed by its hedge parameter; the empty one has none.
  w.text("");                             // hedgeType (none)
  w.flag(false);                          // optOutSmartRouting
  w.text("").text("");                    // clearingAccount, clearingIntent
  w.flag(false);                          // notHeld
  // Sending true would oblige the encoder to write the contract's id, delta and price right after
  // the flag.
  w.flag(false);                          // no delta-neutral contract
  // An algo strategy name would be followed by a parameter count and the parameters. Being empty,
  // it is followed directly by the algo id.
  w.text("");                             // algoStrategy (none)
  w.text("");                             // algoId
  w.flag(false);                          // whatIf
  w.text("");                             // orderMiscOptions
  w.flag(false);                          // solicited
  w.flag(false).flag(false);              // randomizeSize, randomizePrice
  // This is a count. Any value above 0 would have to be followed by the conditions themselves and
  // their two trailing flags.
  w.integer(0);                           // no conditions
  w.text("");                             // adjustedOrderType
  w.text("").text("");                    // triggerPrice, lmtPriceOffset
  w.text("").text("").text("");           // adjustedStopPrice, adjustedStopLimitPrice, adjustedTrailingAmount
  w.integer(0);                           // adjustableTrailingUnit
  w.text("");                             // extOperator
  w.text("").text("");                    // softDollarTier name, value
  w.text("");                             // cashQty
  w.text("").text("").text("").text("");  // mifid2 decision maker/algo, execution trader/algo
  w.flag(false);                          // dontUseAutoPriceForHedge
  w.flag(false);                          // isOmsContainer
  w.flag(false);                          // discretionaryUpToLimitPrice
  w.text("");                             // usePriceMgmtAlgo (unset)
  w.text("");                             // duration
  w.text("");                             // postToAts
  w.flag(false);                          // autoCancelParent
  w.text("");                             // advancedErrorOverride
  w.text("");                             // manualOrderTime
  // (peg-best / peg-mid offsets follow for those order types and the IBKRATS venue only)
  return w.frame();
}

// The manual time is the fourth field even when empty. Cancelling order 7 gives "4", "1", "7" and
// "", a 7-byte body.
Result<std::string> encode_cancel_order(std::int32_t order_id, std::string_view manual_cancel_time) {
  return MessageWriter().integer(out::kCancelOrder).integer(1).integer(order_id).text(manual_cancel_time).frame();
}

Result<std::string> encode_req_matching_symbols(std::int32_t req_id, std::string_view pattern) {
  return MessageWriter().integer(out::kReqMatchingSymbols).integer(req_id).text(pattern).frame();
}

// Writes 19 fields: 3 of header, 15 of contract and the issuer id at the end. The 8 is the message
// version that goes with this layout.
Result<std::string> encode_req_contract_details(std::int32_t req_id, const Contract& c) {
  MessageWriter w;
  w.integer(out::kReqContractData).integer(8).integer(req_id);
  w.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date_or_contract_month).number(c.strike);
  w.text(c.right).text(c.multiplier).text(c.exchange).text(c.primary_exchange).text(c.currency);
  w.text(c.local_symbol).text(c.trading_class).flag(c.include_expired).text(c.sec_id_type).text(c.sec_id);
  w.text(c.issuer_id);
  return w.frame();
}

// Writes 20 fields. The contract part ends at the trading class, so the security id, issuer id and
// include-expired flag of the contract have no effect on this request.
Result<std::string> encode_req_mkt_data(std::int32_t ticker_id, const Contract& c, std::string_view generic_ticks,
                                        bool snapshot) {
  MessageWriter w;
  w.integer(out::kReqMktData).integer(11).integer(ticker_id);
  w.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date_or_contract_month).number(c.strike);
  w.text(c.right).text(c.multiplier).text(c.exchange).text(c.primary_exchange).text(c.currency);
  w.text(c.local_symbol).text(c.trading_class);
  // (combo legs follow here for BAG contracts only)
  w.flag(false);  // no delta-neutral contract
  // The comma-separated tick list is a single field; an empty list is sent as an empty field.
  w.text(generic_ticks).flag(snapshot);
  w.flag(false);  // regulatorySnapshot
  w.text("");     // mktDataOptions
  return w.frame();
}

// Takes the ticker id used in encode_req_mkt_data. The version here is 2, not the 11 of the
// request it ends.
Result<std::string> encode_cancel_mkt_data(std::int32_t ticker_id) {
  return MessageWriter().integer(out::kCancelMktData).integer(2).integer(ticker_id).frame();
}

// The message carries no ticker id, so it is not tied to one subscription. The type is sent as
// given, without a range check.
Result<std::string> encode_req_market_data_type(std::int32_t type) {
  return MessageWriter().integer(out::kReqMarketDataType).integer(1).integer(type).frame();
}

// No version field: true gives just "99" and "1".
Result<std::string> encode_req_completed_orders(bool api_only) {
  return MessageWriter().integer(out::kReqCompletedOrders).flag(api_only).frame();
}

// Unset filters are sent as empty fields, not left out, so the message has 10 fields whatever is
// filtered. A default filter with request id 5 gives "7", "3", "5", "0" and six empty fields, 14
// bytes in all.
Result<std::string> encode_req_executions(std::int32_t req_id, const ExecutionFilter& f) {
  MessageWriter w;
  w.integer(out::kReqExecutions).integer(3).integer(req_id);
  w.integer(f.client_id).text(f.account).text(f.time).text(f.symbol).text(f.sec_type).text(f.exchange).text(f.side);
  return w.frame();
}

}  // namespace orvane::tws
