#pragma once
// Template part of expand(); included from push_message.hpp.

#include "diag.hpp"
#include "numbers.hpp"

namespace orvane::dxtrade {

template <class Sink>
void expand(PushMessage&& message, Sink&& sink) {
  std::visit(
      [&](auto&& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, push::Accounts>) {
          event::Accounts e;
          e.accounts.reserve(m.accounts.size());
          for (const DxTradeAccount& a : m.accounts) e.accounts.push_back(a.to_account());
          if (m.current) e.current = m.current->to_account();
          sink(StateEvent(std::move(e)));
        } else if constexpr (std::is_same_v<M, push::AccountSwitched>) {
          sink(StateEvent(event::AccountSwitched{std::move(m.accountId)}));
        } else if constexpr (std::is_same_v<M, push::AccountMetrics>) {
          sink(StateEvent(event::AccountMetrics{std::move(m.metrics), std::move(m.accountId)}));
        } else if constexpr (std::is_same_v<M, push::Orders>) {
          sink(StateEvent(event::Orders{std::move(m.accountId), std::move(m.orders)}));
        } else if constexpr (std::is_same_v<M, push::Positions>) {
          sink(StateEvent(event::Positions{std::move(m.accountId), std::move(m.positions)}));
        } else if constexpr (std::is_same_v<M, push::Instruments>) {
          sink(StateEvent(event::Instruments{std::move(m.instruments)}));
        } else if constexpr (std::is_same_v<M, push::Quotes> || std::is_same_v<M, push::Trades>) {
          for (PriceUpdate& u : m.updates) sink(StateEvent(event::PriceUpdate{std::move(u)}));
        } else if constexpr (std::is_same_v<M, push::Summaries>) {
          // Summaries carry no event.
        } else if constexpr (std::is_same_v<M, push::ShortLocateDestinations>) {
          sink(StateEvent(event::ShortLocateDestinations{std::move(m.destinations)}));
        } else if constexpr (std::is_same_v<M, push::ShortLocateUpdate>) {
          sink(StateEvent(event::ShortLocateUpdate{std::move(m.request)}));
        } else if constexpr (std::is_same_v<M, push::ShortLocateOrders>) {
          for (ShortLocateRequest& r : m.requests) sink(StateEvent(event::ShortLocateUpdate{std::move(r)}));
        } else if constexpr (std::is_same_v<M, push::DefaultRoutes>) {
          sink(StateEvent(event::DefaultRoutes{std::move(m.routes)}));
        } else if constexpr (std::is_same_v<M, push::UserSettings>) {
          sink(StateEvent(event::UserSettings{std::move(m.settings)}));
        } else if constexpr (std::is_same_v<M, push::Ladder>) {
          for (LadderBookWire& book : m.books) {
            if (book.orderBookSymbol.modelFilter != "ORDER") continue;
            DepthUpdate update;
            update.symbol = std::move(book.orderBookSymbol.symbol);
            auto convert = [](std::vector<LadderLevelWire>& levels) {
              std::vector<DepthLevel> out;
              out.reserve(levels.size());
              for (LadderLevelWire& level : levels) {
                DepthLevel d{level.price, level.size, {}};
                d.exchanges.reserve(level.marketMakerTOs.size());
                for (LadderExchangeWire& x : level.marketMakerTOs) {
                  d.exchanges.push_back({std::move(x.exchangeCode), x.size});
                }
                out.push_back(std::move(d));
              }
              return out;
            };
            update.bids = convert(book.bids);
            update.asks = convert(book.asks);
            sink(StateEvent(event::Depth{std::move(update)}));
          }
        } else if constexpr (std::is_same_v<M, push::TimeAndSales>) {
          for (TimeAndSaleSymbolWire& record : m.records) {
            for (TimeAndSaleEntryWire& entry : record.list) {
              sink(StateEvent(event::TimeAndSale{TimeAndSaleTrade{
                  record.symbol, entry.exchangeCode.value_or(std::string()), entry.time, entry.price, entry.size}}));
            }
          }
        } else if constexpr (std::is_same_v<M, push::OrderRejections>) {
          for (OrderRejection& r : m.rejections) sink(StateEvent(event::OrderRejection{std::move(r)}));
        } else if constexpr (std::is_same_v<M, push::Unhandled>) {
          diag_debug("[ws] Unhandled message type={} body={}\n", m.type, truncate_chars(m.body.compact(), 200));
        }
      },
      std::move(message));
}

}  // namespace orvane::dxtrade
