#pragma once
// What TWS means by the code of an error message. TWS sends failures, warnings and plain
// notices alike as error messages, naming the request or order they are about; only the code
// tells them apart. Every code this client reads a meaning into is in one table
// (error_codes.cpp), each entry with the documentation it comes from.

#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::tws {

enum class CodeMeaning {
  // Not in the table: the request it names has failed. About an order, it is a notice: the
  // order goes on unless TWS ends it.
  Unlisted,
  // Reports no failure: the request or order it names goes on (connection and data farm
  // notices, warnings, market data shown delayed).
  Informational,
  // TWS does not take the order it names: the order has ended, the message says why.
  OrderRejected,
  // The order it names was cancelled: the answer to a cancel.
  OrderCancelled,
  // The cancel of the order it names cannot be carried out (unknown, filled, not cancellable).
  CancelRefused,
};

// One row of the table: the codes `first` to `last` (inclusive) and what they mean.
struct CodeEntry {
  std::int32_t first = 0;
  std::int32_t last = 0;
  CodeMeaning meaning = CodeMeaning::Unlisted;
  std::string_view what;  // TWS's wording, shortened
};

// The whole table, in ascending code order, ranges not overlapping.
std::span<const CodeEntry> error_code_table();

// The meaning of one code; Unlisted when the table has no row for it.
CodeMeaning code_meaning(std::int32_t code);

// Informational notices (market data farm connected and the like) arrive as errMsg but report
// no failure. So do the warnings that the request or order follows anyway: delayed data shown
// in place of live (10167), part of the data not subscribed (10090), an order's time in force
// set by the order preset (10349).
bool is_informational(std::int32_t code);

}  // namespace orvane::tws
