#include "locate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "console.hpp"
#include "events.hpp"
#include "formats.hpp"
#include "numbers.hpp"

namespace orvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The record an accept or decline leaves, as a document: the request as the connection's
// snapshot holds it, with its new status; only the id and the status when the snapshot does
// not hold it.
std::string decision_document(const BrokerState& state, const std::string& id, ShortLocateStatus status,
                              OutputFormat format) {
  auto known = std::find_if(state.short_locates.begin(), state.short_locates.end(),
                            [&](const ShortLocateRequest& r) { return r.id == id; });
  if (known == state.short_locates.end()) return format_locate_id(id, status, format);
  ShortLocateRequest request = *known;
  request.status = status;
  return format_locate(&request, format);
}

}  // namespace

std::string render_locate_destinations(const std::vector<std::string>& destinations) {
  if (destinations.empty()) return "No short locate destinations available.\n";
  std::string out = "=== Short Locate Destinations ===\n";
  for (const auto& d : destinations) fmt::format_to(std::back_inserter(out), "  {}\n", d);
  return out;
}

std::string render_locate_list(const std::vector<ShortLocateRequest>& requests) {
  if (requests.empty()) return "No short locate requests.\n";
  constexpr const char* kLine = "{:<12} {:<8} {:>8} {:>10} {:>12} {:>12} {:>10}\n";
  std::string out = fmt::format(kLine, "ID", "Symbol", "ReqQty", "Status", "AvailQty", "Rate/Share", "TotalCost");
  out.append(76, '-');
  out += '\n';
  for (const ShortLocateRequest& r : requests) {
    const bool offered = r.expiresAt.has_value();
    fmt::format_to(std::back_inserter(out), fmt::runtime(kLine), truncate_chars(r.id, 12), r.symbol,
                   r.requestedQuantity, display_text(r.status), offered ? std::to_string(r.availableQuantity) : "--",
                   offered ? fmt::format("{:.4f}", r.ratePerShare) : "--",
                   offered ? fmt::format("{:.2f}", r.totalCost) : "--");
  }
  return out;
}

std::string render_locate_result(const ShortLocateRequest& r) {
  std::string out = "=== Short Locate Result ===\n";
  auto it = std::back_inserter(out);
  fmt::format_to(it, "ID:          {}\nSymbol:      {}\nRequested:   {} shares\nStatus:      {}\n", r.id, r.symbol,
                 r.requestedQuantity, display_text(r.status));
  if (r.expiresAt) {
    fmt::format_to(it,
                   "Available:   {} shares\nRate/Share:  ${:.4f}\nTotal Cost:  ${:.2f}\nExpires:     {}\n\n"
                   "To accept:  orvane-cli locate accept {}\nTo decline: orvane-cli locate decline {}\n",
                   r.availableQuantity, r.ratePerShare, r.totalCost, *r.expiresAt, r.id, r.id);
  }
  return out;
}

int run_locate_request(const command::LocateRequest& args, BrokerConnection& connection, HandlerContext& ctx) {
  Output& output = ctx.output;
  if (args.quantity <= 0) {
    output.err("Quantity must be a positive number.\n");
    return 1;
  }
  std::string destination;
  if (args.destination) {
    destination = *args.destination;
  } else {
    const auto& known = connection.state.short_locate_destinations;
    if (known.empty()) {
      output.err("No short locate destinations available. Cannot submit request.\n");
      return 1;
    }
    destination = known.front();
    output.err(fmt::format("Using destination: {}\n", destination));
  }
  const OutputFormat format = parse_output_format(args.output).value_or(OutputFormat::Table);
  const std::string symbol = to_upper_unicode(args.symbol);
  output.err(fmt::format("Requesting short locate: {} x {} shares via {}...\n", symbol, args.quantity, destination));

  auto stream = connection.start_events();
  if (!stream) {
    output.err(fmt::format("Failed to start WS stream: {}\n", stream.error().display()));
    return 1;
  }
  drain_events(stream->receiver, [](const StateEvent&) {});

  if (auto requested = connection.broker->request_short_locate(symbol, args.quantity, destination); !requested) {
    output.err(fmt::format("Request failed: {}\n", requested.error().display()));
    return 1;
  }
  const auto deadline = Clock::now() + ctx.timings.locate_quote_wait;
  output.err("Waiting for quote (up to 30s)...\n");

  std::optional<ShortLocateRequest> quoted;
  bool disconnected = false;
  {
    console::WaitIndicator waiting("Waiting for quote", deadline);
    while (!quoted && Clock::now() < deadline) {
      auto received = stream->receiver.recv_until(deadline);
      if (received.status == RecvStatus::Disconnected) {
        disconnected = true;
        break;
      }
      if (received.status == RecvStatus::Timeout) break;
      const auto* update = std::get_if<event::ShortLocateUpdate>(&*received.value);
      if (update && equal_ignoring_ascii_case(update->request.symbol, symbol)) quoted = update->request;
    }
  }
  if (!quoted) output.err(disconnected ? "WS disconnected.\n" : "Timed out waiting for locate quote.\n");
  if (format != OutputFormat::Table) {
    output.out(format_locate(quoted ? &*quoted : nullptr, format));
  } else if (quoted) {
    output.out(render_locate_result(*quoted));
  }
  return 0;
}

int run_locate_accept(const command::LocateAccept& args, Broker& broker, const BrokerState& state,
                      HandlerContext& ctx) {
  if (auto done = broker.accept_short_locate(args.locate_id); !done) {
    ctx.output.err(fmt::format("Failed to accept locate {}: {}\n", args.locate_id, done.error().display()));
    return 1;
  }
  const OutputFormat format = parse_output_format(args.output).value_or(OutputFormat::Table);
  ctx.output.out(format == OutputFormat::Table
                     ? fmt::format("Locate {} accepted.\n", args.locate_id)
                     : decision_document(state, args.locate_id, ShortLocateStatus::Accepted, format));
  return 0;
}

int run_locate_decline(const command::LocateDecline& args, Broker& broker, const BrokerState& state,
                       HandlerContext& ctx) {
  if (auto done = broker.decline_short_locate(args.locate_id); !done) {
    ctx.output.err(fmt::format("Failed to decline locate {}: {}\n", args.locate_id, done.error().display()));
    return 1;
  }
  const OutputFormat format = parse_output_format(args.output).value_or(OutputFormat::Table);
  ctx.output.out(format == OutputFormat::Table
                     ? fmt::format("Locate {} declined.\n", args.locate_id)
                     : decision_document(state, args.locate_id, ShortLocateStatus::Declined, format));
  return 0;
}

}  // namespace orvane::cli
