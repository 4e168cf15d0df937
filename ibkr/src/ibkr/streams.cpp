#include "ibkr/streams.hpp"

#include <fmt/format.h>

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

void run_order_stream(tws::Subscription updates, const std::shared_ptr<IbkrClient>& client, const EventSender& sender,
                      const ShutdownFlag& shutdown, KnownOrders known) {
  std::map<std::int32_t, tws::OpenOrder>& open_orders = known.open;
  std::map<std::int32_t, tws::OrderStatus>& statuses = known.statuses;
  const auto idle_sleep = client->timings().order_stream_idle_sleep;
  while (!shutdown->load()) {
    tws::Received r = updates.try_next();
    if (r.kind != Kind::Message) {
      std::this_thread::sleep_for(idle_sleep);
      continue;
    }
    std::string account = client->current_account();
    std::optional<Order> changed;
    std::optional<OrderRejection> notice;
    if (const auto* status = std::get_if<tws::OrderStatus>(&*r.message)) {
      statuses[status->order_id] = *status;
      auto it = open_orders.find(status->order_id);
      if (it != open_orders.end()) changed = convert_order(it->second, status);
    } else if (const auto* order = std::get_if<tws::OpenOrder>(&*r.message)) {
      open_orders[order->order_id] = *order;
      auto it = statuses.find(order->order_id);
      changed = convert_order(*order, it == statuses.end() ? nullptr : &it->second);
    } else if (const auto* error = std::get_if<tws::ErrorMessage>(&*r.message)) {
      auto it = open_orders.find(error->id);
      notice = order_notice(*error, it == open_orders.end() ? std::string_view() : it->second.contract.symbol);
    }
    if (changed && !sender.send(event::Orders{account, {std::move(*changed)}})) break;
    if (notice && !sender.send(event::OrderRejection{std::move(*notice)})) break;
  }
  diag_always("[ibkr] order stream thread exited\n");
}

void run_pnl_stream(tws::Subscription pnl, const std::shared_ptr<IbkrClient>& client, const EventSender& sender) {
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

void run_position_polling(EventBundle bundle, EventSender sender) {
  std::shared_ptr<IbkrClient> client = bundle.client;
  std::thread(run_order_stream, std::move(bundle.order_updates), client, sender, bundle.shutdown,
              std::move(bundle.known_orders))
      .detach();
  std::thread(run_pnl_stream, std::move(bundle.pnl), client, sender).detach();
  const auto tick = client->timings().position_poll_tick;
  for (bool running = true; running;) {
    for (int i = 0; i < 10 && running; ++i) {
      if (bundle.shutdown->load()) {
        running = false;
      } else {
        std::this_thread::sleep_for(tick);
      }
    }
    if (!running) break;
    auto tws = client->tws_client();
    if (!tws) break;
    std::string account = client->current_account();
    // A poll that fails (and says so on standard error) reports no positions.
    auto positions = position_snapshot(**tws, account, client->timings().tws_snapshot_timeout);
    bool sent = sender.send(event::Positions{account, std::move(positions).value_or(std::vector<Position>{})});
    tws->reset();
    if (!sent) break;
  }
  diag_always("[ibkr] position polling thread exited\n");
}

}  // namespace

EventStream start_event_threads(EventBundle bundle) {
  auto [sender, receiver] = Channel<StateEvent>::create();
  bundle.client->attach_events(sender);
  std::thread poller(run_position_polling, std::move(bundle), std::move(sender));
  return EventStream(std::move(receiver), std::move(poller));
}

}  // namespace orvane::ibkr
