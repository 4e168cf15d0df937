#pragma once
// Whether an instrument's market is open: what an order preview says of an order that would
// wait for the open. DXtrade sends it (the instrument's `open`); IBKR gives the contract's
// sessions, which are read here against the clock.

#include <chrono>
#include <optional>
#include <string_view>

#include "model.hpp"

namespace date {
class time_zone;
}

namespace orvane::cli {

// Whether `hours` (TWS trading hours: entries separated by ";", each "20240531:0930-20240531:1600"
// or "20240531:0930-1600", several sessions of a day separated by ",", or "20240601:CLOSED")
// written in `zone` hold `now`: true inside a session; false outside every session on a day
// the hours list (before the open, after the close, a day marked CLOSED); nothing when they
// do not list the day of `now`, or cannot be read.
std::optional<bool> open_in_hours(std::string_view hours, const date::time_zone& zone,
                                  std::chrono::system_clock::time_point now);

// The time zone a TWS time zone id names ("US/Eastern", "America/New_York"); null when the
// time-zone database knows none by that name.
const date::time_zone* tws_time_zone(std::string_view id);

// Whether the market of `instrument` is open at `now`: its `open` where the broker sends one;
// else its regular trading hours (IBKR's liquid hours, else its trading hours) in its time zone;
// nothing when neither tells.
std::optional<bool> market_open(const Instrument& instrument, std::chrono::system_clock::time_point now);

}  // namespace orvane::cli
