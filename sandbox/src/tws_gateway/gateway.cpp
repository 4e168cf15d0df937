#include "tws_gateway/gateway.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "numbers.hpp"

namespace orvane::sandbox::tws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// A time `seconds_ago` before now as TWS writes UTC times: "yyyymmdd-hh:mm:ss".
std::string utc_time_before(std::int64_t seconds_ago) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(seconds_ago);
  return fmt::format("{:%Y%m%d-%H:%M:%S}", fmt::gmtime(t));
}

std::string time_or_ago(const std::string& time, std::int64_t seconds_ago) {
  return time.empty() ? utc_time_before(seconds_ago) : time;
}

bool final_state(std::string_view status) {
  return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" || status == "Inactive";
}

// A fill of `signed_quantity` (negative for a sale) of `order` at `price`: the account's row of
// that symbol changes (and goes when flat), or a new one goes last with the contract as the
// contract details know it. Returns the row as it now is (size 0 when it went).
PositionRow apply_fill(Scenario& s, const PlacedOrder& order, double signed_quantity, double price) {
  auto held = std::find_if(s.positions.begin(), s.positions.end(), [&](const PositionRow& p) {
    return p.account == order.account && p.contract.symbol == order.contract.symbol;
  });
  if (held != s.positions.end()) {
    held->position += signed_quantity;
    PositionRow changed = *held;
    if (held->position == 0) s.positions.erase(held);
    return changed;
  }
  PositionRow added;
  added.account = order.account;
  added.contract = order.contract;
  for (const auto& details : s.contracts) {
    if (details.contract.symbol == order.contract.symbol) added.contract.con_id = details.contract.con_id;
  }
  added.position = signed_quantity;
  added.avg_cost = price;
  s.positions.push_back(added);
  return added;
}

}  // namespace

struct Session;

struct Gateway::Impl : std::enable_shared_from_this<Impl> {
  Impl(Scenario s, GatewayOptions o) : scenario(std::move(s)), options(o) {}

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  std::string host = "127.0.0.1";
  bool running = false;

  // Guarded by mutex: read by the test thread, written by the gateway thread.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Scenario scenario;
  GatewayOptions options;
  std::map<FromClient, std::vector<Reply>> overrides;
  std::vector<Recorded> recorded;
  std::vector<PlacedOrder> placed;
  std::vector<std::int32_t> client_ids;
  std::map<FromClient, std::size_t> handled_count;

  // Gateway thread only.
  std::set<std::shared_ptr<Session>> sessions;

  void accept();
  // Gateway thread: the row to every connection whose position subscription is open.
  void broadcast_position(const PositionRow& row);
  // Recorded before any answer is written, so a client that has its answer always
  // finds its request in `recorded`; counted as handled once the answer is out, which
  // is what wait_for waits for.
  void record(std::int32_t client_id, Fields fields) {
    std::lock_guard lock(mutex);
    recorded.push_back({client_id, std::move(fields)});
  }
  void handled(FromClient request) {
    {
      std::lock_guard lock(mutex);
      ++handled_count[request];
    }
    changed.notify_all();
  }
  void close_all();
};

struct Session : std::enable_shared_from_this<Session> {
  Session(Gateway::Impl& g, tcp::socket s) : gateway(g), socket(std::move(s)) {}

  Gateway::Impl& gateway;
  tcp::socket socket;
  std::array<char, 65536> buffer{};
  ClientStream stream;
  enum class Stage { Version, Framed } stage = Stage::Version;
  bool started = false;
  std::int32_t client_id = -1;
  std::map<std::int32_t, std::string> pnl_subscriptions;  // request id -> account
  std::int32_t market_data_type = 1;                      // 1 live, 3 delayed (reqMarketDataType)
  bool positions_subscribed = false;                      // reqPositions, not yet cancelled
  std::vector<std::weak_ptr<asio::steady_timer>> timers;  // delayed replies, cancelled on close
  std::deque<std::string> outbox;
  bool writing = false;
  bool close_when_flushed = false;
  bool closed = false;

  void start() { read(); }

  // One step of a scripted answer: a message to this client, or a position to every
  // subscribed one, `delay_ms` after the step before.
  struct Timed {
    std::int64_t delay_ms = 0;
    Fields fields;  // none: the step is the position
    std::optional<PositionRow> position;
  };

  // Sends `steps` from `next` on, waiting where a step says so.
  void play(const std::shared_ptr<std::vector<Timed>>& steps, std::size_t next) {
    for (; next < steps->size(); ++next) {
      Timed& step = (*steps)[next];
      if (step.delay_ms > 0) {
        auto timer = later(step.delay_ms);
        step.delay_ms = 0;  // waited for once the timer fires
        timer->async_wait([self = shared_from_this(), timer, steps, next](const error_code& ec) {
          if (!ec && !self->closed) self->play(steps, next);
        });
        return;
      }
      if (step.position) {
        gateway.broadcast_position(*step.position);
      } else {
        send(step.fields);
      }
    }
  }

  void read() {
    socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      if (ec) return self->close();
      self->received(std::string_view(self->buffer.data(), n));
      if (!self->closed) self->read();
    });
  }

  void received(std::string_view bytes) {
    stream.feed(bytes);
    while (!closed && !close_when_flushed) {
      auto body = stream.next();
      if (!body) return close();  // a wrong opening or an over-long message
      if (!*body) return;
      if (stage == Stage::Version) {
        handshake(**body);
        continue;
      }
      auto fields = split_fields(**body);
      if (!fields || fields->empty()) continue;
      handle(std::move(*fields));
    }
  }

  // The first message is the client's version range ("v176..176"), recorded as it came;
  // the answer announces the configured version whatever the range.
  void handshake(const std::string& version_range) {
    gateway.record(-1, Fields{version_range});
    GatewayOptions options;
    std::string time;
    {
      std::lock_guard lock(gateway.mutex);
      options = gateway.options;
      time = gateway.scenario.connection_time;
    }
    if (options.drop_in_handshake) return close();
    stage = Stage::Framed;
    send(hello(options.server_version, time));
  }

  void send(const Fields& fields) { send_bytes(to_frame(fields)); }

  void send_bytes(std::string bytes) {
    if (closed || close_when_flushed) return;
    outbox.push_back(std::move(bytes));
    flush();
  }

  void flush() {
    if (writing || closed) return;
    if (outbox.empty()) {
      if (close_when_flushed) close();
      return;
    }
    writing = true;
    asio::async_write(socket, asio::buffer(outbox.front()),
                      [self = shared_from_this()](const error_code& ec, std::size_t) {
                        self->writing = false;
                        if (ec) return self->close();
                        self->outbox.pop_front();
                        self->flush();
                      });
  }

  void close_after_flush() {
    close_when_flushed = true;
    flush();
  }

  // A timer for a reply sent `delay_ms` from now; a closing connection cancels it.
  std::shared_ptr<asio::steady_timer> later(std::int64_t delay_ms) {
    auto timer = std::make_shared<asio::steady_timer>(socket.get_executor());
    timer->expires_after(std::chrono::milliseconds(delay_ms));
    std::erase_if(timers, [](const auto& t) { return t.expired(); });
    timers.push_back(timer);
    return timer;
  }

  void close() {
    if (closed) return;
    closed = true;
    for (const auto& weak : timers) {
      if (auto timer = weak.lock()) timer->cancel();
    }
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    gateway.sessions.erase(shared_from_this());
  }

  void handle(Fields fields) {
    auto request = static_cast<FromClient>(parse_int32(fields[0]).value_or(0));
    gateway.record(client_id, fields);
    std::optional<std::vector<Reply>> replaced;
    {
      std::lock_guard lock(gateway.mutex);
      auto it = gateway.overrides.find(request);
      if (it != gateway.overrides.end()) replaced = it->second;
    }
    if (!replaced) {
      answer(request, fields);
    } else {
      for (const auto& reply : *replaced) {
        if (reply.kind == Reply::Kind::Close) {
          close_after_flush();
          break;
        }
        if (reply.kind == Reply::Kind::Bytes) send_bytes(reply.bytes);
        if (reply.kind == Reply::Kind::Normal) answer(request, fields);
      }
    }
    gateway.handled(request);
  }

  // A quote as TWS streams it: each price with its size, the sizes once more, the volume and
  // the last trade's time; delayed tick types when the client asked for delayed data. A
  // symbol without a quote gets TWS's "no security definition" error.
  void send_quote(std::int32_t ticker, const std::optional<QuoteRow>& quote) {
    if (!quote) return send(error(ticker, 200, "No security definition has been found for the request"));
    const bool delayed = market_data_type == 3 || market_data_type == 4;
    if (delayed) send(error(ticker, 10167, "Requested market data is not subscribed. Displaying delayed market data."));
    const std::int32_t bid = delayed ? 66 : 1, ask = delayed ? 67 : 2, last = delayed ? 68 : 4;
    const std::int32_t bid_size = delayed ? 69 : 0, ask_size = delayed ? 70 : 3, volume = delayed ? 74 : 8;
    const std::int32_t stamp = delayed ? 88 : 45;
    if (quote->bid) send(tick_price(ticker, bid, *quote->bid, quote->bid_size));
    if (quote->ask) send(tick_price(ticker, ask, *quote->ask, quote->ask_size));
    if (quote->last) send(tick_price(ticker, last, *quote->last, 100));
    if (quote->bid) send(tick_size(ticker, bid_size, quote->bid_size));
    if (quote->ask) send(tick_size(ticker, ask_size, quote->ask_size));
    if (quote->volume > 0) send(tick_size(ticker, volume, quote->volume));
    Fields time = tick_string(ticker, stamp, std::to_string(quote->time ? quote->time : std::time(nullptr)));
    if (quote->time_delay_ms <= 0) return send(time);
    auto timer = later(quote->time_delay_ms);
    timer->async_wait([self = shared_from_this(), timer, time](const error_code& ec) {
      if (!ec) self->send(time);
    });
  }

  // The gateway's own answer to one request.
  void answer(FromClient request, const Fields& f) {
    auto field = [&](std::size_t i) -> std::string { return i < f.size() ? f[i] : std::string(); };
    auto number = [&](std::size_t i) { return parse_int32(field(i)).value_or(0); };
    std::unique_lock lock(gateway.mutex);
    Scenario& s = gateway.scenario;
    switch (request) {
      case FromClient::StartApi: {
        std::int32_t id = number(2);
        bool duplicate = std::any_of(gateway.sessions.begin(), gateway.sessions.end(), [&](const auto& other) {
          return other.get() != this && other->started && other->client_id == id;
        });
        bool busy = std::find(s.busy_client_ids.begin(), s.busy_client_ids.end(), id) != s.busy_client_ids.end();
        if ((duplicate && gateway.options.reject_duplicate_client_id) || busy) {
          lock.unlock();
          send(error(-1, 326, "Unable to connect as the client id is already in use. Retry with a unique client id."));
          return close_after_flush();
        }
        started = true;
        client_id = id;
        gateway.client_ids.push_back(id);
        auto accounts = s.managed_accounts;
        auto next_id = s.next_order_id;
        bool notices = gateway.options.farm_notices;
        lock.unlock();
        gateway.changed.notify_all();
        send(next_valid_id(next_id));
        send(managed_accounts(accounts));
        if (notices) {
          send(error(-1, 2104, "Market data farm connection is OK:usfarm"));
          send(error(-1, 2106, "HMDS data farm connection is OK:ushmds"));
          send(error(-1, 2158, "Sec-def data farm connection is OK:secdefnj"));
        }
        return;
      }
      case FromClient::RequestIds: {
        auto next_id = s.next_order_id;
        lock.unlock();
        return send(next_valid_id(next_id));
      }
      case FromClient::RequestManagedAccounts: {
        auto accounts = s.managed_accounts;
        lock.unlock();
        return send(managed_accounts(accounts));
      }
      case FromClient::RequestPositions: {
        auto rows = s.positions;
        auto fault = s.faults.positions;
        lock.unlock();
        if (fault.error) return send(error(-1, fault.error->code, fault.error->message));
        // Until cancelled, every change of a position follows.
        positions_subscribed = true;
        for (const auto& row : rows) send(position(row));
        if (!fault.withhold_end) send(position_end());
        return;
      }
      case FromClient::CancelPositions:
        positions_subscribed = false;
        return;
      case FromClient::RequestOpenOrders: {
        auto orders = s.open_orders;
        auto fault = s.faults.open_orders;
        lock.unlock();
        if (fault.error) return send(error(-1, fault.error->code, fault.error->message));
        for (const auto& order : orders) {
          if (order.status && order.status_before_order) send(order_status(order.order_id, *order.status));
          send(open_order(order));
          if (order.status && !order.status_before_order) send(order_status(order.order_id, *order.status));
        }
        if (!fault.withhold_end) send(open_order_end());
        return;
      }
      case FromClient::RequestAccountSummary: {
        auto rows = s.account_summary;
        auto fault = s.faults.account_summary;
        lock.unlock();
        std::int32_t req_id = number(2);
        if (fault.error) return send(error(req_id, fault.error->code, fault.error->message));
        for (const auto& row : rows) send(account_summary(req_id, row));
        if (!fault.withhold_end) send(account_summary_end(req_id));
        return;
      }
      case FromClient::RequestPnl: {
        std::int32_t req_id = number(1);
        std::string account = field(2);
        pnl_subscriptions[req_id] = account;
        std::optional<PnlRow> row;
        for (const auto& r : s.pnl) {
          if (r.account == account) row = r;
        }
        lock.unlock();
        if (row) send(pnl(req_id, row->daily, row->unrealized, row->realized));
        return;
      }
      case FromClient::CancelPnl:
        pnl_subscriptions.erase(number(1));
        return;
      case FromClient::PlaceOrder: {
        auto order = read_place_order(f);
        if (!order) {
          lock.unlock();
          return send(error(number(1), 320, fmt::format("Error reading request: {}", order.error())));
        }
        bool duplicate = std::any_of(s.open_orders.begin(), s.open_orders.end(),
                                     [&](const OpenOrderRow& row) { return row.order_id == order->order_id; });
        if (duplicate) {
          lock.unlock();
          return send(error(order->order_id, 103, "Duplicate order id"));
        }
        gateway.placed.push_back(*order);
        if (s.faults.drop_after_place_order) {
          lock.unlock();
          gateway.changed.notify_all();
          return close_after_flush();
        }
        OpenOrderRow row;
        row.order_id = order->order_id;
        row.contract = order->contract;
        row.action = order->action;
        row.total_quantity = order->total_quantity;
        row.order_type = order->order_type;
        row.lmt_price = order->lmt_price;
        row.aux_price = order->aux_price;
        row.tif = order->tif.empty() ? "DAY" : order->tif;
        row.account = order->account;
        row.state = "Submitted";
        row.status = OrderStatusRow{"Submitted", 0, order->total_quantity, 0};
        s.next_order_id = std::max(s.next_order_id, order->order_id + 1);
        std::optional<OrderScriptRow> script;
        for (const auto& r : s.order_scripts) {
          if (r.symbol == order->contract.symbol) script = r;
        }
        if (script) {
          // The script's errors and states in turn; the order stays open unless it ended.
          auto replies = std::make_shared<std::vector<Timed>>();
          double filled = 0;
          double price = 0;
          bool stated = false;
          for (const auto& step : script->steps) {
            if (step.error) {
              replies->push_back({step.delay_ms, error(row.order_id, step.error->code, step.error->message), {}});
              continue;
            }
            filled = step.filled.value_or(step.status == "Filled" ? order->total_quantity : filled);
            if (step.avg_fill_price > 0) price = step.avg_fill_price;
            row.state = step.status;
            row.status = OrderStatusRow{step.status, filled, order->total_quantity - filled, filled > 0 ? price : 0};
            replies->push_back({step.delay_ms, open_order(row), {}});
            replies->push_back({0, order_status(row.order_id, *row.status), {}});
            stated = true;
          }
          if (stated && !final_state(row.state)) s.open_orders.push_back(row);
          if (filled > 0) {
            replies->push_back({0, {}, apply_fill(s, *order, order->action == "BUY" ? filled : -filled, price)});
          }
          lock.unlock();
          gateway.changed.notify_all();
          return play(replies, 0);
        }
        std::optional<OrderRejectRow> reject;
        for (const auto& r : s.order_rejects) {
          if (r.symbol == order->contract.symbol) reject = r;
        }
        std::optional<double> fill_price;
        if (order->order_type == "MKT") {
          for (const auto& q : s.quotes) {
            if (q.symbol == order->contract.symbol && q.last) fill_price = q.last;
          }
        }
        std::optional<PositionRow> changed;
        if (reject) {
          // TWS names the reason in an error for the order, then reports it inactive.
          row.state = "Inactive";
          row.status = OrderStatusRow{"Inactive", 0, order->total_quantity, 0};
          lock.unlock();
          gateway.changed.notify_all();
          send(error(row.order_id, reject->code, reject->message));
          send(open_order(row));
          return send(order_status(row.order_id, *row.status));
        }
        if (fill_price) {
          // A market order fills at once at the last price, and the position changes.
          row.state = "Filled";
          row.status = OrderStatusRow{"Filled", order->total_quantity, 0, *fill_price};
          const double signed_quantity = order->action == "BUY" ? order->total_quantity : -order->total_quantity;
          changed = apply_fill(s, *order, signed_quantity, *fill_price);
        } else {
          s.open_orders.push_back(row);
        }
        lock.unlock();
        gateway.changed.notify_all();
        send(open_order(row));
        send(order_status(row.order_id, *row.status));
        if (changed) gateway.broadcast_position(*changed);
        return;
      }
      case FromClient::CancelOrder: {
        std::int32_t order_id = number(2);
        auto it = std::find_if(s.open_orders.begin(), s.open_orders.end(),
                               [&](const OpenOrderRow& row) { return row.order_id == order_id; });
        if (it == s.open_orders.end()) {
          lock.unlock();
          return send(
              error(order_id, 10147, fmt::format("OrderId {} that needs to be cancelled is not found.", order_id)));
        }
        OrderStatusRow cancelled{"Cancelled", 0, it->total_quantity, 0};
        if (it->status)
          cancelled = {"Cancelled", it->status->filled, it->status->remaining, it->status->avg_fill_price};
        s.open_orders.erase(it);
        lock.unlock();
        send(
            order_status(order_id, {"PendingCancel", cancelled.filled, cancelled.remaining, cancelled.avg_fill_price}));
        send(order_status(order_id, cancelled));
        return send(error(order_id, 202, "Order Canceled - reason:"));
      }
      case FromClient::RequestMatchingSymbols: {
        std::int32_t req_id = number(1);
        std::string pattern = field(2);
        std::vector<SymbolSample> hits;
        for (const auto& sample : s.symbol_samples) {
          if (starts_with_ignoring_case(sample.contract.symbol, pattern)) hits.push_back(sample);
        }
        auto fault = s.faults.symbol_samples;
        lock.unlock();
        if (fault.error) return send(error(req_id, fault.error->code, fault.error->message));
        if (!fault.withhold_end) send(symbol_samples(req_id, hits));
        return;
      }
      case FromClient::RequestContractDetails: {
        std::int32_t req_id = number(2);
        std::int64_t con_id = parse_int64(field(3)).value_or(0);
        std::string symbol = field(4);
        std::string sec_type = field(5);
        std::vector<ContractDetails> hits;
        for (const auto& details : s.contracts) {
          const Contract& c = details.contract;
          if (con_id != 0 && c.con_id != con_id) continue;
          if (!symbol.empty() && c.symbol != symbol) continue;
          if (!sec_type.empty() && c.sec_type != sec_type) continue;
          hits.push_back(details);
        }
        auto fault = s.faults.contract_details;
        lock.unlock();
        if (fault.error) return send(error(req_id, fault.error->code, fault.error->message));
        if (fault.withhold_end) {
          for (const auto& details : hits) send(contract_data(req_id, details));
          return;
        }
        if (hits.empty()) return send(error(req_id, 200, "No security definition has been found for the request"));
        for (const auto& details : hits) send(contract_data(req_id, details));
        return send(contract_data_end(req_id));
      }
      case FromClient::RequestMarketData: {
        // tickerId, then the contract from conId on: the symbol is field 4 and the
        // generic tick list field 16 (no combo legs for a stock).
        std::int32_t ticker = number(2);
        std::string symbol = field(4);
        std::string generic_ticks = field(16);
        std::optional<BorrowRow> row;
        for (const auto& r : s.borrow) {
          if (r.symbol == symbol) row = r;
        }
        std::optional<QuoteRow> quote;
        for (const auto& q : s.quotes) {
          if (q.symbol == symbol) quote = q;
        }
        lock.unlock();
        if (generic_ticks.empty()) return send_quote(ticker, quote);
        if (!row) return;  // no data: the client's wait runs out
        if (row->error) return send(error(ticker, row->error->code, row->error->message));
        if (generic_ticks.find("236") == std::string::npos) return;
        if (row->shortable) send(tick_generic(ticker, 46, *row->shortable));
        if (row->shortable_shares) send(tick_size(ticker, 89, *row->shortable_shares));
        return;
      }
      case FromClient::RequestMarketDataType:
        market_data_type = number(2);
        return;
      case FromClient::RequestCompletedOrders: {
        auto rows = s.completed_orders;
        lock.unlock();
        for (const auto& row : rows) send(completed_order(row, time_or_ago(row.completed_time, row.seconds_ago)));
        return send(completed_orders_end());
      }
      case FromClient::RequestExecutions: {
        std::int32_t req_id = number(2);
        std::string account = field(4);
        auto rows = s.executions;
        lock.unlock();
        for (const auto& row : rows) {
          if (account.empty() || row.account == account) {
            send(exec_details(req_id, row, time_or_ago(row.time, row.seconds_ago)));
          }
        }
        return send(exec_details_end(req_id));
      }
      default:
        return;  // cancellations and requests this gateway does not simulate
    }
  }
};

void Gateway::Impl::accept() {
  acceptor.async_accept([self = shared_from_this()](const error_code& ec, tcp::socket socket) {
    if (ec) return;  // the listener was closed
    bool nagle = false;
    {
      std::lock_guard lock(self->mutex);
      nagle = self->scenario.nagle;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(!nagle), ignored);
    auto session = std::make_shared<Session>(*self, std::move(socket));
    self->sessions.insert(session);
    session->start();
    self->accept();
  });
}

void Gateway::Impl::broadcast_position(const PositionRow& row) {
  for (const auto& session : sessions) {
    if (session->positions_subscribed) session->send(position(row));
  }
}

void Gateway::Impl::close_all() {
  auto all = sessions;
  for (const auto& session : all) session->close();
}

Gateway::Gateway(Scenario scenario, GatewayOptions options)
    : impl_(std::make_shared<Impl>(std::move(scenario), options)) {}

Gateway::~Gateway() { stop(); }

Result<std::uint16_t> Gateway::start(const std::string& host, std::uint16_t port) {
  if (impl_->running) return impl_->port;
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(fmt::format("invalid listen address {}: {}", host, ec.message()));
  tcp::endpoint endpoint(address, port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on {}:{}: {}", host, port, ec.message()));
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->host = host;
  impl_->running = true;
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return impl_->port;
}

void Gateway::stop() {
  if (!impl_->running) return;
  impl_->running = false;
  asio::post(impl_->io, [impl = impl_] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->close_all();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t Gateway::port() const { return impl_->port; }

std::string Gateway::address() const {
  if (impl_->host.find(':') != std::string::npos) return fmt::format("[{}]:{}", impl_->host, impl_->port);
  return fmt::format("{}:{}", impl_->host, impl_->port);
}

void Gateway::override_reply(FromClient request, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides[request] = std::move(replies);
}

void Gateway::clear_overrides() {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides.clear();
}

void Gateway::set_options(const GatewayOptions& options) {
  std::lock_guard lock(impl_->mutex);
  impl_->options = options;
}

void Gateway::update_scenario(const std::function<void(Scenario&)>& change) {
  std::lock_guard lock(impl_->mutex);
  change(impl_->scenario);
}

std::vector<Recorded> Gateway::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<Recorded> Gateway::received(FromClient request) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Recorded> out;
  for (const auto& r : impl_->recorded) {
    if (!r.fields.empty() && parse_int32(r.fields[0]) == static_cast<int>(request)) out.push_back(r);
  }
  return out;
}

bool Gateway::wait_for(FromClient request, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->handled_count[request] >= count; });
}

std::vector<PlacedOrder> Gateway::placed_orders() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->placed;
}

std::vector<std::int32_t> Gateway::client_ids() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->client_ids;
}

std::size_t Gateway::open_connections() const {
  if (!impl_->running) return 0;
  std::mutex done_mutex;
  std::condition_variable done;
  std::optional<std::size_t> count;
  asio::post(impl_->io, [&] {
    std::lock_guard lock(done_mutex);
    count = impl_->sessions.size();
    done.notify_all();
  });
  std::unique_lock lock(done_mutex);
  done.wait(lock, [&] { return count.has_value(); });
  return *count;
}

void Gateway::push(const Fields& fields) { push_raw(to_frame(fields)); }

void Gateway::push_raw(const std::string& bytes) {
  if (!impl_->running) return;
  asio::post(impl_->io, [impl = impl_, bytes] {
    for (const auto& session : impl->sessions) {
      if (session->started) session->send_bytes(bytes);
    }
  });
}

void Gateway::push_pnl(const std::string& account, std::optional<double> daily, std::optional<double> unrealized,
                       std::optional<double> realized) {
  if (!impl_->running) return;
  asio::post(impl_->io, [impl = impl_, account, daily, unrealized, realized] {
    for (const auto& session : impl->sessions) {
      for (const auto& [req_id, subscribed] : session->pnl_subscriptions) {
        if (subscribed == account) session->send(pnl(req_id, daily, unrealized, realized));
      }
    }
  });
}

void Gateway::set_position(const PositionRow& row) {
  PositionRow changed = row;
  {
    std::lock_guard lock(impl_->mutex);
    auto& rows = impl_->scenario.positions;
    auto held = std::find_if(rows.begin(), rows.end(), [&](const PositionRow& p) {
      return p.account == row.account && p.contract.symbol == row.contract.symbol;
    });
    if (held != rows.end()) {
      if (changed.contract.con_id == 0) changed.contract = held->contract;
      if (row.position == 0) {
        rows.erase(held);
      } else {
        *held = changed;
      }
    } else if (row.position != 0) {
      rows.push_back(changed);
    }
  }
  if (!impl_->running) return;
  asio::post(impl_->io, [impl = impl_, changed] { impl->broadcast_position(changed); });
}

void Gateway::add_order(const OpenOrderRow& row, std::int32_t client_id) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!final_state(row.state)) impl_->scenario.open_orders.push_back(row);
  }
  if (!impl_->running) return;
  asio::post(impl_->io, [impl = impl_, row, client_id] {
    for (const auto& session : impl->sessions) {
      if (!session->started || session->client_id != client_id) continue;
      session->send(open_order(row));
      if (row.status) session->send(order_status(row.order_id, *row.status));
    }
  });
}

void Gateway::drop_connections() {
  if (!impl_->running) return;
  asio::post(impl_->io, [impl = impl_] { impl->close_all(); });
}

}  // namespace orvane::sandbox::tws
