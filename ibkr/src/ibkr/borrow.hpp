#pragma once
// Borrow availability of a stock: a streaming market data request with generic tick list
// "236", whose ticks "shortable" (46) and "shortable shares" (89) are taken at their first
// values, after which the request is cancelled.

#include <chrono>

#include "model.hpp"
#include "tws/client.hpp"
#include "tws/messages.hpp"

namespace orvane::ibkr {

inline constexpr std::string_view kBorrowGenericTicks = "236";

// Takes the first value of each borrow tick from one message; later values of a tick
// already taken are ignored. True once both ticks are in. Ticks of other types are
// ignored; either tick counts whether it came as tickGeneric or tickSize.
bool take_borrow_tick(BorrowAvailability& borrow, const tws::Message& message);

// Reads `ticks` (the market data subscription) until both ticks are in or `deadline`
// passes. When neither came, `unavailable_reason` says why: TWS's error ("TWS error
// {code}: {text}"), the end of the connection, or "no shortable data within {wait}".
BorrowAvailability read_borrow(tws::Subscription& ticks, std::chrono::steady_clock::time_point deadline,
                               std::chrono::milliseconds wait);

}  // namespace orvane::ibkr
