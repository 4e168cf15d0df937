#include "ibkr/client.hpp"

#include <fmt/format.h>

#include <chrono>

#include "diag.hpp"
#include "ibkr/borrow.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/history.hpp"
#include "ibkr/streams.hpp"
#include "time_zones.hpp"

namespace orvane::ibkr {

void SentRequests::placed(std::int32_t order_id) {
  std::lock_guard lock(mutex_);
  placed_.insert(order_id);
}

void SentRequests::cancelling(std::int32_t order_id) {
  std::lock_guard lock(mutex_);
  cancels_.insert(order_id);
}

bool SentRequests::was_placed(std::int32_t order_id) const {
  std::lock_guard lock(mutex_);
  return placed_.contains(order_id);
}

bool SentRequests::cancel_asked(std::int32_t order_id) const {
  std::lock_guard lock(mutex_);
  return cancels_.contains(order_id);
}

void StreamedPositions::update(std::vector<tws::PositionData> rows, bool complete) {
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    complete_ = complete;
    rows_ = std::move(rows);
  }
  changed_.notify_all();
}

void StreamedPositions::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    complete_ = false;
    rows_.clear();
  }
  changed_.notify_all();
}

std::optional<std::vector<Position>> StreamedPositions::of(std::string_view account,
                                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  if (!running_) return std::nullopt;
  changed_.wait_for(lock, timeout, [&] { return complete_ || !running_; });
  if (!running_) return std::nullopt;
  std::vector<Position> positions;
  if (!complete_) return positions;
  for (const tws::PositionData& row : rows_) {
    if (row.account == account && row.position != 0.0) positions.push_back(convert_position(row));
  }
  return positions;
}

IbkrClient::IbkrClient(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account, Timings timings)
    : shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      current_account_(std::move(account)),
      timings_(timings) {}

Result<std::shared_ptr<tws::Client>> IbkrClient::tws_client() const {
  std::lock_guard lock(client_mutex_);
  if (!client_) return fail(CoreError::config("IBKR client disconnected"));
  return client_;
}

std::string IbkrClient::current_account() const {
  std::shared_lock lock(account_mutex_);
  return current_account_;
}

Result<std::vector<SymbolMatch>> IbkrClient::search_symbols(std::string_view query) {
  auto client = tws_client();
  if (!client) return fail(client.error());
  auto answer = (*client)->matching_symbols(query);
  if (!answer) return fail(config_failure("Symbol search failed", answer.error()));
  const auto deadline = std::chrono::steady_clock::now() + timings_.tws_snapshot_timeout;
  for (;;) {
    tws::Received r = answer->next_until(deadline);
    switch (r.kind) {
      case tws::Received::Kind::Message: {
        if (const auto* samples = std::get_if<tws::SymbolSamples>(&*r.message)) {
          std::vector<SymbolMatch> matches;
          matches.reserve(samples->descriptions.size());
          for (const auto& description : samples->descriptions) matches.push_back(convert_symbol_sample(description));
          return matches;
        }
        if (std::holds_alternative<tws::ErrorMessage>(*r.message)) continue;  // a notice, not the answer
        return fail(CoreError::config("Symbol search failed: unexpected answer to the symbol search"));
      }
      case tws::Received::Kind::Failed:
      case tws::Received::Kind::Malformed:
        return fail(config_failure("Symbol search failed", r.failure()));
      case tws::Received::Kind::Ended:
        return std::vector<SymbolMatch>{};  // no answer
      case tws::Received::Kind::Empty:
        return fail(CoreError::config(
            fmt::format("Symbol search failed: no answer within {}", wait_text(timings_.tws_snapshot_timeout))));
    }
  }
}

void IbkrClient::request_delayed_data(tws::Client& client) {
  // Lookups running side by side wait here until the setting is written, so that none of
  // their market data requests overtakes it.
  std::call_once(delayed_data_requested_, [&] {
    // A failure to send shows up again, with its reason, on the market data request.
    (void)client.market_data_type(tws::kMarketDataDelayed);
  });
}

Result<Instrument> IbkrClient::instrument_info(std::string_view symbol) {
  auto client = tws_client();
  if (!client) return fail(client.error());
  // The borrow request goes out first, so that its wait overlaps the contract details.
  const tws::Contract contract = stock_contract(symbol);
  request_delayed_data(**client);
  const auto borrow_deadline = std::chrono::steady_clock::now() + timings_.borrow_wait;
  auto ticks = (*client)->market_data(contract, kBorrowGenericTicks);
  auto answer = (*client)->contract_details(contract);
  if (!answer) return fail(config_failure("Contract details failed", answer.error()));
  std::vector<tws::ContractDetails> details;
  const auto deadline = std::chrono::steady_clock::now() + timings_.tws_snapshot_timeout;
  for (bool done = false; !done;) {
    tws::Received r = answer->next_until(deadline);
    switch (r.kind) {
      case tws::Received::Kind::Message:
        if (auto* data = std::get_if<tws::ContractData>(&*r.message)) details.push_back(std::move(data->details));
        if (std::holds_alternative<tws::ContractDataEnd>(*r.message)) done = true;
        break;
      case tws::Received::Kind::Failed:
      case tws::Received::Kind::Malformed:
      case tws::Received::Kind::Ended:
        return fail(config_failure("Contract details failed", r.failure()));
      case tws::Received::Kind::Empty:
        return fail(CoreError::config(
            fmt::format("Contract details failed: no end marker within {}", wait_text(timings_.tws_snapshot_timeout))));
    }
  }
  if (details.empty()) return fail(CoreError::config(fmt::format("No contract found for {}", symbol)));
  Instrument instrument = convert_contract_details(details.front());
  if (ticks) {
    // Dropping the subscription afterwards cancels the market data request.
    instrument.borrow = read_borrow(*ticks, borrow_deadline, timings_.borrow_wait);
  } else {
    BorrowAvailability borrow;
    borrow.unavailable_reason = ticks.error().message();
    instrument.borrow = borrow;
  }
  return instrument;
}

Status IbkrClient::switch_account(std::string_view account_id) {
  std::unique_lock lock(account_mutex_);
  current_account_ = std::string(account_id);
  return {};
}

Status IbkrClient::subscribe_quotes(TextList) { return {}; }
Status IbkrClient::subscribe_depth(TextList, TextList) { return {}; }
Status IbkrClient::subscribe_time_and_sales(TextList, TextList) { return {}; }

Result<std::vector<Position>> IbkrClient::fetch_positions() {
  auto client = tws_client();
  if (!client) return fail(client.error());
  // While a position stream holds the connection's position request, it knows them.
  if (auto streamed = streamed_positions_.of(current_account(), timings_.tws_snapshot_timeout)) return *streamed;
  // A failed snapshot is reported on standard error and taken as no positions.
  return position_snapshot(**client, current_account(), timings_.tws_snapshot_timeout)
      .value_or(std::vector<Position>{});
}

Result<std::vector<Order>> IbkrClient::fetch_orders() {
  auto client = tws_client();
  if (!client) return fail(client.error());
  // A snapshot cut short would pass for the whole list: its failure is the answer.
  auto orders = open_order_snapshot(**client, timings_.tws_snapshot_timeout);
  if (!orders) return fail(config_failure("Open-order snapshot failed", orders.error()));
  return orders;
}

void IbkrClient::attach_events(EventSender sender) {
  std::lock_guard lock(events_mutex_);
  events_ = std::move(sender);
}

void IbkrClient::detach_events() {
  std::lock_guard lock(events_mutex_);
  events_.reset();
  events_ended_ = true;
}

std::optional<std::chrono::system_clock::time_point> IbkrClient::last_message_time() const {
  auto client = tws_client();
  if (!client) return std::nullopt;
  return (*client)->last_message_time();
}

namespace {

// Reads an answer up to its end marker, keeping the records of type T.
template <class T, class End>
Result<std::vector<T>> read_records(tws::Subscription& sub, std::chrono::milliseconds timeout) {
  std::vector<T> records;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    tws::Received r = sub.next_until(deadline);
    switch (r.kind) {
      case tws::Received::Kind::Message:
        if (std::holds_alternative<End>(*r.message)) return records;
        if (auto* record = std::get_if<T>(&*r.message)) records.push_back(std::move(*record));
        break;
      case tws::Received::Kind::Failed:
      case tws::Received::Kind::Malformed:
      case tws::Received::Kind::Ended:
        return fail(r.failure());
      case tws::Received::Kind::Empty:
        return fail(CoreError::io(fmt::format("no end marker within {}", wait_text(timeout))));
    }
  }
}

}  // namespace

Status IbkrClient::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  auto client = tws_client();
  if (!client) return fail(client.error());
  {
    // The answer travels over the event channel: without it, nobody could receive it.
    std::lock_guard lock(events_mutex_);
    if (!events_) {
      return fail(CoreError::config(events_ended_ ? "Order history needs the event stream, which has ended"
                                                  : "Order history needs the event stream, which is not started"));
    }
  }
  const std::string account = current_account();
  const auto wait = timings_.tws_snapshot_timeout;

  // Every client's completed orders, TWS's own included: a trader's history is not only
  // what this program placed.
  auto completed_sub = (*client)->completed_orders(false);
  if (!completed_sub) return fail(config_failure("Completed orders request failed", completed_sub.error()));
  auto completed = read_records<tws::CompletedOrder, tws::CompletedOrdersEnd>(*completed_sub, wait);
  if (!completed) return fail(config_failure("Completed orders request failed", completed.error()));
  tws::ExecutionFilter filter;
  filter.account = account;
  auto executions_sub = (*client)->executions(filter);
  if (!executions_sub) return fail(config_failure("Executions request failed", executions_sub.error()));
  auto executions = read_records<tws::ExecDetails, tws::ExecDetailsEnd>(*executions_sub, wait);
  if (!executions) return fail(config_failure("Executions request failed", executions.error()));

  // TWS writes most times in its own zone without naming it; it runs on this machine, so
  // they are read in the machine's zone, the one TZ sets.
  History history = history_orders(*completed, *executions, account, from_ms, to_ms, machine_zone());
  for (const auto& skipped : history.unreadable) {
    diag_always("[ibkr] order {} skipped: unreadable time '{}'\n", skipped.perm_id, skipped.text);
  }
  std::lock_guard lock(events_mutex_);
  // Gone only after a disconnect in the meantime; the answer then has no reader.
  if (events_) events_->send(event::Orders{account, std::move(history.orders)});
  return {};
}

Status IbkrClient::request_short_locate(std::string_view, std::int64_t, std::string_view) {
  return fail(CoreError::http("Short locate not supported"));
}

Status IbkrClient::accept_short_locate(std::string_view) { return fail(CoreError::http("Short locate not supported")); }

Status IbkrClient::decline_short_locate(std::string_view) {
  return fail(CoreError::http("Short locate not supported"));
}

void IbkrClient::disconnect() {
  diag_always("[ibkr] disconnect: setting shutdown flag\n");
  shutdown_->store(true);
  {
    // The channel reports its end once the threads' senders are gone too.
    std::lock_guard lock(events_mutex_);
    events_.reset();
  }
  std::lock_guard lock(client_mutex_);
  if (client_) {
    // The connection closes once no request in flight holds the client any more.
    client_.reset();
    diag_always("[ibkr] disconnect: client dropped, subscriptions will unblock\n");
  } else {
    diag_always("[ibkr] disconnect: client already gone\n");
  }
}

}  // namespace orvane::ibkr
