#pragma once
// Quotes from TWS: a streaming market data request per symbol whose price, size and
// timestamp ticks (live, or delayed where the account has no live subscription) are
// gathered into one PriceUpdate, after which the request is cancelled.

#include "model.hpp"
#include "tws/messages.hpp"

namespace orvane::ibkr {

// Takes one tick into `quote`: bid, ask and last (with the size TWS sends beside a bid or
// ask price), bid and ask sizes, volume, and the last trade's time. Prices of zero or below
// mean "no price" to TWS and are left out. Other messages and tick types change nothing.
void take_quote_tick(PriceUpdate& quote, const tws::Message& message);

// Bid, ask, last and both sizes are in: the request can be cancelled.
bool full_quote(const PriceUpdate& quote);

// Anything of a quote is in.
bool any_quote(const PriceUpdate& quote);

}  // namespace orvane::ibkr
