// Market-data messages: quotes, trades, daily summaries, ladder books, time and sales.

#include "diag.hpp"
#include "dxtrade/push_readers.hpp"

namespace orvane::dxtrade::detail {
namespace {

struct QuoteWire {
  OptionalString symbol;
  OptionalDouble bid;
  OptionalDouble ask;
  OptionalDouble markPrice;
  OptionalInt64 date;
  // Sizes, where the platform sends them; anything but a number counts as absent.
  OptionalDouble bidSize;
  OptionalDouble askSize;
};

struct TradeWire {
  OptionalString symbol;
  OptionalDouble last;
  OptionalInt64 volume;
  OptionalInt64 quantity;
  OptionalInt64 time;
  OptionalInt64 lastDirection;
};

struct SummaryWire {
  OptionalString symbol;
  OptionalDouble dayHigh;
  OptionalDouble dayLow;
  OptionalDouble dayOpen;
  OptionalDouble dayClosePrice;
  OptionalDouble prevDayClose;
  OptionalInt64 openInterest;
  OptionalInt64 quantity;
};

}  // namespace
}  // namespace orvane::dxtrade::detail

namespace orvane::json {

template <>
struct RecordFields<dxtrade::detail::QuoteWire> {
  using W = dxtrade::detail::QuoteWire;
  static constexpr auto fields = std::make_tuple(
      strict("symbol", &W::symbol), strict("bid", &W::bid), strict("ask", &W::ask), strict("markPrice", &W::markPrice),
      strict("date", &W::date), lenient_number("bidSize", &W::bidSize), lenient_number("askSize", &W::askSize));
};

template <>
struct RecordFields<dxtrade::detail::TradeWire> {
  using W = dxtrade::detail::TradeWire;
  static constexpr auto fields = std::make_tuple(strict("symbol", &W::symbol), strict("last", &W::last),
                                                 strict("volume", &W::volume), strict("quantity", &W::quantity),
                                                 strict("time", &W::time), strict("lastDirection", &W::lastDirection));
};

template <>
struct RecordFields<dxtrade::detail::SummaryWire> {
  using W = dxtrade::detail::SummaryWire;
  static constexpr auto fields =
      std::make_tuple(strict("symbol", &W::symbol), strict("dayHigh", &W::dayHigh), strict("dayLow", &W::dayLow),
                      strict("dayOpen", &W::dayOpen), strict("dayClosePrice", &W::dayClosePrice),
                      strict("prevDayClose", &W::prevDayClose), strict("openInterest", &W::openInterest),
                      strict("quantity", &W::quantity));
};

template <>
struct RecordFields<dxtrade::LadderExchangeWire> {
  using W = dxtrade::LadderExchangeWire;
  static constexpr auto fields = std::make_tuple(required("exchangeCode", &W::exchangeCode), strict("size", &W::size));
};

template <>
struct RecordFields<dxtrade::LadderLevelWire> {
  using W = dxtrade::LadderLevelWire;
  static constexpr auto fields = std::make_tuple(required("price", &W::price), required("size", &W::size),
                                                 strict("marketMakerTOs", &W::marketMakerTOs));
};

template <>
struct RecordFields<dxtrade::LadderSymbolWire> {
  using W = dxtrade::LadderSymbolWire;
  static constexpr auto fields =
      std::make_tuple(required("symbol", &W::symbol), required("modelFilter", &W::modelFilter));
};

template <>
struct RecordFields<dxtrade::LadderBookWire> {
  using W = dxtrade::LadderBookWire;
  static constexpr auto fields = std::make_tuple(required("orderBookSymbol", &W::orderBookSymbol),
                                                 strict("bids", &W::bids), strict("asks", &W::asks));
};

template <>
struct RecordFields<dxtrade::TimeAndSaleEntryWire> {
  using W = dxtrade::TimeAndSaleEntryWire;
  static constexpr auto fields =
      std::make_tuple(required("time", &W::time), strict("exchangeCode", &W::exchangeCode),
                      required("price", &W::price), required("size", &W::size), strict("type", &W::type));
};

template <>
struct RecordFields<dxtrade::TimeAndSaleSymbolWire> {
  using W = dxtrade::TimeAndSaleSymbolWire;
  static constexpr auto fields = std::make_tuple(required("symbol", &W::symbol), strict("list", &W::list));
};

}  // namespace orvane::json

namespace orvane::dxtrade::detail {

PushMessage read_quote(const Envelope& envelope, const MessageContext&) {
  auto quotes = json::read<std::vector<QuoteWire>>(envelope.body);
  if (!quotes) {
    diag_debug("[ws] Failed to parse QUOTE body: {}\n", quotes.error().message());
    return unhandled(envelope);
  }
  push::Quotes out;
  out.updates.reserve(quotes->size());
  for (QuoteWire& q : *quotes) {
    if (!q.symbol) continue;
    out.updates.push_back(
        PriceUpdate{q.bid, q.ask, q.markPrice, q.date, std::nullopt, std::move(*q.symbol), q.bidSize, q.askSize});
  }
  return out;
}

PushMessage read_trade(const Envelope& envelope, const MessageContext&) {
  auto trades = json::read<std::vector<TradeWire>>(envelope.body);
  if (!trades) {
    diag_debug("[ws] Failed to parse TRADE body: {}\n", trades.error().message());
    return unhandled(envelope);
  }
  push::Trades out;
  out.updates.reserve(trades->size());
  for (TradeWire& t : *trades) {
    if (!t.symbol) continue;
    out.updates.push_back(PriceUpdate{std::nullopt, std::nullopt, t.last, t.time, t.volume, std::move(*t.symbol)});
  }
  return out;
}

PushMessage read_summary(const Envelope& envelope, const MessageContext&) {
  // Read only so that malformed summaries are reported; summaries carry no event.
  auto summaries = json::read<std::vector<SummaryWire>>(envelope.body);
  if (!summaries) {
    diag_debug("[ws] Failed to parse SUMMARY body: {}\n", summaries.error().message());
    return unhandled(envelope);
  }
  return push::Summaries{};
}

PushMessage read_ladder(const Envelope& envelope, const MessageContext&) {
  auto books = json::read<std::vector<LadderBookWire>>(envelope.body);
  if (!books) {
    diag_debug("[ws] Failed to parse LADDER body: {}\n", books.error().message());
    return unhandled(envelope);
  }
  return push::Ladder{std::move(*books)};
}

PushMessage read_time_and_sale(const Envelope& envelope, const MessageContext&) {
  auto records = json::read<std::vector<TimeAndSaleSymbolWire>>(envelope.body);
  if (!records) {
    diag_debug("[ws] Failed to parse TIME_AND_SALE body: {}\n", records.error().message());
    return unhandled(envelope);
  }
  return push::TimeAndSales{std::move(*records)};
}

}  // namespace orvane::dxtrade::detail
