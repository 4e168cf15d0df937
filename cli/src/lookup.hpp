#pragma once
// lookup: the broker's data for one or more symbols, with short-sale borrow status.

#include <string>

#include "broker.hpp"
#include "command_line.hpp"
#include "handler_context.hpp"
#include "model.hpp"

namespace orvane::cli {

// "=== NAME ===" and the Description / Type / Exchange lines of the first match.
std::string render_match(const SymbolMatch& match, std::string_view query);
// The Borrow line, the increment lines and the Market Open line.
std::string render_instrument(const Instrument& instrument);

// Always 0: a failure for one symbol is reported and the next one is tried.
int run_lookup(const command::Lookup& args, Broker& broker, HandlerContext& ctx);

}  // namespace orvane::cli
