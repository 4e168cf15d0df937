#pragma once
// lookup: the broker's data for one or more symbols, with short-sale borrow status.

#include <cstddef>
#include <string>

#include "broker.hpp"
#include "command_line.hpp"
#include "handler_context.hpp"
#include "model.hpp"

namespace orvane::cli {

// At most this many symbols are looked up at the same time: a broker limits the market
// data requests a client may have open.
inline constexpr std::size_t kLookupWorkers = 8;

// "=== NAME ===" and the Description / Type / Exchange lines of the first match.
std::string render_match(const SymbolMatch& match, std::string_view query);
// The Borrow line (with the Shortable line where the broker reports shortable shares),
// the increment lines and the Market Open line.
std::string render_instrument(const Instrument& instrument);

// Always 0: a failure for one symbol is reported and the others are still looked up.
// Where the broker could not say whether a stock can be borrowed, the reason goes to
// standard error after that symbol's block.
int run_lookup(const command::Lookup& args, Broker& broker, HandlerContext& ctx);

}  // namespace orvane::cli
