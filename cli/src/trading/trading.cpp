#include "trading/trading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "console.hpp"
#include "numbers.hpp"
#include "trading/journal.hpp"
#include "trading/market_hours.hpp"
#include "trading/order_outcome.hpp"
#include "trading/order_preview.hpp"
#include "trading/prompt.hpp"
#include "trading/quote.hpp"
#include "views/events.hpp"
#include "views/formats.hpp"
#include "views/lookup.hpp"

namespace orvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

OutputFormat format_of(const std::string& name) { return parse_output_format(name).value_or(OutputFormat::Table); }

// The account the connection works on, as the preview names it; or the guard's refusal. The
// connect already refuses a live account without allow_live; the check is repeated here
// because nothing may be sent to a live account unless the configuration allows it.
Result<PreviewAccount> trading_account(const BrokerState& state, const HandlerContext& ctx) {
  if (!state.current_account) return fail(CoreError::config("No current account to trade on"));
  const Account& account = *state.current_account;
  PreviewAccount out{account.id, account.paperMoney != true};
  if (out.live && !ctx.allow_live) return fail(CoreError::live_account_guard(account.id, account.paperMoney));
  return out;
}

// The message line of trading_account's refusal: the guard's in full, the other one as it is.
std::string account_refusal(const CoreError& error) {
  return (error.kind() == ErrorKind::LiveAccountGuard ? error.display() : error.message()) + "\n";
}

// Asks for the confirmation of what the preview showed. True when the request may be sent;
// otherwise the reason was written. `far`: the price warnings of an order, which ask a second
// time (and with --yes need --allow-far-price).
bool confirmed(HandlerContext& ctx, const PreviewAccount& account, bool yes, bool allow_far_price,
               std::string_view what, const std::vector<std::string>& far) {
  Output& output = ctx.output;
  if (yes) {
    if (!far.empty() && !allow_far_price) {
      output.err(
          far.size() == 1
              ? fmt::format("Not sent: {}; add --allow-far-price to send it with --yes\n", far.front())
              : fmt::format("Not sent: {} price warnings; add --allow-far-price to send it with --yes\n", far.size()));
      return false;
    }
    return true;
  }
  if (!ctx.prompt || !ctx.prompt->interactive()) {
    output.err("Not sent: confirm with --yes when not at a terminal\n");
    return false;
  }
  auto ask = [&](const std::string& question) {
    std::optional<std::string> answer = ctx.prompt->ask(question);
    if (!answer) output.err("\n");
    return confirms(account, answer);
  };
  if (!ask(confirmation_question(account, what))) {
    output.err("Not sent.\n");
    return false;
  }
  if (!far.empty()) {
    for (const std::string& warning : far) output.err(fmt::format("Warning: {}.\n", warning));
    if (!ask(confirmation_question(account, "send it at this price all the same"))) {
      output.err("Not sent.\n");
      return false;
    }
  }
  return true;
}

// One request on its way: sent, and what became of it. `index`: its place among the
// command's requests.
struct Pending {
  std::unique_ptr<TradeRequest> request;
  OutcomeTracker tracker;
  SendOutcome sent;
  std::string symbol;
  std::size_t index = 0;
};

// What became of one request of a command, for a document of all of them: the outcome word
// (REFUSED or UNKNOWN as sending ended; NOT_SENT when it never went out), why, and the order or
// the position as the broker last reported it.
struct Reported {
  std::string request_id;
  std::string word = "NOT_SENT";
  std::string reason;
  std::optional<Order> order;
  std::optional<double> remaining;
};

// How a json or csv answer reports the requests of a command.
enum class Document {
  PerRequest,  // each request its own: the order's record (or its status line when there is none)
  Orders,      // one document of the orders' records (order cancel --all)
  Own,         // nothing per request: the command writes its own document of what was reported
};

const char* const kCheckOrders = "check with 'orvane-cli orders' before sending it again";

// Journals and sends `p`; false when nothing was sent (the reason was written).
bool send_one(Pending& p, JournalWriter& journal, HandlerContext& ctx) {
  if (auto failed = journal.request(*p.request)) {
    ctx.output.err("Not sent: " + *failed);
    p.sent = {SendOutcome::Kind::Refused, "not journalled"};
    return false;
  }
  p.sent = p.request->send();
  for (const std::string& id : p.sent.ids) p.tracker.add_id(id);
  return true;
}

// Reads the event stream until every answered request has its outcome, or the outcome wait
// ends (a rejection without its reason yet gets the short wait for the notice). True when the
// stream ended (the connection is gone) before that.
bool await_outcomes(std::vector<Pending>& pending, EventReceiver& events, const HandlerContext& ctx) {
  auto open = [&] {
    return std::any_of(pending.begin(), pending.end(), [](const Pending& p) {
      return p.sent.kind == SendOutcome::Kind::Answered && !p.tracker.done();
    });
  };
  if (!open()) return false;
  auto take = [&](const StateEvent& event) {
    for (Pending& p : pending) {
      if (p.sent.kind == SendOutcome::Kind::Answered) p.tracker.take(event);
    }
  };
  const auto deadline = Clock::now() + ctx.timings.order_outcome_wait;
  console::WaitIndicator waiting("Waiting for the outcome", deadline);
  bool ended = false;
  while (open() && Clock::now() < deadline) {
    const bool only_reasons = std::all_of(pending.begin(), pending.end(), [](const Pending& p) {
      return p.sent.kind != SendOutcome::Kind::Answered || p.tracker.done() || p.tracker.awaiting_reason();
    });
    const auto until = only_reasons ? std::min(deadline, Clock::now() + ctx.timings.rejection_reason_wait) : deadline;
    auto received = events.recv_until(until);
    if (received.status == RecvStatus::Ok) {
      take(*received.value);
    } else if (received.status == RecvStatus::Disconnected) {
      ended = true;
      break;
    } else if (only_reasons) {
      break;
    }
  }
  drain_events(events, take);
  return ended;
}

// Writes what became of one request, journals it, and returns its exit status: the status
// line (or the record in JSON / CSV, as `document` says) on standard output, the unknown
// outcome on standard error. In one document of the orders (Document::Orders) the order record
// is kept in `records`; a request without one has its status line on standard error then, so
// that standard output holds the document alone. `reported` receives what became of it.
int report(Pending& p, JournalWriter& journal, HandlerContext& ctx, const std::string& output_name, bool stream_ended,
           Document document, std::vector<Order>& records, Reported& reported) {
  Output& output = ctx.output;
  const std::string& id = p.request->id();
  reported.request_id = id;
  switch (p.sent.kind) {
    case SendOutcome::Kind::Refused:
      journal.outcome(id, "REFUSED", p.sent.answer, std::nullopt);
      output.err(fmt::format("Request {} refused: {}\n", id, p.sent.answer));
      reported.word = "REFUSED";
      reported.reason = p.sent.answer;
      return 1;
    case SendOutcome::Kind::Unknown:
      journal.outcome(id, "UNKNOWN", p.sent.answer, std::nullopt);
      output.err(fmt::format("Unknown outcome of request {}: {}. The broker may have acted on it: {}.\n", id,
                             p.sent.answer, kCheckOrders));
      reported.word = "UNKNOWN";
      reported.reason = p.sent.answer;
      return kUnknownOutcomeStatus;
    case SendOutcome::Kind::Answered:
      break;
  }
  const TradeKind kind = p.request->kind();
  const Outcome& outcome = p.tracker.outcome();
  journal.outcome(id, outcome_word(outcome.status), p.sent.answer, outcome.order);
  const int status = outcome_exit_status(kind, outcome);
  reported.word = outcome_word(outcome.status);
  reported.reason = outcome.reason;
  reported.order = outcome.order;
  if (outcome.status == Outcome::Status::Closed || outcome.status == Outcome::Status::PositionLeft) {
    reported.remaining = outcome.remaining;
  }
  if (outcome.status == Outcome::Status::None) {
    const std::string why = stream_ended ? std::string("the connection ended before its status came")
                                         : "no status within " + wait_seconds_text(ctx.timings.order_outcome_wait);
    output.err(fmt::format("Unknown outcome of request {}: {}. The broker may have acted on it: {}.\n", id, why,
                           kCheckOrders));
    reported.reason = why;
    return status;
  }
  const OutputFormat format = format_of(output_name);
  if (format == OutputFormat::Table || (document == Document::PerRequest && !outcome.order)) {
    output.out(outcome_line(kind, outcome, id, p.symbol));
  } else if (document == Document::Orders) {
    if (outcome.order) {
      records.push_back(*outcome.order);
    } else {
      output.err(outcome_line(kind, outcome, id, p.symbol));
    }
  } else if (document == Document::Own) {
    // The command's document says it.
  } else if (format == OutputFormat::Json) {
    output.out(order_json(*outcome.order, 2) + "\n");
  } else {
    output.out(format_orders({*outcome.order}, format));
  }
  if (status == kUnknownOutcomeStatus) {
    output.err(fmt::format("The outcome of request {} is not known yet: {}.\n", id, kCheckOrders));
  }
  return status;
}

// The worst of two exit statuses: unknown above refused above done.
int worse(int a, int b) {
  if (a == kUnknownOutcomeStatus || b == kUnknownOutcomeStatus) return kUnknownOutcomeStatus;
  return std::max(a, b);
}

// The account to trade on, or nothing once its refusal was written.
std::optional<PreviewAccount> checked_account(const BrokerState& state, HandlerContext& ctx) {
  auto account = trading_account(state, ctx);
  if (!account) {
    ctx.output.err(account_refusal(account.error()));
    return std::nullopt;
  }
  return *account;
}

// The connection's event stream, started before anything is sent so that no answer can be
// missed, with what came before it dropped; or nothing once the failure was written.
std::optional<EventStream> started_events(BrokerConnection& connection, HandlerContext& ctx) {
  auto stream = connection.start_events();
  if (!stream) {
    ctx.output.err(fmt::format("Failed to start the event stream: {}\n", stream.error().display()));
    return std::nullopt;
  }
  drain_events(stream->receiver, [](const StateEvent&) {});
  return std::move(*stream);
}

// What follows the preview: with --dry-run nothing (status 0), otherwise the confirmation
// (status 1 when it is not given). Nothing when the request may go.
std::optional<int> held_back(HandlerContext& ctx, const PreviewAccount& account, bool dry_run, bool yes,
                             bool allow_far_price, std::string_view what, const std::vector<std::string>& far = {}) {
  if (dry_run) {
    ctx.output.err("Dry run: nothing sent.\n");
    return 0;
  }
  if (!confirmed(ctx, account, yes, allow_far_price, what, far)) return 1;
  return std::nullopt;
}

// One request of a trading command, for the steps that send it.
struct Planned {
  // Makes the request ready: at once for an order or a close, whose preview shows it; for each
  // cancel only when its turn comes.
  std::move_only_function<Result<std::unique_ptr<TradeRequest>>()> prepare;
  OutcomeTarget target;
  // How a line about it names the request when it is not sent ("cancel of order 5"); empty
  // where the command has only this one, whose refusal says enough.
  std::string name;
};

// A request made ready before the preview, as a Planned one. `name`: how lines name it when
// the command has several.
Planned planned(std::unique_ptr<TradeRequest> request, OutcomeTarget target, std::string name = {}) {
  return Planned{
      [request = std::move(request)]() mutable -> Result<std::unique_ptr<TradeRequest>> { return std::move(request); },
      std::move(target), std::move(name)};
}

// The steps every trading command ends with, once its requests may go: each is made ready,
// journalled and sent in turn (a journal that fails sends nothing more), their outcomes
// awaited on `events`, and each reported and journalled; a json or csv answer as `document`
// says. `results`, when given, receives what became of each request, in their order. The exit
// status: the worst of them.
int send_and_report(std::vector<Planned> requests, EventReceiver& events, const PreviewAccount& account,
                    std::string command, const std::string& output_name, Document document, Broker& broker,
                    HandlerContext& ctx, std::vector<Reported>* results = nullptr) {
  Output& output = ctx.output;
  JournalWriter journal(ctx, std::string(broker.name()), account.id, std::move(command));
  std::vector<Reported> reported(requests.size());
  std::vector<Pending> pending;
  int status = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    Planned& planned = requests[i];
    auto request = planned.prepare();
    if (!request) {
      output.err(fmt::format("Not sent: {}: {}\n", planned.name, request.error().display()));
      reported[i].reason = request.error().display();
      status = worse(status, 1);
      continue;
    }
    const std::string symbol = planned.target.symbol;
    reported[i].request_id = (*request)->id();
    pending.push_back(Pending{std::move(*request), OutcomeTracker(std::move(planned.target)), {}, symbol, i});
    if (!send_one(pending.back(), journal, ctx)) {
      // Nothing more is sent once the journal fails; the requests already out are still
      // awaited, reported and journalled below.
      pending.pop_back();
      reported[i].request_id.clear();
      status = worse(status, 1);
      for (std::size_t j = i; j < requests.size(); ++j) {
        reported[j].reason = "the journal cannot be written";
        if (!requests[j].name.empty()) {
          output.err(fmt::format("Not sent: {}: the journal cannot be written\n", requests[j].name));
        }
      }
      break;
    }
  }
  const bool ended = await_outcomes(pending, events, ctx);
  std::vector<Order> records;
  const OutputFormat format = format_of(output_name);
  for (Pending& p : pending) {
    status = worse(status, report(p, journal, ctx, output_name, ended, document, records, reported[p.index]));
  }
  if (document == Document::Orders && format != OutputFormat::Table) output.out(format_orders(records, format));
  if (results) *results = std::move(reported);
  return status;
}

std::string order_key(const Order& o) { return o.orderChainId.value_or(o.orderId.value_or(std::string())); }

// What the working orders of `account` mean for closing `position` (of `symbol`): the order
// that closes it already (open, on the opposite side, its remaining quantity at least the
// position's), and the other open orders of the symbol, which stay working after the close.
struct CloseConflicts {
  std::optional<Order> closing;
  std::vector<Order> others;
};

CloseConflicts close_conflicts(const Position& position, const std::string& symbol, const std::string& account,
                               const std::vector<Order>& orders) {
  CloseConflicts found;
  const double held = position.quantity.value_or(0);
  const std::string closing_side = held > 0 ? "SELL" : "BUY";
  for (const Order& o : orders) {
    if (!is_open(o) || !equals_ignoring_ascii_case(o.instrument.value_or(std::string()), symbol)) continue;
    if (o.account && !o.account->empty() && *o.account != account) continue;
    const double quantity = std::fabs(o.quantity.value_or(0));
    const double remaining = o.remainingQuantity.value_or(quantity - o.filledQuantity.value_or(0));
    if (!found.closing && order_side(o) == closing_side && remaining >= std::fabs(held)) {
      found.closing = o;
    } else {
      found.others.push_back(o);
    }
  }
  return found;
}

// What the account holds and the broker says of the order's symbol (see OrderSituation).
OrderSituation order_situation(const BrokerState& state, const Broker& broker, const Instrument& instrument,
                               const OrderSpec& spec, const std::string& account,
                               std::chrono::system_clock::time_point now) {
  OrderSituation situation;
  for (const Position& p : state.positions) {
    if (!p.symbol || !equals_ignoring_ascii_case(*p.symbol, spec.symbol)) continue;
    if (p.accountId && !p.accountId->empty() && *p.accountId != account) continue;
    situation.held += p.quantity.value_or(0);
  }
  situation.borrow = borrow_verdict(instrument);
  // IBKR borrows for its short sales itself: it has no locates.
  if (broker.name() != broker_kind_name(BrokerKind::Ibkr)) situation.locates = state.short_locates;
  situation.market_open = market_open(instrument, now);
  return situation;
}

// What a close sends, as its preview names it: "SELL 150 at market", "the platform's position
// close".
std::string closing_text(const TradeRequest& request, const Position& position) {
  const double quantity = position.quantity.value_or(0);
  if (request.kind() != TradeKind::Order) return "the platform's position close";
  return fmt::format("{} {} at market", quantity > 0 ? "SELL" : "BUY", shortest_decimal(std::abs(quantity)));
}

// The outcome a close of `position` waits for.
OutcomeTarget close_target(const TradeRequest& request, const Position& position, const std::string& symbol,
                           const std::string& account) {
  OutcomeTarget target;
  target.kind = request.kind();
  target.ids = {request.id()};
  target.symbol = symbol;
  target.until_filled = true;
  target.account = account;
  target.held = position.quantity;
  if (position.positionKey && position.positionKey->positionCode) {
    target.position_code = *position.positionKey->positionCode;
  }
  return target;
}

CloseDryRun close_dry_run(const TradeRequest& request, const Position& position, const std::string& symbol) {
  return CloseDryRun{symbol, position.quantity.value_or(0), request.kind() == TradeKind::Order, request.id(),
                     request.text()};
}

// position close --all.
int run_close_all(const command::PositionClose& args, BrokerConnection& connection, HandlerContext& ctx) {
  const auto account = checked_account(connection.state, ctx);
  if (!account) return 1;
  Output& output = ctx.output;
  const BrokerState& state = connection.state;
  Broker& broker = *connection.broker;
  const OutputFormat format = format_of(args.output);

  // Each position with its close made ready, or left out: a working order closes it already
  // (a second close would double it), or no close could be made of it.
  std::vector<CloseItem> items;
  std::vector<std::unique_ptr<TradeRequest>> requests;  // one per item; none for those left out
  for (const Position& p : state.positions) {
    if (!p.symbol || p.symbol->empty() || p.quantity.value_or(0) == 0) continue;
    if (p.accountId && !p.accountId->empty() && *p.accountId != account->id) continue;
    CloseItem item;
    item.position = p;
    item.symbol = *p.symbol;
    CloseConflicts conflicts = close_conflicts(p, item.symbol, account->id, state.orders);
    std::unique_ptr<TradeRequest> request;
    if (conflicts.closing) {
      item.left_out = closing_order_refusal(*conflicts.closing);
    } else if (auto prepared = broker.prepare_close(p); !prepared) {
      item.left_out = prepared.error().display();
    } else {
      request = std::move(*prepared);
      item.closing = closing_text(*request, p);
      item.request_id = request->id();
      item.working = std::move(conflicts.others);
    }
    items.push_back(std::move(item));
    requests.push_back(std::move(request));
  }
  if (items.empty()) {
    output.err(fmt::format("No open positions to close in account {}\n", account->id));
    if (format != OutputFormat::Table) {
      output.out(args.dry_run ? format_close_dry_runs(*account, {}, format, false) : format_close_reports({}, format));
    }
    return 0;
  }

  output.err(render_close_all_preview(*account, items));
  std::size_t closing = 0;
  for (const CloseItem& item : items) {
    if (item.left_out) continue;
    ++closing;
    if (!item.working.empty()) {
      output.err(fmt::format("Warning: {}\n", working_orders_warning(item.symbol, item.working)));
    }
  }
  const bool left_out = closing < items.size();
  // The report of the positions left out, after those closed.
  auto left_out_reports = [&](std::vector<CloseReport>& reports) {
    for (const CloseItem& item : items) {
      if (!item.left_out) continue;
      if (format == OutputFormat::Table)
        output.out(fmt::format("Position {}: LEFT OUT: {}\n", item.symbol, *item.left_out));
      reports.push_back(
          CloseReport{item.symbol, item.position.quantity.value_or(0), "", "LEFT_OUT", *item.left_out, {}, {}});
    }
  };
  if (closing == 0) {
    output.err("Nothing to send: every position is left out\n");
    std::vector<CloseReport> reports;
    if (!args.dry_run) left_out_reports(reports);
    if (format != OutputFormat::Table) {
      output.out(args.dry_run ? format_close_dry_runs(*account, {}, format, false)
                              : format_close_reports(reports, format));
    }
    return 1;
  }
  const std::string what =
      closing == 1 ? std::string("close this position") : fmt::format("close these {} positions", closing);
  if (auto held = held_back(ctx, *account, args.dry_run, args.yes, false, what)) {
    if (args.dry_run && format != OutputFormat::Table) {
      std::vector<CloseDryRun> dry_runs;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (requests[i]) dry_runs.push_back(close_dry_run(*requests[i], items[i].position, items[i].symbol));
      }
      output.out(format_close_dry_runs(*account, dry_runs, format, false));
    }
    return worse(*held, left_out ? 1 : 0);
  }

  auto stream = started_events(connection, ctx);
  if (!stream) return 1;
  std::vector<Planned> planned_closes;
  std::vector<std::size_t> item_of;  // the item of each planned close
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!requests[i]) continue;
    OutcomeTarget target = close_target(*requests[i], items[i].position, items[i].symbol, account->id);
    planned_closes.push_back(
        planned(std::move(requests[i]), std::move(target), fmt::format("close of {}", items[i].symbol)));
    item_of.push_back(i);
  }
  std::vector<Reported> results;
  int status = send_and_report(std::move(planned_closes), stream->receiver, *account, command_text(args), args.output,
                               Document::Own, broker, ctx, &results);
  std::vector<CloseReport> reports;
  for (std::size_t k = 0; k < results.size(); ++k) {
    const CloseItem& item = items[item_of[k]];
    Reported& r = results[k];
    reports.push_back(CloseReport{item.symbol, item.position.quantity.value_or(0), r.request_id, r.word, r.reason,
                                  r.remaining, std::move(r.order)});
  }
  left_out_reports(reports);
  if (format != OutputFormat::Table) output.out(format_close_reports(reports, format));
  return worse(status, left_out ? 1 : 0);
}

}  // namespace

int run_order(const command::OrderPlace& args, BrokerConnection& connection, HandlerContext& ctx) {
  const auto account = checked_account(connection.state, ctx);
  if (!account) return 1;
  Output& output = ctx.output;
  Broker& broker = *connection.broker;
  OrderSpec spec = order_spec(args);

  // The instrument's increments; an instrument the broker does not know takes no order.
  auto instrument = broker.instrument_info(spec.symbol);
  if (!instrument) {
    output.err(fmt::format("Cannot check {}: {}\n", spec.symbol, instrument.error().display()));
    return 1;
  }
  if (auto mistake = increment_mistake(spec, *instrument)) {
    output.err(*mistake + "\n");
    return 1;
  }

  // The quote comes over the event stream: it starts before the quote is asked for.
  auto stream = started_events(connection, ctx);
  if (!stream) return 1;
  std::optional<PriceUpdate> quote;
  if (auto quotes = collect_quotes(broker, stream->receiver, {spec.symbol}, ctx.timings.quote_wait); quotes) {
    quote = quotes->quotes.front();
    if (quotes->refused.front())
      output.err(fmt::format("No quote for '{}': {}\n", spec.symbol, *quotes->refused.front()));
  } else {
    output.err(fmt::format("No quote for '{}': {}\n", spec.symbol, quotes.error().display()));
  }

  auto request = broker.prepare_order(spec);
  if (!request) {
    output.err(fmt::format("Not sent: {}\n", request.error().display()));
    return 1;
  }
  std::optional<Result<OrderPrecheck>> precheck;
  if (auto checked = (*request)->precheck(); !checked) {
    precheck = fail(std::move(checked.error()));
  } else if (*checked) {
    precheck = **checked;
  }
  const OrderSituation situation = order_situation(connection.state, broker, *instrument, spec, account->id, ctx.now());
  const std::string quote_wait = wait_seconds_text(ctx.timings.quote_wait);
  output.err(render_order_preview(*account, spec, quote, quote_wait, precheck, (*request)->id(), situation));
  // The prices' warnings ask a second time; the others (the buying power, a closed market, a
  // short sale the broker may refuse) are said and not asked about.
  const std::vector<std::string> far = price_warnings(spec, quote, quote_wait);
  std::vector<std::string> warnings = far;
  if (auto low = buying_power_warning(precheck)) warnings.push_back(*low);
  if (auto closed = closed_market_warning(spec, situation, quote)) warnings.push_back(*closed);
  for (std::string& warning : short_sale_warnings(spec, situation)) warnings.push_back(std::move(warning));
  for (const std::string& warning : warnings) output.err(fmt::format("Warning: {}\n", warning));
  if (auto held = held_back(ctx, *account, args.dry_run, args.yes, args.allow_far_price, "send this order", far)) {
    if (args.dry_run && format_of(args.output) != OutputFormat::Table) {
      output.out(format_order_dry_run(
          OrderDryRun{*account, spec, (*request)->id(), (*request)->text(), quote, precheck, situation, warnings},
          format_of(args.output)));
    }
    return *held;
  }

  OutcomeTarget target;
  target.kind = TradeKind::Order;
  target.ids = {(*request)->id()};
  target.symbol = spec.symbol;
  target.until_filled = spec.order_type == "MARKET";
  std::vector<Planned> requests;
  requests.push_back(planned(std::move(*request), std::move(target)));
  return send_and_report(std::move(requests), stream->receiver, *account, command_text(args), args.output,
                         Document::PerRequest, broker, ctx);
}

int run_cancel(const command::OrderCancel& args, BrokerConnection& connection, HandlerContext& ctx) {
  const auto account = checked_account(connection.state, ctx);
  if (!account) return 1;
  Output& output = ctx.output;
  Broker& broker = *connection.broker;
  const BrokerState& state = connection.state;
  const OutputFormat format = format_of(args.output);
  std::vector<Order> targets;
  if (args.order_id) {
    auto it = std::find_if(state.orders.begin(), state.orders.end(), [&](const Order& o) {
      return o.orderChainId == *args.order_id || o.orderId == *args.order_id;
    });
    if (it == state.orders.end()) {
      output.err(fmt::format("No order {} in account {}: see 'orvane-cli orders'\n", *args.order_id, account->id));
      return 1;
    }
    if (!is_open(*it)) {
      output.err(fmt::format("Order {} is no longer open ({})\n", *args.order_id, it->status.value_or("?")));
      return 1;
    }
    targets.push_back(*it);
  } else {
    for (const Order& o : state.orders) {
      if (!is_open(o) || order_key(o).empty()) continue;
      if (args.symbol && !equals_ignoring_ascii_case(o.instrument.value_or(std::string()), *args.symbol)) continue;
      targets.push_back(o);
    }
    if (targets.empty()) {
      output.err(args.symbol ? fmt::format("No open orders of {} to cancel\n", *args.symbol)
                             : std::string("No open orders to cancel\n"));
      if (format != OutputFormat::Table) output.out(format_orders({}, format));
      return 0;
    }
  }
  output.err(render_cancel_preview(*account, targets));
  const std::string what =
      targets.size() == 1 ? "cancel this order" : fmt::format("cancel these {} orders", targets.size());
  if (auto held = held_back(ctx, *account, args.dry_run, args.yes, false, what)) {
    // A dry run's document: the orders the cancels name, in the form the cancels' answer has.
    if (args.dry_run && format != OutputFormat::Table) {
      if (args.order_id && format == OutputFormat::Json) {
        output.out(order_json(targets.front(), 2) + "\n");
      } else {
        output.out(format_orders(targets, format));
      }
    }
    return *held;
  }

  auto stream = started_events(connection, ctx);
  if (!stream) return 1;
  std::vector<Planned> requests;
  for (const Order& o : targets) {
    OutcomeTarget target;
    target.kind = TradeKind::Cancel;
    target.ids = {order_key(o)};
    for (const auto& id : {o.orderId, o.clientOrderId}) {
      if (id && !id->empty()) target.ids.push_back(*id);
    }
    target.symbol = o.instrument.value_or(std::string());
    const std::string key = order_key(o);
    requests.push_back(
        Planned{[&broker, account_id = account->id, key] { return broker.prepare_cancel(account_id, key); },
                std::move(target), fmt::format("cancel of order {}", key)});
  }
  // `--all` answers with one document: a json array or one csv table of the cancelled orders.
  return send_and_report(std::move(requests), stream->receiver, *account, command_text(args), args.output,
                         args.order_id ? Document::PerRequest : Document::Orders, broker, ctx);
}

int run_close(const command::PositionClose& args, BrokerConnection& connection, HandlerContext& ctx) {
  if (!args.symbol) return run_close_all(args, connection, ctx);
  const auto account = checked_account(connection.state, ctx);
  if (!account) return 1;
  Output& output = ctx.output;
  const BrokerState& state = connection.state;
  const std::string& wanted = *args.symbol;
  auto held = std::find_if(state.positions.begin(), state.positions.end(), [&](const Position& p) {
    return p.symbol && equals_ignoring_ascii_case(*p.symbol, wanted) && p.quantity.value_or(0) != 0;
  });
  if (held == state.positions.end()) {
    output.err(fmt::format("No open position in {} in account {}\n", to_upper_unicode(wanted), account->id));
    return 1;
  }
  const std::string symbol = *held->symbol;
  // A working order that closes the position already would be doubled by this close.
  const CloseConflicts conflicts = close_conflicts(*held, symbol, account->id, state.orders);
  if (conflicts.closing) {
    output.err(closing_order_refusal(*conflicts.closing) + "\n");
    return 1;
  }
  Broker& broker = *connection.broker;
  auto request = broker.prepare_close(*held);
  if (!request) {
    output.err(fmt::format("Not sent: {}\n", request.error().display()));
    return 1;
  }
  output.err(render_close_preview(*account, *held, symbol, closing_text(**request, *held), conflicts.others));
  output.err(fmt::format("Request id:     {}\n", (*request)->id()));
  if (!conflicts.others.empty()) {
    output.err(fmt::format("Warning: {}\n", working_orders_warning(symbol, conflicts.others)));
  }
  if (auto stop = held_back(ctx, *account, args.dry_run, args.yes, false, "close this position")) {
    if (args.dry_run && format_of(args.output) != OutputFormat::Table) {
      output.out(
          format_close_dry_runs(*account, {close_dry_run(**request, *held, symbol)}, format_of(args.output), true));
    }
    return *stop;
  }

  auto stream = started_events(connection, ctx);
  if (!stream) return 1;
  OutcomeTarget target = close_target(**request, *held, symbol, account->id);
  std::vector<Planned> requests;
  requests.push_back(planned(std::move(*request), std::move(target)));
  return send_and_report(std::move(requests), stream->receiver, *account, command_text(args), args.output,
                         Document::PerRequest, broker, ctx);
}

}  // namespace orvane::cli
