#pragma once
// lookup: the broker's data for one or more symbols, with short-sale borrow status.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "broker.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "model.hpp"

namespace orvane::cli {

// At most this many symbols are looked up at the same time: a broker limits the market
// data requests a client may have open.
inline constexpr std::size_t kLookupWorkers = 8;

// Whether a stock can be borrowed for a short sale, as lookup shows it. The broker's own
// instrument field decides where there is one (a DXtrade platform sends it among the
// instrument's additional fields); otherwise the availability the broker reports beside the
// instrument (IBKR's shortable ticks).
struct BorrowVerdict {
  enum class Status { Unknown, EasyToBorrow, HardToBorrow, NotShortable, Raw };
  Status status = Status::Unknown;
  std::string raw;                    // Raw: the platform's value, none of the known forms
  OptionalDouble shortable;           // the broker's shortable figure
  OptionalDouble shortable_shares;    // shares that can be borrowed, when reported
  OptionalString unavailable_reason;  // why the broker could not say
  bool operator==(const BorrowVerdict&) const = default;
};

BorrowVerdict borrow_verdict(const Instrument& instrument);
// "ETB", "HTB" or "NOT_SHORTABLE"; nothing when unknown or raw.
std::optional<std::string_view> borrow_status_code(BorrowVerdict::Status status);
// The Borrow line, and the Shortable line when the broker reported shortable shares.
std::string render_borrow(const BorrowVerdict& verdict);
// The verdict in words: "ETB (Easy to Borrow)", "HTB (Hard to Borrow)", "Not shortable",
// "{raw} (raw)" or "--".
std::string borrow_words(const BorrowVerdict& verdict);

// A symbol looked up: what the search matched, the instrument's details and the borrow
// verdict the table shows.
struct LookupResult {
  std::string symbol;  // as looked up, upper-cased
  SymbolMatch match;
  Instrument instrument;
  BorrowVerdict borrow;
};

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
