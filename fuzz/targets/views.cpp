// What the command line prints from what the platform sent: push frames (as in the
// push_frame target, frames separated by 0x1E) build the session state, and every view
// of it is rendered: status, positions, orders, accounts, the order history as table,
// CSV and JSON, the locate list and results, instrument and lookup lines.
//
// Scripts read the CSV and JSON outputs, so whatever the platform sent they must stay
// well-formed: the JSON parses, and every CSV record has the header's eleven fields.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "broker_state.hpp"
#include "dxtrade/push_message.hpp"
#include "support/fuzz_support.hpp"
#include "trading/locate.hpp"
#include "views/account_views.hpp"
#include "views/lookup.hpp"
#include "views/order_history.hpp"

namespace {

namespace cli = orvane::cli;
namespace dx = orvane::dxtrade;

// The number of fields of each record of RFC 4180 text (quoted fields may hold commas,
// doubled quotes and line breaks); nullopt when the text is not well-formed.
std::optional<std::vector<std::size_t>> csv_record_widths(std::string_view text) {
  std::vector<std::size_t> widths;
  std::size_t fields = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return std::nullopt;  // unterminated quote
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      if (i < text.size() && text[i] != ',' && text[i] != '\n') return std::nullopt;  // text after a quote
      continue;
    }
    if (text[i] == ',') {
      ++fields;
    } else if (text[i] == '\n') {
      widths.push_back(fields);
      fields = 1;
    } else if (text[i] == '\r') {
      return std::nullopt;  // a bare carriage return outside quotes
    }
    ++i;
  }
  if (!text.empty() && text.back() != '\n') return std::nullopt;  // every record ends its line
  return widths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::BrokerState state;
  for (std::string_view frame : orvane::fuzz::split(orvane::fuzz::as_text(data, size), '\x1e')) {
    dx::DecodedFrame decoded = dx::decode_frame(frame, {.now_ms = 1717171717000});
    for (dx::PushMessage& message : decoded.messages) {
      dx::expand(std::move(message), [&](orvane::StateEvent&& e) { state.apply(std::move(e)); });
    }
  }

  (void)cli::render_status(state);
  (void)cli::render_positions(state.positions);
  (void)cli::render_orders(state.orders);
  (void)cli::render_accounts(state.accounts, state.current_account_id());
  (void)cli::render_locate_destinations(state.short_locate_destinations);
  (void)cli::render_locate_list(state.short_locates);
  for (const orvane::ShortLocateRequest& request : state.short_locates) (void)cli::render_locate_result(request);
  for (const orvane::Instrument& instrument : state.instruments) {
    (void)cli::render_instrument(instrument);
    orvane::SymbolMatch match{.id = instrument.id,
                              .name = instrument.symbol,
                              .description = instrument.description,
                              .type = instrument.type,
                              .exchange = std::nullopt,
                              .tickSize = instrument.priceIncrement};
    (void)cli::render_match(match, instrument.symbol.value_or(""));
  }

  (void)cli::render_order_history(state.orders, "table");
  const std::string json = cli::render_order_history(state.orders, "json");
  fuzz_check(nlohmann::json::accept(json));
  const std::string csv = cli::render_order_history(state.orders, "csv");
  auto widths = csv_record_widths(csv);
  fuzz_check(widths.has_value());
  fuzz_check(widths->size() == state.orders.size() + 1);
  for (std::size_t width : *widths) fuzz_check(width == 11);
  return 0;
}
