#include "trading/quote.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "console.hpp"
#include "numbers.hpp"
#include "views/events.hpp"

namespace orvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

std::string cell(const std::optional<double>& value) { return value ? shortest_decimal(*value) : std::string("--"); }

}  // namespace

std::string wait_seconds_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return fmt::format("{} s", wait.count() / 1000);
  return fmt::format("{} ms", wait.count());
}

Result<Quotes> collect_quotes(Broker& broker, EventReceiver& events, const std::vector<std::string>& symbols,
                              std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  Quotes out;
  out.refused.resize(symbols.size());
  out.increments.resize(symbols.size());
  std::vector<std::optional<PriceUpdate>>& found = out.quotes;
  found.resize(symbols.size());
  // Done: quoted, or refused.
  std::vector<bool> quoted(symbols.size(), false);
  auto take = [&](const StateEvent& event) {
    const auto* update = std::get_if<event::PriceUpdate>(&event);
    if (!update) return;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (quoted[i] || !equals_ignoring_ascii_case(update->update.symbol, symbols[i])) continue;
      if (!found[i]) {
        found[i] = PriceUpdate{};
        found[i]->symbol = symbols[i];
      }
      found[i]->merge(update->update);
      quoted[i] = update->update.bid || update->update.ask;
    }
  };
  auto all_quoted = [&] { return std::all_of(quoted.begin(), quoted.end(), [](bool q) { return q; }); };
  {
    console::WaitIndicator waiting("Waiting for quotes", deadline);
    auto requested = broker.request_quotes(symbols, deadline);
    if (!requested) return fail(requested.error());
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      for (const auto& [symbol, reason] : requested->refused) {
        if (equals_ignoring_ascii_case(symbol, symbols[i]) && !found[i]) {
          out.refused[i] = reason;
          quoted[i] = true;
        }
      }
      for (const auto& [symbol, increment] : requested->price_increments) {
        if (equals_ignoring_ascii_case(symbol, symbols[i])) out.increments[i] = increment;
      }
    }
    while (!all_quoted() && Clock::now() < deadline) {
      auto received = events.recv_until(deadline);
      if (received.status != RecvStatus::Ok) break;
      take(*received.value);
    }
    // What arrived just as the wait ended still counts.
    if (!all_quoted()) drain_events(events, take);
  }
  for (auto& quote : found) {
    if (quote && !quote->bid && !quote->ask && !quote->last) quote.reset();
  }
  return out;
}

std::string render_quotes(const std::vector<PriceUpdate>& quotes,
                          const std::vector<std::optional<double>>& increments) {
  constexpr const char* kLine = "{:<10} {:>12} {:>10} {:>12} {:>10} {:>12}  {}\n";
  std::string out = fmt::format(kLine, "Symbol", "Bid", "Bid Size", "Ask", "Ask Size", "Last", "Time");
  out.append(92, '-');
  out += '\n';
  auto it = std::back_inserter(out);
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    const PriceUpdate& q = quotes[i];
    // -1: no increment named, the shortest form.
    const int decimals = i < increments.size() && increments[i] ? increment_decimals(*increments[i]) : -1;
    auto price = [&](const std::optional<double>& value) {
      if (!value || decimals < 0) return cell(value);
      return fmt::format("{:.{}f}", *value, decimals);
    };
    fmt::format_to(it, kLine, q.symbol, price(q.bid), cell(q.bidSize), price(q.ask), cell(q.askSize), price(q.last),
                   q.time ? utc_time_text(*q.time) : std::string("--"));
  }
  return out;
}

int run_quote(const command::Quote& args, BrokerConnection& connection, HandlerContext& ctx) {
  Output& output = ctx.output;
  std::vector<std::string> symbols;
  for (const std::string& s : args.symbols) {
    std::string symbol = to_upper_unicode(s);
    if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end()) symbols.push_back(std::move(symbol));
  }
  auto stream = connection.start_events();
  if (!stream) {
    output.err(fmt::format("Failed to start the event stream: {}\n", stream.error().display()));
    return 1;
  }
  drain_events(stream->receiver, [](const StateEvent&) {});
  auto quotes = collect_quotes(*connection.broker, stream->receiver, symbols, ctx.timings.quote_wait);
  if (!quotes) {
    output.err(fmt::format("Quote request failed: {}\n", quotes.error().display()));
    return 1;
  }
  std::vector<PriceUpdate> shown;
  std::vector<std::optional<double>> increments;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (quotes->quotes[i]) {
      shown.push_back(*quotes->quotes[i]);
      increments.push_back(quotes->increments[i]);
    } else if (quotes->refused[i]) {
      output.err(fmt::format("No quote for '{}': {}\n", symbols[i], *quotes->refused[i]));
    } else {
      output.err(fmt::format("No quote for '{}' within {}\n", symbols[i], wait_seconds_text(ctx.timings.quote_wait)));
    }
  }
  const OutputFormat format = parse_output_format(args.output).value_or(OutputFormat::Table);
  if (format != OutputFormat::Table) {
    output.out(format_quotes(shown, format));
  } else if (!shown.empty()) {
    output.out(render_quotes(shown, increments));
  }
  return shown.empty() ? 1 : 0;
}

}  // namespace orvane::cli
