#include "agent/agent_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "diag.hpp"
#include "views/connect_lines.hpp"

namespace orvane::cli::agent {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// What the pump, the commands' connectors and the session share.
struct Live {
  explicit Live(BrokerKind k) : kind(k) {}

  const BrokerKind kind;
  std::mutex mutex;
  // Counts the connections; a pump serves one and stops when it is no longer the latest.
  std::uint64_t generation = 0;
  bool open = false;
  std::string end_reason;  // why the last session ended
  BrokerState state;
  std::vector<EventSender> listeners;  // of the command that runs
  bool history_window = false;         // a command waits for the answer to a history request
  bool orders_stale = false;           // IBKR: order events came; the open orders are to be read again
  bool reread_in_flight = false;       // IBKR: the open orders are being read again
  std::optional<SystemClock::time_point> last_event;
  bool released = false;           // the connector of the session that ended was disconnected already
  std::shared_ptr<Broker> broker;  // the open session's connector (for facts())
  std::vector<std::shared_ptr<EventQueue>> streams;
  std::vector<std::string> watched_quotes;  // asked for by the streams: asked for again after a new login

  // Under the lock: the lines the streams get.
  void publish(const std::vector<EventLine>& lines) {
    if (lines.empty()) return;
    for (const auto& stream : streams) stream->push(lines);
  }
  // Under the lock: `event` into the state, its lines to the streams first.
  void change(StateEvent&& event) {
    if (!streams.empty()) publish(event_lines(state, event));
    state.apply(std::move(event));
  }
  // Under the lock: the session has ended; the command that listens sees its stream end.
  void end(std::string reason) {
    if (!open) return;
    open = false;
    publish({connection_line("session_ended", reason, state)});
    end_reason = std::move(reason);
    listeners.clear();
  }
};

namespace {

// One event into the live state, by the state store's rules except where a cold run would
// see something else (see the header). Under the lock.
void apply_live(Live& live, StateEvent&& event) {
  if (auto* orders = std::get_if<event::Orders>(&event)) {
    if (live.history_window) return;
    if (live.kind == BrokerKind::Ibkr) {
      // Each update names the orders it changed: they reach the streams (before the update is
      // taken apart below) and take their place in the picture at once, and the open orders are
      // read again once the burst has passed.
      if (!live.streams.empty()) live.publish(event_lines(live.state, event));
      std::vector<Order> merged = live.state.orders;
      for (Order& o : orders->orders) {
        const std::string key = o.orderChainId.value_or(o.orderId.value_or(""));
        auto it = std::find_if(merged.begin(), merged.end(),
                               [&](const Order& m) { return m.orderChainId.value_or(m.orderId.value_or("")) == key; });
        if (it == merged.end()) {
          merged.push_back(std::move(o));
        } else {
          *it = std::move(o);
        }
      }
      std::erase_if(merged, [](const Order& o) { return !is_open(o); });
      live.state.orders = std::move(merged);
      live.orders_stale = true;
      return;
    }
  }
  if (auto* metrics = std::get_if<event::AccountMetrics>(&event); metrics && live.kind == BrokerKind::Ibkr) {
    metrics->metrics.dayNetPl.reset();
  }
  const bool orders = std::holds_alternative<event::Orders>(event);
  live.change(std::move(event));
  // A connect lists the working orders only: one that has ended since leaves the picture.
  if (orders) std::erase_if(live.state.orders, [](const Order& o) { return !is_open(o); });
}

std::string_view stream_end_text(BrokerKind kind) {
  return kind == BrokerKind::Ibkr ? "the TWS connection closed" : "the push channel closed";
}

// IBKR: the open orders as a connect reads them, on a thread of its own so that the pump
// goes on passing events to the command that listens. Order events that come meanwhile (a
// change TWS pushes, not the answers to this request: the connector gives no events for an
// answer that tells nothing new) leave the orders stale for the next read.
void refresh_orders(const std::shared_ptr<Live>& live, std::uint64_t generation,
                    const std::shared_ptr<Broker>& broker) {
  auto orders = broker->fetch_orders();
  std::lock_guard lock(live->mutex);
  if (live->generation != generation) return;
  live->reread_in_flight = false;
  if (!live->open || live->history_window) return;
  if (!orders) {
    // The orders stay as last read; the next order event tries again.
    diag_always("[agent] reading the open orders again failed: {}\n", orders.error().display());
    return;
  }
  const std::string account = live->state.current_account_id().value_or("");
  live->change(event::Orders{account, std::move(*orders)});
}

void pump(const std::shared_ptr<Live>& live, std::uint64_t generation, EventReceiver receiver,
          const std::shared_ptr<Broker>& broker) {
  for (;;) {
    bool stale = false;
    {
      std::lock_guard lock(live->mutex);
      if (live->generation != generation) return;
      stale = live->orders_stale && !live->history_window && !live->reread_in_flight;
    }
    // Order updates come in bursts: the open orders are read once a burst has passed, one read
    // at a time.
    auto received = receiver.recv_timeout(stale ? 20ms : 250ms);
    if (received.status == RecvStatus::Timeout) {
      if (!stale) continue;
      {
        std::lock_guard lock(live->mutex);
        if (live->generation != generation) return;
        live->orders_stale = false;
        live->reread_in_flight = true;
      }
      std::thread(refresh_orders, live, generation, broker).detach();
      continue;
    }
    std::lock_guard lock(live->mutex);
    if (live->generation != generation) return;
    if (received.status == RecvStatus::Disconnected) {
      // Every connector thread has ended (IBKR: the TWS connection closed). The connector is
      // released now, so that what it writes goes to the log, not to the next command.
      live->end(std::string(stream_end_text(live->kind)));
      broker->disconnect();
      live->released = true;
      return;
    }
    StateEvent& event = *received.value;
    if (!std::holds_alternative<event::Idle>(event)) live->last_event = SystemClock::now();
    for (const EventSender& listener : live->listeners) listener.send(event);
    apply_live(*live, std::move(event));
  }
}

// A refusal that means the platform ended the session ends it here too.
void seen_failure(Live& live, const CoreError& error) {
  if (!ends_session(error)) return;
  std::lock_guard lock(live.mutex);
  live.end(fmt::format("a request was refused: {}", error.display()));
}

// A prepared request of the session's connector, whose pre-check and send are seen as the
// other operations' results are.
class WatchedRequest final : public TradeRequest {
 public:
  WatchedRequest(std::unique_ptr<TradeRequest> request, std::shared_ptr<Live> live)
      : TradeRequest(request->kind(), request->id(), request->text()),
        request_(std::move(request)),
        live_(std::move(live)) {}
  Result<std::optional<OrderPrecheck>> precheck() override {
    auto checked = request_->precheck();
    if (!checked) seen_failure(*live_, checked.error());
    return checked;
  }

 protected:
  SendOutcome send_once() override {
    SendOutcome outcome = request_->send();
    if (outcome.error) seen_failure(*live_, *outcome.error);
    return outcome;
  }

 private:
  std::unique_ptr<TradeRequest> request_;
  std::shared_ptr<Live> live_;
};

// The connector as a command sees it: every operation goes to the session's connector; a
// history request opens the window in which Orders events stay out of the live state, and a
// refusal that means the platform ended the session ends it here too, a trade request's
// pre-check and send included. Trading goes by the prepared requests alone: place_order,
// cancel_order and close_position are Broker's own, made of them.
class CommandBroker final : public Broker {
 public:
  CommandBroker(std::shared_ptr<Broker> broker, std::shared_ptr<Live> live)
      : broker_(std::move(broker)), live_(std::move(live)) {}

  Result<std::vector<SymbolMatch>> search_symbols(std::string_view query) override {
    return seen(broker_->search_symbols(query));
  }
  Result<Instrument> instrument_info(std::string_view symbol) override {
    return seen(broker_->instrument_info(symbol));
  }
  Status switch_account(std::string_view account_id) override { return seen(broker_->switch_account(account_id)); }
  Status subscribe_quotes(TextList symbols) override { return seen(broker_->subscribe_quotes(symbols)); }
  Status subscribe_depth(TextList add, TextList remove) override { return seen(broker_->subscribe_depth(add, remove)); }
  Status subscribe_time_and_sales(TextList add, TextList remove) override {
    return seen(broker_->subscribe_time_and_sales(add, remove));
  }
  Result<std::vector<Position>> fetch_positions() override { return seen(broker_->fetch_positions()); }
  Result<std::vector<Order>> fetch_orders() override { return seen(broker_->fetch_orders()); }
  std::string_view name() const override { return broker_->name(); }
  Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) override {
    {
      std::lock_guard lock(live_->mutex);
      live_->history_window = true;
    }
    return seen(broker_->request_order_history(from_ms, to_ms));
  }
  Status request_short_locate(std::string_view symbol, std::int64_t quantity, std::string_view destination) override {
    return seen(broker_->request_short_locate(symbol, quantity, destination));
  }
  Status accept_short_locate(std::string_view locate_id) override {
    return seen(broker_->accept_short_locate(locate_id));
  }
  Status decline_short_locate(std::string_view locate_id) override {
    return seen(broker_->decline_short_locate(locate_id));
  }
  Result<std::unique_ptr<TradeRequest>> prepare_order(const OrderSpec& order) override {
    return watched(seen(broker_->prepare_order(order)));
  }
  Result<std::unique_ptr<TradeRequest>> prepare_cancel(std::string_view account_id,
                                                       std::string_view order_id) override {
    return watched(seen(broker_->prepare_cancel(account_id, order_id)));
  }
  Result<std::unique_ptr<TradeRequest>> prepare_close(const Position& position) override {
    return watched(seen(broker_->prepare_close(position)));
  }
  Status watch_quotes(TextList symbols) override { return seen(broker_->watch_quotes(symbols)); }
  Result<QuoteRequestAnswer> request_quotes(TextList symbols, std::chrono::steady_clock::time_point deadline) override {
    return seen(broker_->request_quotes(symbols, deadline));
  }
  // The session belongs to the agent, not to one command.
  void disconnect() override {}

 private:
  template <class R>
  R seen(R result) {
    if (!result) seen_failure(*live_, result.error());
    return result;
  }

  Result<std::unique_ptr<TradeRequest>> watched(Result<std::unique_ptr<TradeRequest>> request) {
    if (!request) return request;
    return std::make_unique<WatchedRequest>(std::move(*request), live_);
  }

  std::shared_ptr<Broker> broker_;
  std::shared_ptr<Live> live_;
};

bool refused_login(const CoreError& error) { return error.kind() == ErrorKind::Login || ends_session(error); }

}  // namespace

bool ends_session(const CoreError& error) {
  const CoreError::Code code = error.code();
  return code == ErrorCode::http(401) || code == ErrorCode::http(403);
}

Session::Session(Config config, Connector connect, Timings timings)
    : config_(std::move(config)),
      connect_(std::move(connect)),
      timings_(timings),
      live_(std::make_shared<Live>(config_.broker.broker_type)) {}

Session::~Session() {
  std::lock_guard lock(live_->mutex);
  ++live_->generation;  // the pump stops
}

std::optional<std::string> Session::stop_reason() const {
  std::lock_guard lock(live_->mutex);
  return stop_reason_;
}

void Session::stop(std::string reason) {
  std::lock_guard lock(live_->mutex);
  stop_reason_ = std::move(reason);
}

std::optional<int> Session::open(Output& output) {
  std::string ended;
  bool released = false;
  {
    std::lock_guard lock(live_->mutex);
    if (live_->open) return std::nullopt;
    ended = live_->end_reason;
    released = live_->released;
  }
  if (login_refused_) {
    output.err("The login was refused before; it is never tried again.\n");
    return 1;
  }
  const auto now = SteadyClock::now();
  while (!logins_.empty() && now - logins_.front() >= timings_.agent_login_window) logins_.pop_front();
  if (!ended.empty()) {
    if (logins_.size() >= kLoginsPerWindow) {
      const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(timings_.agent_login_window).count();
      const std::string reason =
          fmt::format("the session ended again ({}) after {} logins within {} minutes", ended, logins_.size(), minutes);
      stop(reason);
      output.err(fmt::format("Agent stopped: {}; the next command starts a new agent.\n", reason));
      return 1;
    }
    output.err(fmt::format("[agent] The session ended ({}); logging in again\n", ended));
    std::lock_guard lock(live_->mutex);
    live_->publish({connection_line("logging_in", ended, live_->state)});
  }
  // The connection that ended goes first: TWS then frees its client id.
  if (broker_) {
    if (!released) broker_->disconnect();
    broker_.reset();
  }

  output.err(connecting_line(config_));
  logins_.push_back(now);
  {
    std::lock_guard lock(live_->mutex);
    ++login_count_;
  }
  auto connection = connect_(config_);
  if (!connection) {
    output.err(connection_failed_lines(connection.error()));
    if (refused_login(connection.error())) {
      login_refused_ = true;
      stop("the login was refused");
      // Said only where the agent had a session: a first connect fails as a cold run does.
      if (!ended.empty()) output.err("Agent stopped: the login was refused, and it is never tried again.\n");
    } else {
      stop(fmt::format("the connect failed: {}", connection.error().display()));
    }
    return 1;
  }
  // The session stays open for many commands: its events follow the account as it streams.
  auto stream = connection->start_events(EventOptions{.kept_open = true});
  if (!stream) {
    output.err(connection_failed_lines(stream.error()));
    stop(fmt::format("the event stream did not start: {}", stream.error().display()));
    return 1;
  }
  broker_ = connection->broker;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(live_->mutex);
    connected_since_ = SystemClock::now();
    generation = ++live_->generation;
    BrokerState before = std::exchange(live_->state, std::move(connection->state));
    // The streams learn what changed while the session was down before they hear it is back.
    if (!ended.empty()) live_->publish(change_lines(before, live_->state));
    live_->open = true;
    live_->end_reason.clear();
    live_->released = false;
    live_->history_window = false;
    live_->orders_stale = false;
    live_->reread_in_flight = false;
    live_->last_event.reset();
    live_->broker = broker_;
    live_->publish({connection_line("connected", "", live_->state)});
  }
  // The thread handle goes with the stream's receiver into the pump; it is never joined, as
  // in a cold run.
  if (stream->thread.joinable()) stream->thread.detach();
  std::thread(pump, live_, generation, std::move(stream->receiver), broker_).detach();
  std::vector<std::string> watched;
  {
    std::lock_guard lock(live_->mutex);
    watched = live_->watched_quotes;
  }
  if (!watched.empty()) {
    if (auto asked = broker_->watch_quotes(watched); !asked) {
      output.err(fmt::format("[agent] The quotes of {} could not be asked for again: {}\n", fmt::join(watched, ","),
                             asked.error().display()));
    }
  }
  return std::nullopt;
}

EventQueue::Taken EventQueue::take(std::chrono::milliseconds wait) { return take_until(SteadyClock::now() + wait); }

EventQueue::Taken EventQueue::take_until(SteadyClock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return !lines_.empty() || closed_; });
  Taken taken;
  taken.lines.swap(lines_);
  taken.closed = closed_;
  taken.reason = reason_;
  return taken;
}

void EventQueue::push(std::vector<EventLine> lines) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (lines_.size() + lines.size() > limit_) {
    lines_.clear();
    end_locked(kReaderTooSlow);
    return;
  }
  lines_.insert(lines_.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  changed_.notify_all();
}

void EventQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void EventQueue::end(std::string_view reason) {
  std::lock_guard lock(mutex_);
  if (!closed_) end_locked(reason);
}

void EventQueue::end_locked(std::string_view reason) {
  lines_.push_back(connection_line("stopped", reason, ""));
  reason_ = std::string(reason);
  closed_ = true;
  changed_.notify_all();
}

StreamEnd write_queue(EventQueue& queue, EventWriter& writer, std::chrono::milliseconds heartbeat,
                      std::string* reason) {
  for (;;) {
    // Against the time of the last line written: lines this stream does not write (other
    // streams' quotes, those --types leaves out) do not put the heartbeat off.
    const auto due = writer.heartbeat_due(heartbeat);
    if (SteadyClock::now() >= due) {
      if (!writer.heartbeat()) return StreamEnd::Done;
      continue;
    }
    EventQueue::Taken taken = queue.take_until(due);
    const bool ended = std::any_of(taken.lines.begin(), taken.lines.end(), [](const EventLine& line) {
      return line.type == "connection" && line.data.find("\"session_ended\"") != std::string::npos;
    });
    if (!writer.write(taken.lines)) return StreamEnd::Done;
    if (taken.closed) {
      if (reason != nullptr) *reason = taken.reason;
      return StreamEnd::Closed;
    }
    if (ended) return StreamEnd::SessionEnded;
  }
}

std::shared_ptr<EventQueue> Session::subscribe(bool snapshot) {
  auto queue = std::make_shared<EventQueue>();
  std::lock_guard lock(live_->mutex);
  std::vector<EventLine> first = {live_->open ? connection_line("connected", "", live_->state)
                                              : connection_line("session_ended", live_->end_reason, live_->state)};
  if (snapshot) {
    std::vector<EventLine> state = snapshot_lines(live_->state);
    first.insert(first.end(), state.begin(), state.end());
  }
  queue->push(std::move(first));
  live_->streams.push_back(queue);
  return queue;
}

void Session::unsubscribe(const std::shared_ptr<EventQueue>& queue) {
  std::lock_guard lock(live_->mutex);
  std::erase(live_->streams, queue);
}

Status Session::watch_quotes(TextList symbols) {
  std::shared_ptr<Broker> broker;
  {
    std::lock_guard lock(live_->mutex);
    for (const std::string& symbol : symbols) {
      if (std::find(live_->watched_quotes.begin(), live_->watched_quotes.end(), symbol) == live_->watched_quotes.end())
        live_->watched_quotes.emplace_back(symbol);
    }
    if (live_->open) broker = broker_;
  }
  if (!broker) return fail(CoreError::config("the session has ended"));
  return broker->watch_quotes(symbols);
}

BrokerConnection Session::command_connection() {
  BrokerConnection connection;
  {
    std::lock_guard lock(live_->mutex);
    connection.state = live_->state;
  }
  connection.broker = std::make_shared<CommandBroker>(broker_, live_);
  connection.start_events = EventStarter([live = live_]() -> Result<EventStream> {
    auto [sender, receiver] = Channel<StateEvent>::create();
    std::lock_guard lock(live->mutex);
    // A session that has ended gives a stream that ends at once, as a closed channel does.
    if (live->open) live->listeners.push_back(std::move(sender));
    return EventStream(std::move(receiver), std::thread());
  });
  return connection;
}

void Session::end_command() {
  bool reread = false;
  std::optional<std::string> account;
  {
    std::lock_guard lock(live_->mutex);
    live_->listeners.clear();
    reread = live_->history_window && live_->open;
    live_->history_window = false;
    if (reread && live_->kind == BrokerKind::Ibkr) live_->orders_stale = true;
    account = live_->state.current_account_id();
  }
  // DXtrade sends an account's working orders again when it is selected again; the
  // connect selects it the same way.
  if (reread && config_.broker.broker_type == BrokerKind::Dxtrade && account && broker_) {
    if (auto switched = broker_->switch_account(*account); !switched) {
      diag_always("[agent] reading the working orders again failed: {}\n", switched.error().display());
      if (ends_session(switched.error())) {
        std::lock_guard lock(live_->mutex);
        live_->end(fmt::format("a request was refused: {}", switched.error().display()));
      }
    }
  }
}

void Session::cancel_command() {
  std::lock_guard lock(live_->mutex);
  live_->listeners.clear();
}

Session::Facts Session::facts() const {
  Facts facts;
  std::shared_ptr<Broker> broker;
  {
    std::lock_guard lock(live_->mutex);
    facts.connected = live_->open;
    facts.account = live_->state.current_account_id();
    if (live_->open) facts.connected_since = connected_since_;
    facts.last_event = live_->last_event;
    facts.logins = login_count_;
    if (live_->open) broker = live_->broker;
  }
  if (broker) facts.last_message = broker->last_message_time();
  return facts;
}

}  // namespace orvane::cli::agent
