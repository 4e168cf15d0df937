#include "views/lookup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "numbers.hpp"
#include "views/formats.hpp"

namespace orvane::cli {

namespace {

// What one symbol prints: its standard output block and its error lines, written in
// symbol order once every lookup has finished.
struct SymbolReport {
  std::string out;
  std::string err;
  std::optional<LookupResult> found;  // for the JSON and CSV forms
};

SymbolReport look_up(Broker& broker, const std::string& symbol, bool first) {
  SymbolReport report;
  report.out = first ? "" : "\n";
  const std::string query = to_upper_unicode(symbol);
  auto matches = broker.search_symbols(query);
  if (!matches) {
    report.err = fmt::format("Symbol search failed for '{}': {}\n", query, matches.error().display());
    return report;
  }
  if (matches->empty()) {
    report.err = fmt::format("No results for '{}'\n", query);
    return report;
  }
  report.out += render_match(matches->front(), query);

  auto instrument = broker.instrument_info(query);
  if (!instrument) {
    report.err = fmt::format("Instrument info failed for '{}': {}\n", query, instrument.error().display());
    return report;
  }
  report.out += render_instrument(*instrument);
  BorrowVerdict borrow = borrow_verdict(*instrument);
  if (borrow.unavailable_reason) {
    report.err = fmt::format("No borrow data for '{}': {}\n", query, *borrow.unavailable_reason);
  }
  report.found = LookupResult{query, matches->front(), std::move(*instrument), std::move(borrow)};
  return report;
}

}  // namespace

BorrowVerdict borrow_verdict(const Instrument& instrument) {
  using Status = BorrowVerdict::Status;
  BorrowVerdict verdict;
  if (instrument.additionalFields) {
    const auto& fields = *instrument.additionalFields;
    for (const char* key : {"EASY_TO_BORROW", "easyToBorrow", "easy_to_borrow"}) {
      auto found = fields.find(key);
      if (found == fields.end()) continue;
      const std::string& value = found->second;
      if (value == "true" || value == "1" || value == "Y") {
        verdict.status = Status::EasyToBorrow;
      } else if (value == "false" || value == "0" || value == "N") {
        verdict.status = Status::HardToBorrow;
      } else {
        verdict.status = Status::Raw;
        verdict.raw = value;
      }
      return verdict;
    }
  }
  if (const auto& borrow = instrument.borrow) {
    verdict.shortable = borrow->shortable;
    verdict.shortable_shares = borrow->shortable_shares;
    verdict.unavailable_reason = borrow->unavailable_reason;
    if (borrow->shortable) {
      verdict.status = *borrow->shortable > 2.5   ? Status::EasyToBorrow
                       : *borrow->shortable > 1.5 ? Status::HardToBorrow
                                                  : Status::NotShortable;
    }
  }
  return verdict;
}

std::optional<std::string_view> borrow_status_code(BorrowVerdict::Status status) {
  switch (status) {
    case BorrowVerdict::Status::EasyToBorrow:
      return "ETB";
    case BorrowVerdict::Status::HardToBorrow:
      return "HTB";
    case BorrowVerdict::Status::NotShortable:
      return "NOT_SHORTABLE";
    case BorrowVerdict::Status::Unknown:
    case BorrowVerdict::Status::Raw:
      break;
  }
  return std::nullopt;
}

std::string borrow_words(const BorrowVerdict& verdict) {
  switch (verdict.status) {
    case BorrowVerdict::Status::EasyToBorrow:
      return "ETB (Easy to Borrow)";
    case BorrowVerdict::Status::HardToBorrow:
      return "HTB (Hard to Borrow)";
    case BorrowVerdict::Status::NotShortable:
      return "Not shortable";
    case BorrowVerdict::Status::Raw:
      return fmt::format("{} (raw)", verdict.raw);
    case BorrowVerdict::Status::Unknown:
      break;
  }
  return "--";
}

std::string render_borrow(const BorrowVerdict& verdict) {
  std::string out = "Borrow:      " + borrow_words(verdict) + "\n";
  if (verdict.shortable_shares) {
    out += fmt::format("Shortable:   {} shares\n", shortest_decimal(*verdict.shortable_shares));
  }
  return out;
}

std::string render_match(const SymbolMatch& match, std::string_view query) {
  std::string out = fmt::format("=== {} ===\n", match.name ? std::string_view(*match.name) : query);
  auto it = std::back_inserter(out);
  if (match.description) fmt::format_to(it, "Description: {}\n", *match.description);
  if (match.type) fmt::format_to(it, "Type:        {}\n", *match.type);
  if (match.exchange) fmt::format_to(it, "Exchange:    {}\n", *match.exchange);
  return out;
}

std::string render_instrument(const Instrument& instrument) {
  std::string out = render_borrow(borrow_verdict(instrument));
  auto it = std::back_inserter(out);
  if (instrument.quantityIncrement)
    fmt::format_to(it, "Qty Incr:    {}\n", shortest_decimal(*instrument.quantityIncrement));
  if (instrument.priceIncrement) fmt::format_to(it, "Price Incr:  {}\n", shortest_decimal(*instrument.priceIncrement));
  if (instrument.multiplier) fmt::format_to(it, "Multiplier:  {}\n", shortest_decimal(*instrument.multiplier));
  if (instrument.open) fmt::format_to(it, "Market Open: {}\n", *instrument.open ? "Yes" : "No");
  return out;
}

int run_lookup(const command::Lookup& args, Broker& broker, HandlerContext& ctx) {
  // Symbols are looked up side by side: the broker's waits (IBKR's borrow wait above all)
  // then overlap, so several symbols take about as long as one.
  const std::size_t count = args.symbols.size();
  std::vector<SymbolReport> reports(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) reports[i] = look_up(broker, args.symbols[i], i == 0);
  };
  {
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < std::min(count, kLookupWorkers); ++w) workers.emplace_back(work);
    work();
  }
  const OutputFormat format = parse_output_format(args.output).value_or(OutputFormat::Table);
  if (format != OutputFormat::Table) {
    // The symbols found make one document; the errors about the others go before it.
    std::vector<LookupResult> found;
    for (auto& report : reports) {
      if (!report.err.empty()) ctx.output.err(report.err);
      if (report.found) found.push_back(std::move(*report.found));
    }
    ctx.output.out(format_lookups(found, format));
    return 0;
  }
  for (const auto& report : reports) {
    if (!report.out.empty()) ctx.output.out(report.out);
    if (!report.err.empty()) ctx.output.err(report.err);
  }
  return 0;
}

}  // namespace orvane::cli
