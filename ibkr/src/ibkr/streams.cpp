#include "ibkr/streams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <thread>

#include "diag.hpp"
#include "ibkr/convert.hpp"

namespace orvane::ibkr {

namespace {

using Kind = tws::Received::Kind;

// Reads a snapshot answer up to its end marker, at most `timeout` from now. Fails (IO
// kind) when it stops early: an error from TWS, a message that could not be read, the end
// of the connection, or the time running out. (A reader that stops early leaves the rest
// of the answer to the protocol layer, which drops it.)
template <class End, class OnMessage>
Status read_answer(tws::Subscription& sub, std::chrono::milliseconds timeout, OnMessage on_message) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    tws::Received r = sub.next_until(deadline);
    switch (r.kind) {
      case Kind::Message:
        if (std::holds_alternative<End>(*r.message)) return {};
        on_message(*r.message);
        break;
      case Kind::Empty:
        return fail(CoreError::io(fmt::format("no end marker within {}", wait_text(timeout))));
      case Kind::Failed:
      case Kind::Malformed:
      case Kind::Ended:
        return fail(r.failure());
    }
  }
}

}  // namespace

std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return fmt::format("{} s", wait.count() / 1000);
  return fmt::format("{} ms", wait.count());
}

Result<std::vector<Position>> position_snapshot(tws::Client& client, std::string_view account,
                                                std::chrono::milliseconds timeout) {
  std::vector<Position> positions;
  auto take = [&](const tws::Message& m) {
    const auto* row = std::get_if<tws::PositionData>(&m);
    if (row && row->account == account && row->position != 0.0) positions.push_back(convert_position(*row));
  };
  auto sub = client.positions();
  Status read = sub ? read_answer<tws::PositionEnd>(*sub, timeout, take) : fail(sub.error());
  if (!read) {
    diag_always("[ibkr] failed to fetch positions: {}\n", read.error().message());
    return fail(std::move(read.error()));
  }
  return positions;
}

Result<std::vector<Order>> open_order_snapshot(tws::Client& client, std::chrono::milliseconds timeout) {
  KnownOrders known;
  return open_order_snapshot(client, timeout, known);
}

Result<std::vector<Order>> open_order_snapshot(tws::Client& client, std::chrono::milliseconds timeout,
                                               KnownOrders& known) {
  std::vector<Order> orders;
  auto take = [&](const tws::Message& m) {
    if (const auto* status = std::get_if<tws::OrderStatus>(&m)) {
      known.statuses[status->order_id] = *status;
    } else if (const auto* order = std::get_if<tws::OpenOrder>(&m)) {
      known.open[order->order_id] = *order;
      auto it = known.statuses.find(order->order_id);
      orders.push_back(convert_order(*order, it == known.statuses.end() ? nullptr : &it->second));
    }
  };
  auto sub = client.all_open_orders();
  Status read = sub ? read_answer<tws::OpenOrderEnd>(*sub, timeout, take) : fail(sub.error());
  if (!read) {
    diag_always("[ibkr] failed to fetch open orders: {}\n", read.error().message());
    return fail(std::move(read.error()));
  }
  return orders;
}

Result<std::optional<AccountMetrics>> account_summary(tws::Client& client, std::string_view account,
                                                      std::chrono::milliseconds timeout) {
  // Dropping the subscription, on every way out, sends cancelAccountSummary.
  auto sub = client.account_summary("All", kSummaryTags);
  if (!sub) return std::unexpected(sub.error());
  SummaryValues values;
  auto read = read_answer<tws::AccountSummaryEnd>(*sub, timeout, [&](const tws::Message& m) {
    const auto* row = std::get_if<tws::AccountSummary>(&m);
    if (!row || row->account != account) return;
    if (auto value = tws::parse_decimal(row->value)) values.add(row->tag, row->currency, *value);
  });
  if (!read) return fail(std::move(read.error()));
  return summary_metrics(values.by_tag());
}

namespace {

bool is_end_status(std::string_view status) {
  return status == "Cancelled" || status == "ApiCancelled" || status == "Inactive";
}

bool is_taken_status(std::string_view status) {
  return status == "PreSubmitted" || status == "Submitted" || status == "Filled" || status == "PendingCancel";
}

// The versions of an order's messages seen so far, the latest few: an answer that repeats one
// of them tells nothing new, even when it is older than an update TWS pushed since.
constexpr std::size_t kVersionsKept = 16;

template <class T>
bool seen(const std::vector<T>& versions, const T& message) {
  return std::find(versions.begin(), versions.end(), message) != versions.end();
}

template <class T>
void remember(std::vector<T>& versions, const T& message) {
  if (seen(versions, message)) return;
  if (versions.size() == kVersionsKept) versions.erase(versions.begin());
  versions.push_back(message);
}

}  // namespace

OrderBook::OrderBook(KnownOrders known) {
  for (auto& [id, open] : known.open) {
    Facts& facts = orders_[id];
    note_state(facts, open.status, 0);
    remember(facts.seen_opens, open);
    facts.open = std::move(open);
  }
  for (auto& [id, status] : known.statuses) {
    Facts& facts = orders_[id];
    note_state(facts, status.status, status.filled);
    remember(facts.seen_statuses, status);
    facts.status = std::move(status);
  }
}

void OrderBook::note_state(Facts& facts, std::string_view status, double filled) {
  if (is_taken_status(status) || filled > 0) facts.taken = true;
  if (is_end_status(status)) facts.ended = true;
}

bool OrderBook::awaited(std::int32_t id, const SentRequests& sent) {
  return sent.was_placed(id) || sent.cancel_asked(id);
}

void OrderBook::reject_on_end(std::int32_t id, Facts& facts, const SentRequests& sent, Taken& out) {
  if (facts.rejected || !facts.ended || facts.taken || !facts.notice || sent.cancel_asked(id)) return;
  facts.rejected = true;
  const std::string symbol = facts.open ? facts.open->contract.symbol : std::string();
  out.events.emplace_back(event::OrderRejection{OrderRejection{std::to_string(id), symbol, *facts.notice}});
}

OrderBook::Taken OrderBook::take(const tws::Message& message, bool answer, std::string_view account,
                                 const SentRequests& sent) {
  Taken out;
  auto order_event = [&](Order order) {
    out.events.emplace_back(event::Orders{std::string(account), {std::move(order)}});
  };
  if (const auto* status = std::get_if<tws::OrderStatus>(&message)) {
    Facts& facts = orders_[status->order_id];
    if (answer) {
      // Old news leaves the order as last known.
      if (seen(facts.seen_statuses, *status)) return out;
      remember(facts.seen_statuses, *status);
      if (!awaited(status->order_id, sent)) {
        facts.status = *status;
        note_state(facts, status->status, status->filled);
        return out;
      }
    }
    remember(facts.seen_statuses, *status);
    facts.status = *status;
    note_state(facts, status->status, status->filled);
    if (facts.open) order_event(convert_order(*facts.open, &*facts.status));
    reject_on_end(status->order_id, facts, sent, out);
  } else if (const auto* order = std::get_if<tws::OpenOrder>(&message)) {
    Facts& facts = orders_[order->order_id];
    if (answer) {
      if (seen(facts.seen_opens, *order)) return out;
      remember(facts.seen_opens, *order);
      if (!awaited(order->order_id, sent)) {
        facts.open = *order;
        note_state(facts, order->status, 0);
        return out;
      }
    }
    remember(facts.seen_opens, *order);
    facts.open = *order;
    note_state(facts, order->status, 0);
    order_event(convert_order(*facts.open, facts.status ? &*facts.status : nullptr));
    reject_on_end(order->order_id, facts, sent, out);
  } else if (const auto* error = std::get_if<tws::ErrorMessage>(&message)) {
    if (error->id <= 0) return out;  // not about an order
    Facts& facts = orders_[error->id];
    const std::string symbol = facts.open ? facts.open->contract.symbol : std::string();
    switch (tws::code_meaning(error->code)) {
      case tws::CodeMeaning::OrderCancelled:
        break;
      case tws::CodeMeaning::OrderRejected:
        facts.rejected = true;
        out.events.emplace_back(
            event::OrderRejection{OrderRejection{std::to_string(error->id), symbol, error->message}});
        break;
      case tws::CodeMeaning::CancelRefused:
        out.events.emplace_back(
            event::OrderRejection{OrderRejection{std::to_string(error->id), symbol, error->message}});
        break;
      case tws::CodeMeaning::Informational:
      case tws::CodeMeaning::Unlisted:
        out.lines.push_back(
            fmt::format("[ibkr] order {}: TWS notice {}: {}\n", error->id, error->code, error->message));
        if (!facts.taken) facts.notice = error->message;
        reject_on_end(error->id, facts, sent, out);
        break;
    }
  }
  return out;
}

void PositionRows::take(const tws::PositionData& row) {
  // One row per account and contract (by its symbol where TWS gave no contract id).
  auto same = [&](const tws::PositionData& r) {
    return r.account == row.account && r.contract.con_id == row.contract.con_id &&
           (row.contract.con_id != 0 || r.contract.symbol == row.contract.symbol);
  };
  auto it = std::find_if(rows_.begin(), rows_.end(), same);
  if (row.position == 0.0) {
    if (it != rows_.end()) rows_.erase(it);
  } else if (it != rows_.end()) {
    *it = row;
  } else {
    rows_.push_back(row);
  }
}

std::vector<Position> PositionRows::of(std::string_view account) const {
  std::vector<Position> positions;
  for (const tws::PositionData& row : rows_) {
    if (row.account == account) positions.push_back(convert_position(row));
  }
  return positions;
}

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the three threads. When the last of them has ended, the client lets go of its
// sender as well, so that the receiver sees the stream end.
struct StreamLife {
  explicit StreamLife(std::shared_ptr<IbkrClient> c) : client(std::move(c)) {}
  StreamLife(const StreamLife&) = delete;
  StreamLife& operator=(const StreamLife&) = delete;
  ~StreamLife() { client->detach_events(); }
  std::shared_ptr<IbkrClient> client;
};

// Waits on each subscription until a message comes or the idle wait passes (to look at the
// shutdown flag), and ends with the connection.
void run_order_stream(tws::Subscription updates, const std::shared_ptr<IbkrClient>& client, const EventSender& sender,
                      const ShutdownFlag& shutdown, KnownOrders known, const std::shared_ptr<StreamLife>&) {
  OrderBook book(std::move(known));
  const auto idle_wait = client->timings().order_stream_idle_sleep;
  for (bool running = true; running && !shutdown->load();) {
    tws::Received r = updates.next_until(Clock::now() + idle_wait);
    if (r.kind == Kind::Ended) break;
    // An order message that could not be read leaves that order as it was.
    if (r.kind != Kind::Message) continue;
    OrderBook::Taken taken = book.take(*r.message, r.answer, client->current_account(), *client->sent_requests());
    for (const std::string& line : taken.lines) write_diag(line);
    for (StateEvent& event : taken.events) {
      if (!sender.send(std::move(event))) {
        running = false;
        break;
      }
    }
  }
  diag_always("[ibkr] order stream thread exited\n");
}

void run_pnl_stream(tws::Subscription pnl, const std::shared_ptr<IbkrClient>& client, const EventSender& sender,
                    const std::shared_ptr<StreamLife>&) {
  const std::string account = client->current_account();
  for (;;) {
    tws::Received r = pnl.next();
    if (r.kind != Kind::Message) break;
    const auto* update = std::get_if<tws::PnL>(&*r.message);
    if (!update) continue;
    auto tws = client->tws_client();
    if (!tws) break;
    auto summary = account_summary(**tws, account, client->timings().tws_snapshot_timeout);
    AccountMetrics metrics = summary && *summary ? **summary : AccountMetrics{};
    metrics.openPl = update->unrealized_pnl;
    metrics.dayClosedPl = update->realized_pnl.value_or(0.0);
    metrics.dayNetPl = update->daily_pnl;
    metrics.settledFunds.reset();
    metrics.dayOpenPl.reset();
    bool sent = sender.send(event::AccountMetrics{metrics, account});
    tws->reset();
    if (!sent) break;
  }
  diag_always("[ibkr] P&L stream thread exited\n");
}

// Polls the positions every ten ticks. Between polls it waits on a watch of the connection,
// which ends when the connection closes: the thread does not hold the client meanwhile.
void poll_positions(IbkrClient& client, const EventSender& sender, const ShutdownFlag& shutdown) {
  tws::Subscription watch;
  {
    auto tws = client.tws_client();
    if (!tws) return;
    auto watching = (*tws)->watch();
    if (!watching) return;  // the connection has closed
    watch = std::move(*watching);
  }
  const auto tick = client.timings().position_poll_tick;
  for (;;) {
    for (int i = 0; i < 10; ++i) {
      if (shutdown->load()) return;
      if (watch.next_until(Clock::now() + tick).kind == Kind::Ended) return;
    }
    auto tws = client.tws_client();
    if (!tws) return;
    std::string account = client.current_account();
    // A poll that fails (and says so on standard error) reports no positions.
    auto positions = position_snapshot(**tws, account, client.timings().tws_snapshot_timeout);
    bool sent = sender.send(event::Positions{account, std::move(positions).value_or(std::vector<Position>{})});
    tws->reset();
    if (!sent) return;
  }
}

// Keeps the position subscription open: TWS answers with the whole list, then sends each
// position that changes. Every change is reported with the whole list of the current account.
// Returns false when the subscription failed (TWS refused it), so that polling takes over.
bool stream_positions(IbkrClient& client, const EventSender& sender, const ShutdownFlag& shutdown) {
  // From now on fetch_positions asks the stream, which is about to hold the position request.
  client.streamed_positions().update({}, false);
  struct Stopped {
    StreamedPositions& streamed;
    ~Stopped() { streamed.stop(); }
  } stopped{client.streamed_positions()};
  tws::Subscription sub;
  {
    auto tws = client.tws_client();
    if (!tws) return true;
    auto subscribed = (*tws)->positions();
    if (!subscribed) {
      diag_always("[ibkr] failed to fetch positions: {}\n", subscribed.error().message());
      return false;
    }
    sub = std::move(*subscribed);
  }
  PositionRows rows;
  bool complete = false;
  const auto tick = client.timings().position_poll_tick;
  while (!shutdown->load()) {
    tws::Received r = sub.next_until(Clock::now() + tick);
    switch (r.kind) {
      case Kind::Empty:
        continue;
      case Kind::Ended:
        return true;
      case Kind::Failed:
        diag_always("[ibkr] failed to fetch positions: {}\n", r.error);
        return false;
      case Kind::Malformed:
        diag_always("[ibkr] unreadable position message: {}\n", r.error);
        continue;
      case Kind::Message:
        break;
    }
    if (const auto* row = std::get_if<tws::PositionData>(&*r.message)) {
      rows.take(*row);
    } else if (std::holds_alternative<tws::PositionEnd>(*r.message)) {
      complete = true;
    } else {
      continue;
    }
    client.streamed_positions().update(rows.rows(), complete);
    if (!complete) continue;  // the first answer is not whole yet
    const std::string account = client.current_account();
    if (!sender.send(event::Positions{account, rows.of(account)})) return true;
  }
  return true;
}

void run_positions(EventBundle bundle, const EventSender& sender, EventOptions options,
                   const std::shared_ptr<StreamLife>& life) {
  std::shared_ptr<IbkrClient> client = bundle.client;
  std::thread(run_order_stream, std::move(bundle.order_updates), client, sender, bundle.shutdown,
              std::move(bundle.known_orders), life)
      .detach();
  std::thread(run_pnl_stream, std::move(bundle.pnl), client, sender, life).detach();
  if (!options.kept_open || !stream_positions(*client, sender, bundle.shutdown)) {
    poll_positions(*client, sender, bundle.shutdown);
  }
  diag_always("[ibkr] position polling thread exited\n");
}

}  // namespace

EventStream start_event_threads(EventBundle bundle, const EventOptions& options) {
  auto [sender, receiver] = Channel<StateEvent>::create();
  bundle.client->attach_events(sender);
  auto life = std::make_shared<StreamLife>(bundle.client);
  std::thread positions(run_positions, std::move(bundle), std::move(sender), options, std::move(life));
  return EventStream(std::move(receiver), std::move(positions));
}

}  // namespace orvane::ibkr
