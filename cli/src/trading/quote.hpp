#pragma once
// quote: the first quote of each symbol within the quote wait, and the same wait for the
// last price an order preview shows.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "broker.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "views/formats.hpp"

namespace orvane::cli {

// "5 s", or "250 ms" when not whole seconds: a wait as the messages name it.
std::string wait_seconds_text(std::chrono::milliseconds wait);

// What collect_quotes found, per symbol in the order asked: the quote, or nothing when none
// came (a symbol with only a last price at the end of the wait still counts); why none will
// come, when the broker said so; the symbol's price increment, when the broker named one.
struct Quotes {
  std::vector<std::optional<PriceUpdate>> quotes;
  std::vector<std::optional<std::string>> refused;
  std::vector<std::optional<double>> increments;
};

// Asks the broker for quotes of `symbols` and reads the event stream (started, and emptied
// of older events, by the caller) until each has its first quote (a bid or an ask; what came
// before it, a trade's last price, is merged in) or was refused, or `wait` has passed. A failed
// request is the error.
Result<Quotes> collect_quotes(Broker& broker, EventReceiver& events, const std::vector<std::string>& symbols,
                              std::chrono::milliseconds wait);

// The table: symbol, bid, bid size, ask, ask size, last and the quote's time (UTC), "--" for
// what the broker did not send. Prices are written with the decimals of the symbol's price
// increment where `increments` (one per quote) names one, else in their shortest form.
std::string render_quotes(const std::vector<PriceUpdate>& quotes,
                          const std::vector<std::optional<double>>& increments = {});

// 0 when at least one symbol was quoted, else 1; each symbol without a quote is named on
// standard error: "No quote for 'X': {reason}" when the broker refused it (at once), else
// "No quote for 'X' within 5 s".
int run_quote(const command::Quote& args, BrokerConnection& connection, HandlerContext& ctx);

}  // namespace orvane::cli
