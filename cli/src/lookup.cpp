#include "lookup.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>

#include "formats.hpp"
#include "numbers.hpp"

namespace orvane::cli {

namespace {

std::string borrow_line(const Instrument& instrument) {
  if (instrument.additionalFields) {
    const auto& fields = *instrument.additionalFields;
    for (const char* key : {"EASY_TO_BORROW", "easyToBorrow", "easy_to_borrow"}) {
      auto found = fields.find(key);
      if (found == fields.end()) continue;
      const std::string& value = found->second;
      if (value == "true" || value == "1" || value == "Y") return "Borrow:      ETB (Easy to Borrow)\n";
      if (value == "false" || value == "0" || value == "N") return "Borrow:      HTB (Hard to Borrow)\n";
      return fmt::format("Borrow:      {} (raw)\n", value);
    }
  }
  return "Borrow:      --\n";
}

}  // namespace

std::string render_match(const SymbolMatch& match, std::string_view query) {
  std::string out = fmt::format("=== {} ===\n", match.name ? std::string_view(*match.name) : query);
  auto it = std::back_inserter(out);
  if (match.description) fmt::format_to(it, "Description: {}\n", *match.description);
  if (match.type) fmt::format_to(it, "Type:        {}\n", *match.type);
  if (match.exchange) fmt::format_to(it, "Exchange:    {}\n", *match.exchange);
  return out;
}

std::string render_instrument(const Instrument& instrument) {
  std::string out = borrow_line(instrument);
  auto it = std::back_inserter(out);
  if (instrument.quantityIncrement)
    fmt::format_to(it, "Qty Incr:    {}\n", shortest_decimal(*instrument.quantityIncrement));
  if (instrument.priceIncrement) fmt::format_to(it, "Price Incr:  {}\n", shortest_decimal(*instrument.priceIncrement));
  if (instrument.multiplier) fmt::format_to(it, "Multiplier:  {}\n", shortest_decimal(*instrument.multiplier));
  if (instrument.open) fmt::format_to(it, "Market Open: {}\n", *instrument.open ? "Yes" : "No");
  return out;
}

int run_lookup(const command::Lookup& args, Broker& broker, HandlerContext& ctx) {
  Output& output = ctx.output;
  const OutputFormat format = parse_output_format(args.output).value_or(OutputFormat::Table);
  // In JSON and CSV the symbols found make one document, written at the end; the errors
  // about the others go to standard error as they happen.
  std::vector<LookupResult> found;
  for (std::size_t i = 0; i < args.symbols.size(); ++i) {
    // Standard output of this symbol, written before any error about it.
    std::string block = i > 0 && format == OutputFormat::Table ? "\n" : "";
    auto flush_then_err = [&](const std::string& message) {
      if (!block.empty()) output.out(block);
      output.err(message);
    };

    const std::string query = to_upper_unicode(args.symbols[i]);
    auto matches = broker.search_symbols(query);
    if (!matches) {
      flush_then_err(fmt::format("Symbol search failed for '{}': {}\n", query, matches.error().display()));
      continue;
    }
    if (matches->empty()) {
      flush_then_err(fmt::format("No results for '{}'\n", query));
      continue;
    }
    if (format == OutputFormat::Table) block += render_match(matches->front(), query);

    auto instrument = broker.instrument_info(query);
    if (!instrument) {
      flush_then_err(fmt::format("Instrument info failed for '{}': {}\n", query, instrument.error().display()));
      continue;
    }
    if (format != OutputFormat::Table) {
      found.push_back({query, matches->front(), std::move(*instrument)});
      continue;
    }
    block += render_instrument(*instrument);
    output.out(block);
  }
  if (format != OutputFormat::Table) output.out(format_lookups(found, format));
  return 0;
}

}  // namespace orvane::cli
