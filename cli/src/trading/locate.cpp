#include "trading/locate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "console.hpp"
#include "json_text.hpp"
#include "numbers.hpp"
#include "trading/journal.hpp"
#include "trading/quote.hpp"
#include "views/events.hpp"
#include "views/formats.hpp"

namespace orvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The request an accept or decline leaves, as the connection's snapshot holds it, with its
// new status; nothing when the snapshot does not hold it.
std::optional<ShortLocateRequest> decided(const BrokerState& state, const std::string& id, ShortLocateStatus status) {
  auto known = std::find_if(state.short_locates.begin(), state.short_locates.end(),
                            [&](const ShortLocateRequest& r) { return r.id == id; });
  if (known == state.short_locates.end()) return std::nullopt;
  ShortLocateRequest request = *known;
  request.status = status;
  return request;
}

// The record an accept or decline leaves, as a document: the request as decided() gives it;
// only the id and the status when the snapshot does not hold it.
std::string decision_document(const BrokerState& state, const std::string& id, ShortLocateStatus status,
                              OutputFormat format) {
  auto request = decided(state, id, status);
  if (!request) return format_locate_id(id, status, format);
  return format_locate(&*request, format);
}

// The journal status of a locate: its status in capitals (QUOTED, PENDING, ACCEPTED, ...).
std::string status_word(ShortLocateStatus status) { return to_upper_unicode(display_text(status)); }

JournalWriter locate_journal(const BrokerConnection& connection, HandlerContext& ctx, std::string command) {
  return JournalWriter(ctx, std::string(connection.broker->name()),
                       connection.state.current_account_id().value_or(std::string()), std::move(command));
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
  // The locates known before the request: an update of one of them is not this request's quote.
  std::set<std::string> earlier;
  for (const ShortLocateRequest& r : connection.state.short_locates) earlier.insert(r.id);
  drain_events(stream->receiver, [&](const StateEvent& event) {
    if (const auto* update = std::get_if<event::ShortLocateUpdate>(&event)) earlier.insert(update->request.id);
  });

  JournalWriter journal = locate_journal(connection, ctx, command_text(args));
  const nlohmann::ordered_json sent = {{"destination", destination}, {"quantity", args.quantity}, {"symbol", symbol}};
  if (auto failed = journal.request("", compact_json(sent))) {
    output.err("Not sent: " + *failed);
    return 1;
  }
  if (auto requested = connection.broker->request_short_locate(symbol, args.quantity, destination); !requested) {
    journal.locate_outcome("", "FAILED", requested.error().display(), std::nullopt);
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
      if (update && equals_ignoring_ascii_case(update->request.symbol, symbol) &&
          !earlier.contains(update->request.id)) {
        quoted = update->request;
      }
    }
  }
  if (quoted) {
    journal.locate_outcome(quoted->id, status_word(quoted->status), "", quoted);
  } else {
    journal.locate_outcome("", "UNKNOWN",
                           disconnected ? std::string("the connection ended before the quote came")
                                        : "no quote within " + wait_seconds_text(ctx.timings.locate_quote_wait),
                           std::nullopt);
    output.err(disconnected ? "WS disconnected.\n" : "Timed out waiting for locate quote.\n");
  }
  if (format != OutputFormat::Table) {
    output.out(format_locate(quoted ? &*quoted : nullptr, format));
  } else if (quoted) {
    output.out(render_locate_result(*quoted));
  }
  return 0;
}

namespace {

// Accept and decline: journalled, sent, and answered with the request as `state` knows it.
int decide_locate(const std::string& locate_id, bool accept, const std::string& output_name, Broker& broker,
                  const BrokerState& state, HandlerContext& ctx, const std::string& command) {
  JournalWriter journal(ctx, std::string(broker.name()), state.current_account_id().value_or(std::string()), command);
  const nlohmann::ordered_json sent = {{"locateId", locate_id}};
  if (auto failed = journal.request(locate_id, compact_json(sent))) {
    ctx.output.err("Not sent: " + *failed);
    return 1;
  }
  const Status done = accept ? broker.accept_short_locate(locate_id) : broker.decline_short_locate(locate_id);
  if (!done) {
    journal.locate_outcome(locate_id, "FAILED", done.error().display(), std::nullopt);
    ctx.output.err(
        fmt::format("Failed to {} locate {}: {}\n", accept ? "accept" : "decline", locate_id, done.error().display()));
    return 1;
  }
  const ShortLocateStatus status = accept ? ShortLocateStatus::Accepted : ShortLocateStatus::Declined;
  journal.locate_outcome(locate_id, status_word(status), "", decided(state, locate_id, status));
  const OutputFormat format = parse_output_format(output_name).value_or(OutputFormat::Table);
  ctx.output.out(format == OutputFormat::Table
                     ? fmt::format("Locate {} {}.\n", locate_id, accept ? "accepted" : "declined")
                     : decision_document(state, locate_id, status, format));
  return 0;
}

}  // namespace

int run_locate_accept(const command::LocateAccept& args, Broker& broker, const BrokerState& state,
                      HandlerContext& ctx) {
  return decide_locate(args.locate_id, true, args.output, broker, state, ctx, command_text(args));
}

int run_locate_decline(const command::LocateDecline& args, Broker& broker, const BrokerState& state,
                       HandlerContext& ctx) {
  return decide_locate(args.locate_id, false, args.output, broker, state, ctx, command_text(args));
}

}  // namespace orvane::cli
