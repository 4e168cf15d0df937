#include "ibkr/quotes.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "diag.hpp"
#include "ibkr/client.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/streams.hpp"
#include "numbers.hpp"

namespace orvane::ibkr {

void take_quote_tick(PriceUpdate& quote, const tws::Message& message) {
  if (const auto* tick = std::get_if<tws::TickPrice>(&message)) {
    if (tick->price <= 0) return;
    switch (tick->tick_type) {
      case tws::kTickBid:
      case tws::kTickDelayedBid:
        quote.bid = tick->price;
        if (tick->size && *tick->size > 0) quote.bidSize = tick->size;
        break;
      case tws::kTickAsk:
      case tws::kTickDelayedAsk:
        quote.ask = tick->price;
        if (tick->size && *tick->size > 0) quote.askSize = tick->size;
        break;
      case tws::kTickLast:
      case tws::kTickDelayedLast:
        quote.last = tick->price;
        break;
      default:
        break;
    }
  } else if (const auto* size = std::get_if<tws::TickSize>(&message); size && size->size) {
    switch (size->tick_type) {
      case tws::kTickBidSize:
      case tws::kTickDelayedBidSize:
        quote.bidSize = size->size;
        break;
      case tws::kTickAskSize:
      case tws::kTickDelayedAskSize:
        quote.askSize = size->size;
        break;
      case tws::kTickVolume:
      case tws::kTickDelayedVolume:
        if (*size->size >= 0 && *size->size < 9.0e18) quote.volume = static_cast<std::int64_t>(*size->size);
        break;
      default:
        break;
    }
  } else if (const auto* text = std::get_if<tws::TickString>(&message)) {
    if (text->tick_type != tws::kTickLastTimestamp && text->tick_type != tws::kTickDelayedLastTimestamp) return;
    // Seconds since the epoch; anything else is not a time.
    if (auto seconds = parse_int64(text->value); seconds && *seconds > 0 && *seconds < 100'000'000'000) {
      quote.time = *seconds * 1000;
    }
  }
}

bool full_quote(const PriceUpdate& q) { return q.bid && q.ask && q.last && q.bidSize && q.askSize; }

bool any_quote(const PriceUpdate& q) { return q.bid || q.ask || q.last; }

namespace {

// One symbol's market data request while it runs, and its contract details request (for the
// price increment).
struct QuoteRequest {
  PriceUpdate quote;
  tws::Subscription ticks;
  bool open = false;
  std::string failure;                                              // why no quote came, when TWS said so
  std::optional<std::chrono::steady_clock::time_point> full_since;  // when prices and sizes were in
  tws::Subscription details;
  bool details_open = false;
  std::optional<double> price_increment;
};

// Quotes come from market data requests, one per symbol, read side by side by this thread:
// each ends with a full quote and the time of its last trade (which TWS sends after the
// prices and sizes: it is waited for a short while, Timings::quote_time_wait), an error from
// TWS, or the time running out shortly before the caller's deadline (so that what did arrive
// is in the channel before the caller stops waiting). Its quote, full or not, is then sent on
// as one PriceUpdate event.
constexpr auto kSendAhead = std::chrono::milliseconds(250);
constexpr auto kPollPause = std::chrono::milliseconds(20);

}  // namespace

Result<QuoteRequestAnswer> IbkrClient::request_quotes(TextList symbols,
                                                      std::chrono::steady_clock::time_point deadline) {
  auto client = tws_client();
  if (!client) return fail(client.error());
  std::optional<EventSender> events;
  {
    std::lock_guard lock(events_mutex_);
    events = events_;
    if (!events) {
      return fail(CoreError::config(events_ended_ ? "Quotes need the event stream, which has ended"
                                                  : "Quotes need the event stream, which is not started"));
    }
  }
  request_delayed_data(**client);

  std::vector<QuoteRequest> requests(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    requests[i].quote.symbol = symbols[i];
    auto ticks = (*client)->market_data(stock_contract(symbols[i]), "");
    if (!ticks) {
      requests[i].failure = ticks.error().message();
      continue;
    }
    requests[i].ticks = std::move(*ticks);
    requests[i].open = true;
    if (auto details = (*client)->contract_details(stock_contract(symbols[i]))) {
      requests[i].details = std::move(*details);
      requests[i].details_open = true;
    }
  }
  client->reset();

  const auto stop_at = deadline - kSendAhead;
  for (bool waiting = true; waiting;) {
    waiting = false;
    for (QuoteRequest& request : requests) {
      while (request.open) {
        tws::Received r = request.ticks.try_next();
        if (r.kind == tws::Received::Kind::Empty) break;
        if (r.kind == tws::Received::Kind::Message) {
          take_quote_tick(request.quote, *r.message);
        } else if (r.kind == tws::Received::Kind::Failed || r.kind == tws::Received::Kind::Ended) {
          request.failure = r.error;
          request.open = false;
        }
      }
      if (request.open && full_quote(request.quote)) {
        const auto now = std::chrono::steady_clock::now();
        if (!request.full_since) request.full_since = now;
        if (request.quote.time || now >= *request.full_since + timings_.quote_time_wait) request.open = false;
      }
      if (!request.open) request.ticks = tws::Subscription();  // cancels the market data request
      while (request.details_open) {
        tws::Received r = request.details.try_next();
        if (r.kind == tws::Received::Kind::Empty) break;
        if (r.kind == tws::Received::Kind::Message) {
          if (const auto* data = std::get_if<tws::ContractData>(&*r.message); data && !request.price_increment) {
            request.price_increment = convert_contract_details(data->details).priceIncrement;
          }
          if (!std::holds_alternative<tws::ContractDataEnd>(*r.message)) continue;
        }
        request.details_open = false;
      }
      // The details of a symbol whose quote was refused are of no more use.
      if (!request.open && !request.failure.empty()) request.details_open = false;
      if (!request.details_open) request.details = tws::Subscription();
      waiting = waiting || request.open || request.details_open;
    }
    if (waiting && std::chrono::steady_clock::now() >= stop_at) break;
    if (waiting) std::this_thread::sleep_for(kPollPause);
  }

  QuoteRequestAnswer answer;
  for (QuoteRequest& request : requests) {
    request.ticks = tws::Subscription();
    request.details = tws::Subscription();
    if (request.price_increment && *request.price_increment > 0) {
      answer.price_increments.emplace_back(request.quote.symbol, *request.price_increment);
    }
    if (any_quote(request.quote)) {
      events->send(event::PriceUpdate{std::move(request.quote)});
    } else if (!request.failure.empty()) {
      answer.refused.emplace_back(request.quote.symbol, std::move(request.failure));
    }
  }
  return answer;
}

Status IbkrClient::watch_quotes(TextList symbols) {
  auto client = tws_client();
  if (!client) return fail(client.error());
  std::optional<EventSender> events;
  std::vector<std::string> added;
  {
    std::lock_guard lock(events_mutex_);
    events = events_;
    if (!events) {
      return fail(CoreError::config(events_ended_ ? "Quotes need the event stream, which has ended"
                                                  : "Quotes need the event stream, which is not started"));
    }
    for (const std::string& symbol : symbols) {
      if (watched_quotes_.insert(symbol).second) added.push_back(symbol);
    }
  }
  if (added.empty()) return {};
  request_delayed_data(**client);
  // One reader a symbol, each with its request: it sends the quote as it stands after every tick,
  // and ends with the connection (its request's answers end).
  for (const std::string& symbol : added) {
    auto ticks = (*client)->market_data(stock_contract(symbol), "");
    if (!ticks) {
      diag_always("[ibkr] no quotes for '{}': {}\n", symbol, ticks.error().message());
      std::lock_guard lock(events_mutex_);
      watched_quotes_.erase(symbol);
      continue;
    }
    try {
      std::thread([ticks = std::move(*ticks), sender = *events, symbol]() mutable {
        PriceUpdate quote;
        quote.symbol = symbol;
        for (;;) {
          tws::Received r = ticks.next();
          if (r.kind != tws::Received::Kind::Message) break;
          take_quote_tick(quote, *r.message);
          if (any_quote(quote) && !sender.send(event::PriceUpdate{quote})) break;
        }
      }).detach();
    } catch (const std::system_error& e) {
      return fail(CoreError::config(fmt::format("Cannot watch the quotes of {}: {}", symbol, e.what())));
    }
  }
  return {};
}

}  // namespace orvane::ibkr
