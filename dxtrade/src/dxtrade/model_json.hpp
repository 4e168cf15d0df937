#pragma once
// How each domain record is read from the platform's JSON (see json_read.hpp for the rules).

#include <tuple>

#include "dxtrade/account_record.hpp"
#include "dxtrade/json_read.hpp"
#include "model.hpp"

namespace orvane::json {

template <>
struct RecordFields<OrderLeg> {
  static constexpr auto fields = std::make_tuple(
      strict("instrument", &OrderLeg::instrument), strict("positionEffect", &OrderLeg::positionEffect),
      lenient_number("price", &OrderLeg::price), lenient_number("legRatio", &OrderLeg::legRatio),
      lenient_number("quantity", &OrderLeg::quantity), lenient_number("filledQuantity", &OrderLeg::filledQuantity),
      lenient_number("remainingQuantity", &OrderLeg::remainingQuantity),
      lenient_number("averagePrice", &OrderLeg::averagePrice));
};

template <>
struct RecordFields<Order> {
  static constexpr auto fields = std::make_tuple(
      strict("account", &Order::account), lenient_text("orderId", &Order::orderId),
      strict("orderCode", &Order::orderCode), strict("version", &Order::version),
      strict("clientOrderId", &Order::clientOrderId), strict("actionCode", &Order::actionCode),
      strict("legCount", &Order::legCount), strict("type", &Order::type), strict("instrument", &Order::instrument),
      strict("status", &Order::status), strict("finalStatus", &Order::finalStatus), strict("side", &Order::side),
      strict("tif", &Order::tif), strict("legs", &Order::legs), strict("issueTime", &Order::issueTime),
      strict("transactionTime", &Order::transactionTime), lenient_text("orderChainId", &Order::orderChainId),
      lenient_number("quantity", &Order::quantity), lenient_number("limitPrice", &Order::limitPrice),
      lenient_number("averagePrice", &Order::averagePrice), lenient_number("filledQuantity", &Order::filledQuantity),
      lenient_number("remainingQuantity", &Order::remainingQuantity), strict("rejectReason", &Order::rejectReason),
      strict("timeInForce", &Order::timeInForce), raw("instruments", &Order::instruments),
      strict("createdTime", &Order::createdTime), strict("modifiedTime", &Order::modifiedTime),
      strict("lastFillTime", &Order::lastFillTime));
};

template <>
struct RecordFields<PositionKey> {
  static constexpr auto fields = std::make_tuple(lenient_text("instrumentId", &PositionKey::instrumentId),
                                                 strict("positionCode", &PositionKey::positionCode));
};

template <>
struct RecordFields<Position> {
  static constexpr auto fields =
      std::make_tuple(strict("uid", &Position::uid), strict("accountId", &Position::accountId),
                      strict("positionKey", &Position::positionKey), strict("quantity", &Position::quantity),
                      strict("cost", &Position::cost), strict("costBasis", &Position::costBasis),
                      strict("openCost", &Position::openCost), strict("marginRate", &Position::marginRate),
                      strict("time", &Position::time), strict("modifiedTime", &Position::modifiedTime),
                      strict("userLogin", &Position::userLogin), raw("takeProfit", &Position::takeProfit),
                      raw("stopLoss", &Position::stopLoss), strict("symbol", &Position::symbol));
};

template <>
struct RecordFields<Instrument> {
  static constexpr auto fields = std::make_tuple(
      lenient_text("id", &Instrument::id), strict("symbol", &Instrument::symbol),
      strict("description", &Instrument::description), strict("type", &Instrument::type),
      strict("subtype", &Instrument::subtype), strict("currency", &Instrument::currency),
      strict("currencyPrecision", &Instrument::currencyPrecision), strict("precision", &Instrument::precision),
      strict("pipsSize", &Instrument::pipsSize), strict("quantityIncrement", &Instrument::quantityIncrement),
      strict("quantityPrecision", &Instrument::quantityPrecision),
      strict("priceIncrement", &Instrument::priceIncrement), strict("lotSize", &Instrument::lotSize),
      strict("multiplier", &Instrument::multiplier), strict("open", &Instrument::open),
      strict("tradingHours", &Instrument::tradingHours), strict("additionalFields", &Instrument::additionalFields));
};

template <>
struct RecordFields<AccountMetrics> {
  static constexpr auto fields = std::make_tuple(
      strict("availableFunds", &AccountMetrics::availableFunds), strict("openPl", &AccountMetrics::openPl),
      strict("equity", &AccountMetrics::equity), strict("initialMargin", &AccountMetrics::initialMargin),
      strict("maintenanceMargin", &AccountMetrics::maintenanceMargin),
      strict("netLiquidation", &AccountMetrics::netLiquidation),
      strict("cashWithoutLoan", &AccountMetrics::cashWithoutLoan),
      strict("stockBuyingPower", &AccountMetrics::stockBuyingPower),
      strict("settledFunds", &AccountMetrics::settledFunds), strict("dayClosedPl", &AccountMetrics::dayClosedPl),
      strict("dayNetPl", &AccountMetrics::dayNetPl), strict("dayOpenPl", &AccountMetrics::dayOpenPl));
};

template <>
struct RecordFields<DxTradeAccount> {
  static constexpr auto fields = std::make_tuple(
      id_text("id", &DxTradeAccount::id), strict("accountCode", &DxTradeAccount::accountCode),
      strict("paperMoney", &DxTradeAccount::paperMoney), strict("cashType", &DxTradeAccount::cashType),
      strict("tradeAssetTypes", &DxTradeAccount::tradeAssetTypes), strict("currency", &DxTradeAccount::currency));
};

}  // namespace orvane::json
