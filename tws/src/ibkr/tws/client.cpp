#include "ibkr/tws/client.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <variant>

#include "numbers.hpp"

namespace orvane::ibkr::tws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace detail {

// Request ids start far above any order id a client is likely to use: TWS reports
// errors for both in the same id field, and a cancel waiting for order N must not
// receive the failure of request N.
constexpr std::int32_t kFirstRequestId = 1 << 30;

// A subscription that nobody reads cannot grow without limit.
constexpr std::size_t kMaxUnread = 100000;

enum class RouteKind { Ids, ManagedAccounts, Positions, OpenOrders, OrderEvents, Request, Order };

// Where the reader thread leaves messages for one waiting request or subscription.
struct Route {
  Route(RouteKind k, std::int32_t key_) : kind(k), key(key_) {}
  const RouteKind kind;
  const std::int32_t key;
  // Set (under the connection's lock) once the end marker of a position or open-order
  // answer, or an error that ends it, was handed to this route.
  bool answered = false;

  void push(Message message) { put(std::move(message)); }
  // A TWS error: the request is over.
  void fail(std::string error) { put(Failure{std::move(error), true}); }
  // An undecodable message: more of the answer may follow.
  void malformed(std::string error) { put(Failure{std::move(error), false}); }

  void end(const std::string& reason) {
    {
      std::lock_guard lock(mutex_);
      if (!ended_) ended_ = reason;
    }
    ready_.notify_all();
  }

  Received take(bool wait, std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto has_item = [&] { return !items_.empty() || ended_.has_value(); };
    if (wait) {
      if (deadline) {
        ready_.wait_until(lock, *deadline, has_item);
      } else {
        ready_.wait(lock, has_item);
      }
    }
    if (!items_.empty()) {
      auto item = std::move(items_.front());
      items_.pop_front();
      if (auto* message = std::get_if<Message>(&item)) return {Received::Kind::Message, std::move(*message), {}};
      auto& failure = std::get<Failure>(item);
      return {failure.final ? Received::Kind::Failed : Received::Kind::Malformed, std::nullopt,
              std::move(failure.text)};
    }
    if (ended_) return {Received::Kind::Ended, std::nullopt, *ended_};
    return {};
  }

 private:
  struct Failure {
    std::string text;
    bool final;
  };

  void put(std::variant<Message, Failure> item) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      if (items_.size() >= kMaxUnread) {
        items_.clear();
        ended_ = fmt::format("more than {} messages were left unread", kMaxUnread);
      } else {
        items_.push_back(std::move(item));
      }
    }
    ready_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::variant<Message, Failure>> items_;
  std::optional<std::string> ended_;
};

// Lets one request of a kind run at a time (TWS answers a second reqPositions by
// repeating the list, and two readers could not tell whose end marker they see).
struct Slot {
  void acquire() {
    std::unique_lock lock(mutex);
    free.wait(lock, [&] { return !busy; });
    busy = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      busy = false;
    }
    free.notify_one();
  }
  std::mutex mutex;
  std::condition_variable free;
  bool busy = false;
};

struct WriteJob {
  explicit WriteJob(std::string f) : frame(std::move(f)) {}
  void complete(Outcome<void> outcome) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result = std::move(outcome);
    }
    done.notify_all();
  }
  Outcome<void> wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return result.has_value(); });
    return *result;
  }
  std::string frame;
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Outcome<void>> result;
};

class Connection {
 public:
  Connection() : socket_(io_) {}
  ~Connection() { shutdown("connection released"); }

  Outcome<void> open(const std::string& host, const std::string& port, Clock::time_point deadline,
                     std::chrono::milliseconds timeout);
  Outcome<ServerHello> handshake(Clock::time_point deadline, std::chrono::milliseconds timeout);
  void start_reader();
  void mark_established() {
    std::lock_guard lock(mutex_);
    established_ = true;
  }

  // Writes one framed message; returns once it is written or the connection is gone.
  Outcome<void> send(std::string frame);

  Outcome<std::shared_ptr<Route>> add_route(RouteKind kind, std::int32_t key);
  void remove_route(const std::shared_ptr<Route>& route);

  // Closes the connection (if still open) and waits for the reader thread to end.
  void shutdown(const std::string& reason);

  std::int32_t take_order_id() { return next_order_id_.fetch_add(1); }
  void raise_order_id(std::int32_t id) {
    std::int32_t current = next_order_id_.load();
    while (current < id && !next_order_id_.compare_exchange_weak(current, id)) {
    }
  }
  std::int32_t next_request_id() { return next_request_id_.fetch_add(1); }

  const std::shared_ptr<Slot>& positions_slot() const { return positions_slot_; }
  const std::shared_ptr<Slot>& open_orders_slot() const { return open_orders_slot_; }

 private:
  void close(const std::string& reason);
  void start_read();
  void drain_decoder();
  void start_write();
  std::string read_error_text(const error_code& ec);

  std::vector<std::shared_ptr<Route>> routes_of(RouteKind kind, std::optional<std::int32_t> key = std::nullopt);
  // Routes for one message of a position or open-order answer (none while the rest of
  // an abandoned answer is being skipped).
  std::vector<std::shared_ptr<Route>> answer_routes(RouteKind kind, bool end_marker);
  // Position or open-order routes still waiting for their end marker, which count as
  // answered from now on: TWS sends no end marker after an error.
  std::vector<std::shared_ptr<Route>> end_unanswered(RouteKind kind);
  void dispatch(Message message);
  void dispatch_failure(const DecodeError& error);

  asio::io_context io_;
  tcp::socket socket_;
  std::thread thread_;
  std::array<char, 65536> buffer_{};
  FrameDecoder decoder_;  // reader thread only (the connecting thread before it starts)

  std::mutex mutex_;  // guards everything below
  bool closed_ = false;
  bool established_ = false;
  std::string reason_;
  std::vector<std::shared_ptr<Route>> routes_;
  std::deque<std::shared_ptr<WriteJob>> writes_;
  bool writing_ = false;
  // Answers whose reader left before their end marker: their remaining messages are
  // dropped so the next request of that kind does not take them for its own.
  int skip_position_answers_ = 0;
  int skip_open_order_answers_ = 0;

  std::atomic<std::int32_t> next_order_id_{0};
  std::atomic<std::int32_t> next_request_id_{kFirstRequestId};
  std::shared_ptr<Slot> positions_slot_ = std::make_shared<Slot>();
  std::shared_ptr<Slot> open_orders_slot_ = std::make_shared<Slot>();
};

Outcome<void> Connection::open(const std::string& host, const std::string& port, Clock::time_point deadline,
                               std::chrono::milliseconds timeout) {
  tcp::resolver resolver(io_);
  asio::steady_timer timer(io_);
  timer.expires_at(deadline);
  std::optional<std::string> failure;
  bool connected = false;
  bool timed_out = false;
  resolver.async_resolve(host, port, [&](const error_code& ec, const tcp::resolver::results_type& results) {
    if (ec) {
      if (!timed_out) failure = fmt::format("cannot resolve host {}: {}", host, ec.message());
      timer.cancel();
      return;
    }
    asio::async_connect(socket_, results, [&](const error_code& ec2, const tcp::endpoint&) {
      if (ec2) {
        if (!timed_out) failure = fmt::format("TCP connect failed: {}", ec2.message());
      } else {
        connected = true;
      }
      timer.cancel();
    });
  });
  timer.async_wait([&](const error_code& ec) {
    if (ec || connected || failure) return;
    timed_out = true;
    resolver.cancel();
    error_code ignored;
    socket_.close(ignored);
  });
  io_.run();
  io_.restart();
  if (!connected) {
    if (timed_out) return std::unexpected(fmt::format("timed out after {} ms connecting", timeout.count()));
    return std::unexpected(failure.value_or("TCP connect failed"));
  }
  error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  return {};
}

Outcome<ServerHello> Connection::handshake(Clock::time_point deadline, std::chrono::milliseconds timeout) {
  const std::string opening = encode_handshake();
  asio::steady_timer timer(io_);
  timer.expires_at(deadline);
  std::optional<std::string> body;
  std::optional<std::string> failure;
  bool done = false;
  bool timed_out = false;
  auto finish = [&] {
    done = true;
    timer.cancel();
  };
  std::function<void()> read_more = [&] {
    socket_.async_read_some(asio::buffer(buffer_), [&](const error_code& ec, std::size_t n) {
      if (ec) {
        if (!timed_out) failure = read_error_text(ec);
        return finish();
      }
      decoder_.feed(std::string_view(buffer_.data(), n));
      auto next = decoder_.next();
      if (!next) {
        failure = next.error();
        return finish();
      }
      if (*next) {
        body = std::move(**next);
        return finish();
      }
      read_more();
    });
  };
  asio::async_write(socket_, asio::buffer(opening), [&](const error_code& ec, std::size_t) {
    if (ec) {
      if (!timed_out) failure = read_error_text(ec);
      return finish();
    }
    read_more();
  });
  timer.async_wait([&](const error_code& ec) {
    if (ec || done) return;
    timed_out = true;
    error_code ignored;
    socket_.cancel(ignored);
  });
  io_.run();
  io_.restart();
  if (timed_out) {
    return std::unexpected(fmt::format("timed out after {} ms waiting for the API handshake answer", timeout.count()));
  }
  if (failure) return std::unexpected(*failure);
  if (!body) return std::unexpected(std::string("API handshake failed"));
  auto fields = split_fields(*body);
  if (!fields) return std::unexpected(fields.error());
  return decode_server_hello(*fields);
}

std::string Connection::read_error_text(const error_code& ec) {
  bool established = false;
  {
    std::lock_guard lock(mutex_);
    established = established_;
  }
  if (ec == asio::error::eof || ec == asio::error::connection_reset) {
    return established ? "connection closed by TWS/Gateway"
                       : "connection reset by TWS/Gateway during the API handshake";
  }
  return fmt::format("connection to TWS/Gateway lost: {}", ec.message());
}

void Connection::start_reader() {
  thread_ = std::thread([this] {
    try {
      drain_decoder();
      start_read();
      io_.run();
    } catch (const std::exception& e) {
      close(fmt::format("TWS reader stopped: {}", e.what()));
    } catch (...) {
      close("TWS reader stopped");
    }
  });
}

void Connection::start_read() {
  socket_.async_read_some(asio::buffer(buffer_), [this](const error_code& ec, std::size_t n) {
    if (ec) {
      if (ec != asio::error::operation_aborted) close(read_error_text(ec));
      return;
    }
    decoder_.feed(std::string_view(buffer_.data(), n));
    drain_decoder();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    start_read();
  });
}

void Connection::drain_decoder() {
  for (;;) {
    auto next = decoder_.next();
    if (!next) {
      // The length prefix cannot be trusted any more: nothing after it can be read.
      close(next.error());
      return;
    }
    if (!*next) return;
    auto decoded = decode_body(**next);
    if (decoded) {
      dispatch(std::move(*decoded));
    } else {
      dispatch_failure(decoded.error());
    }
  }
}

Outcome<void> Connection::send(std::string frame) {
  auto job = std::make_shared<WriteJob>(std::move(frame));
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(reason_);
    writes_.push_back(job);
  }
  asio::post(io_, [this] { start_write(); });
  return job->wait();
}

void Connection::start_write() {
  std::shared_ptr<WriteJob> job;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || writing_ || writes_.empty()) return;
    writing_ = true;
    job = writes_.front();
  }
  asio::async_write(socket_, asio::buffer(job->frame), [this, job](const error_code& ec, std::size_t) {
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
      if (!writes_.empty() && writes_.front() == job) writes_.pop_front();
    }
    if (ec) {
      std::string text = ec == asio::error::operation_aborted ? "connection closed" : read_error_text(ec);
      job->complete(std::unexpected(text));
      close(text);
      return;
    }
    job->complete({});
    start_write();
  });
}

void Connection::close(const std::string& reason) {
  std::vector<std::shared_ptr<Route>> routes;
  std::deque<std::shared_ptr<WriteJob>> writes;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    reason_ = reason;
    routes.swap(routes_);
    writes.swap(writes_);
    // The message being written may already be on the wire: its own completion
    // handler reports how it went.
    if (writing_ && !writes.empty()) writes.pop_front();
  }
  for (auto& route : routes) route->end(reason);
  for (auto& job : writes) job->complete(std::unexpected(reason));
  asio::post(io_, [this] {
    error_code ignored;
    socket_.close(ignored);
  });
}

void Connection::shutdown(const std::string& reason) {
  close(reason);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

Outcome<std::shared_ptr<Route>> Connection::add_route(RouteKind kind, std::int32_t key) {
  auto route = std::make_shared<Route>(kind, key);
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(reason_);
  routes_.push_back(route);
  return route;
}

void Connection::remove_route(const std::shared_ptr<Route>& route) {
  std::lock_guard lock(mutex_);
  if (std::erase(routes_, route) == 0 || route->answered) return;
  if (route->kind == RouteKind::Positions) ++skip_position_answers_;
  if (route->kind == RouteKind::OpenOrders) ++skip_open_order_answers_;
}

std::vector<std::shared_ptr<Route>> Connection::answer_routes(RouteKind kind, bool end_marker) {
  std::vector<std::shared_ptr<Route>> out;
  std::lock_guard lock(mutex_);
  int& skip = kind == RouteKind::Positions ? skip_position_answers_ : skip_open_order_answers_;
  if (skip > 0) {
    if (end_marker) --skip;
    return out;
  }
  for (const auto& route : routes_) {
    if (route->kind != kind) continue;
    if (end_marker) route->answered = true;
    out.push_back(route);
  }
  return out;
}

std::vector<std::shared_ptr<Route>> Connection::end_unanswered(RouteKind kind) {
  std::vector<std::shared_ptr<Route>> out;
  std::lock_guard lock(mutex_);
  for (const auto& route : routes_) {
    if (route->kind != kind || route->answered) continue;
    route->answered = true;
    out.push_back(route);
  }
  return out;
}

std::vector<std::shared_ptr<Route>> Connection::routes_of(RouteKind kind, std::optional<std::int32_t> key) {
  std::vector<std::shared_ptr<Route>> out;
  std::lock_guard lock(mutex_);
  for (const auto& route : routes_) {
    if (route->kind == kind && (!key || route->key == *key)) out.push_back(route);
  }
  return out;
}

void Connection::dispatch(Message message) {
  auto deliver = [&](RouteKind kind, std::optional<std::int32_t> key = std::nullopt) {
    for (auto& route : routes_of(kind, key)) route->push(message);
  };
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, NextValidId>) {
          raise_order_id(m.order_id);
          deliver(RouteKind::Ids);
        } else if constexpr (std::is_same_v<T, ManagedAccounts>) {
          deliver(RouteKind::ManagedAccounts);
        } else if constexpr (std::is_same_v<T, PositionData> || std::is_same_v<T, PositionEnd>) {
          for (auto& route : answer_routes(RouteKind::Positions, std::is_same_v<T, PositionEnd>)) route->push(message);
        } else if constexpr (std::is_same_v<T, OpenOrder> || std::is_same_v<T, OrderStatus>) {
          for (auto& route : answer_routes(RouteKind::OpenOrders, false)) route->push(message);
          deliver(RouteKind::OrderEvents);
          deliver(RouteKind::Order, m.order_id);
        } else if constexpr (std::is_same_v<T, OpenOrderEnd>) {
          for (auto& route : answer_routes(RouteKind::OpenOrders, true)) route->push(message);
        } else if constexpr (std::is_same_v<T, AccountSummary> || std::is_same_v<T, AccountSummaryEnd> ||
                             std::is_same_v<T, PnL> || std::is_same_v<T, SymbolSamples> ||
                             std::is_same_v<T, ContractData> || std::is_same_v<T, ContractDataEnd>) {
          deliver(RouteKind::Request, m.req_id);
        } else if constexpr (std::is_same_v<T, ExecDetails>) {
          deliver(RouteKind::Request, m.req_id);
          deliver(RouteKind::OrderEvents);
        } else if constexpr (std::is_same_v<T, CommissionReport>) {
          deliver(RouteKind::OrderEvents);
        } else if constexpr (std::is_same_v<T, ErrorMessage>) {
          if (m.id == -1) {
            // Notices about the connection; the connect procedure watches them.
            deliver(RouteKind::Ids);
            // reqPositions and reqAllOpenOrders carry no request id, so TWS reports their
            // failure (321 "Error validating request", for one) under id -1, beside its
            // notices about the connection. Informational notices (the farm status
            // lines above all) never end a request. Any other -1 error ends the position
            // and open-order requests still waiting for their end marker: only one of
            // each kind runs at a time, and when both run the error does not say which
            // one it is about, so both end. An unrelated -1 error in that window ends
            // them too: a failure the caller reports at once, where waiting for an end
            // marker that an error has replaced would only end at the caller's limit.
            if (!is_informational(m.code)) {
              for (auto& route : end_unanswered(RouteKind::Positions)) route->fail(error_text(m));
              for (auto& route : end_unanswered(RouteKind::OpenOrders)) route->fail(error_text(m));
            }
            return;
          }
          auto targets = routes_of(RouteKind::Request, m.id);
          bool for_request = !targets.empty();
          for (auto& route : routes_of(RouteKind::Order, m.id)) targets.push_back(route);
          for (auto& route : targets) {
            if (is_informational(m.code)) {
              route->push(message);
            } else {
              route->fail(error_text(m));
            }
          }
          // Errors about orders reach the order-event subscriptions as notices.
          if (!for_request) deliver(RouteKind::OrderEvents);
        }
        // UnknownMessage: skipped.
      },
      message);
}

void Connection::dispatch_failure(const DecodeError& error) {
  auto fail = [&](RouteKind kind, std::optional<std::int32_t> key = std::nullopt) {
    for (auto& route : routes_of(kind, key)) route->malformed(error.text);
  };
  switch (error.msg_id) {
    case in::kPosition:
      for (auto& route : answer_routes(RouteKind::Positions, false)) route->malformed(error.text);
      break;
    case in::kPositionEnd:
      // Still the end of that answer, whatever else is wrong with it.
      for (auto& route : answer_routes(RouteKind::Positions, true)) route->malformed(error.text);
      break;
    case in::kOpenOrder:
    case in::kOrderStatus:
      for (auto& route : answer_routes(RouteKind::OpenOrders, false)) route->malformed(error.text);
      fail(RouteKind::OrderEvents);
      fail(RouteKind::Order, error.key);
      break;
    case in::kOpenOrderEnd:
      for (auto& route : answer_routes(RouteKind::OpenOrders, true)) route->malformed(error.text);
      break;
    case in::kAccountSummary:
    case in::kAccountSummaryEnd:
    case in::kPnl:
    case in::kSymbolSamples:
    case in::kContractData:
    case in::kContractDataEnd:
      // Without a readable request id the fault could belong to any request.
      fail(RouteKind::Request, error.key);
      break;
    case in::kExecutionData:
    case in::kCommissionReport:
      fail(RouteKind::OrderEvents);
      break;
    case in::kErrMsg:
      if (error.key && *error.key != -1) {
        fail(RouteKind::Request, error.key);
        fail(RouteKind::Order, error.key);
      } else {
        fail(RouteKind::Ids);
      }
      break;
    case in::kNextValidId:
      fail(RouteKind::Ids);
      break;
    case in::kManagedAccounts:
      fail(RouteKind::ManagedAccounts);
      break;
    default:
      break;  // a message nobody waits for
  }
}

// What Client needs of Subscription's insides.
struct SubscriptionAccess {
  static void hold(Subscription& sub, std::shared_ptr<Slot> slot) {
    sub.slot_ = std::move(slot);
    sub.slot_->acquire();
  }

  // Registers a route, sends the request and hands both to the subscription. An empty
  // request means a subscription to messages that come unasked.
  static Outcome<Subscription> open(Subscription sub, const std::shared_ptr<Connection>& connection, RouteKind kind,
                                    std::int32_t key, const Outcome<std::string>& request,
                                    const Outcome<std::string>& cancel) {
    if (!request) return std::unexpected(request.error());
    if (!cancel) return std::unexpected(cancel.error());
    auto route = connection->add_route(kind, key);
    if (!route) return std::unexpected(route.error());
    sub.route_ = *route;
    sub.connection_ = connection;
    if (!request->empty()) {
      if (auto sent = connection->send(*request); !sent) return std::unexpected(sent.error());
    }
    sub.cancel_frame_ = *cancel;
    return sub;
  }
};

}  // namespace detail

using detail::Connection;
using detail::RouteKind;
using detail::SubscriptionAccess;

// ---- Subscription ----

Subscription::Subscription() = default;

Subscription::Subscription(Subscription&& other) noexcept
    : route_(std::move(other.route_)),
      connection_(std::move(other.connection_)),
      cancel_frame_(std::move(other.cancel_frame_)),
      slot_(std::move(other.slot_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    release();
    route_ = std::move(other.route_);
    connection_ = std::move(other.connection_);
    cancel_frame_ = std::move(other.cancel_frame_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

Subscription::~Subscription() { release(); }

void Subscription::release() {
  if (route_) {
    if (auto connection = connection_.lock()) {
      connection->remove_route(route_);
      if (!cancel_frame_.empty()) (void)connection->send(std::move(cancel_frame_));
    }
    route_.reset();
  }
  cancel_frame_.clear();
  if (slot_) {
    slot_->release();
    slot_.reset();
  }
}

Received Subscription::next() {
  if (!route_) return {Received::Kind::Ended, std::nullopt, "subscription closed"};
  return route_->take(true, std::nullopt);
}

Received Subscription::next_until(std::chrono::steady_clock::time_point deadline) {
  if (!route_) return {Received::Kind::Ended, std::nullopt, "subscription closed"};
  return route_->take(true, deadline);
}

Received Subscription::try_next() {
  if (!route_) return {Received::Kind::Ended, std::nullopt, "subscription closed"};
  return route_->take(false, std::nullopt);
}

// ---- Client ----

Outcome<std::pair<std::string, std::string>> split_address(std::string_view address) {
  auto colon = address.rfind(':');
  auto invalid = [&] {
    return std::unexpected(fmt::format("invalid address {:?}: expected host:port", std::string(address)));
  };
  if (colon == std::string_view::npos || colon == 0) return invalid();
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto number = parse_int32(port);
  if (host.empty() || !number || *number < 1 || *number > 65535 || port.front() == '+' || port.front() == '-') {
    return invalid();
  }
  return std::pair<std::string, std::string>(std::string(host), std::string(port));
}

Client::Client(std::shared_ptr<Connection> connection, ServerHello hello, std::int32_t client_id)
    : connection_(std::move(connection)), hello_(std::move(hello)), client_id_(client_id) {}

Client::~Client() { connection_->shutdown("TWS client disconnected"); }

Outcome<std::shared_ptr<Client>> Client::connect(std::string_view address, std::int32_t client_id,
                                                 std::chrono::milliseconds timeout) {
  auto parts = split_address(address);
  if (!parts) return std::unexpected(parts.error());
  const auto deadline = Clock::now() + timeout;
  auto connection = std::make_shared<Connection>();
  if (auto opened = connection->open(parts->first, parts->second, deadline, timeout); !opened) {
    return std::unexpected(opened.error());
  }
  auto hello = connection->handshake(deadline, timeout);
  if (!hello) return std::unexpected(hello.error());

  // The server accepts the client by sending its first nextValidId after startApi;
  // a refusal is an error notice followed by the connection being dropped.
  auto ids = connection->add_route(RouteKind::Ids, 0);
  if (!ids) return std::unexpected(ids.error());
  connection->start_reader();
  auto start = encode_start_api(client_id);
  if (!start) return std::unexpected(start.error());
  if (auto sent = connection->send(*start); !sent) return std::unexpected(sent.error());

  std::string notice;
  for (;;) {
    Received r = (*ids)->take(true, deadline);
    auto with_notice = [&](std::string text) { return notice.empty() ? text : fmt::format("{} ({})", text, notice); };
    switch (r.kind) {
      case Received::Kind::Message:
        if (std::holds_alternative<NextValidId>(*r.message)) {
          connection->remove_route(*ids);
          connection->mark_established();
          return std::shared_ptr<Client>(new Client(std::move(connection), std::move(*hello), client_id));
        }
        if (const auto* error = std::get_if<ErrorMessage>(&*r.message); error && !is_informational(error->code)) {
          notice = error_text(*error);
        }
        continue;
      case Received::Kind::Failed:
      case Received::Kind::Malformed:
        return std::unexpected(with_notice(r.error));
      case Received::Kind::Ended:
        return std::unexpected(with_notice(r.error));
      case Received::Kind::Empty:
        return std::unexpected(with_notice(
            fmt::format("timed out after {} ms waiting for TWS/Gateway to accept the API client", timeout.count())));
    }
  }
}

std::int32_t Client::take_order_id() { return connection_->take_order_id(); }

std::int32_t Client::next_request_id() { return connection_->next_request_id(); }

namespace {

// Sends `request` and waits for the first `Answer` on a route of `kind`; `what` names the
// answer in the timeout text.
template <class Answer>
Outcome<Answer> single_answer(Connection& connection, RouteKind kind, Outcome<std::string> request,
                              std::chrono::milliseconds timeout, std::string_view what) {
  if (!request) return std::unexpected(request.error());
  auto route = connection.add_route(kind, 0);
  if (!route) return std::unexpected(route.error());
  struct Unregister {
    Connection& c;
    std::shared_ptr<detail::Route> r;
    ~Unregister() { c.remove_route(r); }
  } unregister{connection, *route};
  if (auto sent = connection.send(std::move(*request)); !sent) return std::unexpected(sent.error());
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Received r = (*route)->take(true, deadline);
    switch (r.kind) {
      case Received::Kind::Message:
        if (auto* answer = std::get_if<Answer>(&*r.message)) return std::move(*answer);
        continue;
      case Received::Kind::Failed:
      case Received::Kind::Malformed:
      case Received::Kind::Ended:
        return std::unexpected(r.error);
      case Received::Kind::Empty:
        return std::unexpected(fmt::format("timed out after {} ms waiting for {}", timeout.count(), what));
    }
  }
}

}  // namespace

Outcome<std::vector<std::string>> Client::managed_accounts(std::chrono::milliseconds timeout) {
  auto answer = single_answer<ManagedAccounts>(*connection_, RouteKind::ManagedAccounts, encode_req_managed_accts(),
                                               timeout, "the managed accounts");
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->accounts);
}

Outcome<std::int32_t> Client::request_next_order_id(std::chrono::milliseconds timeout) {
  auto answer =
      single_answer<NextValidId>(*connection_, RouteKind::Ids, encode_req_ids(), timeout, "the next order id");
  if (!answer) return std::unexpected(answer.error());
  return answer->order_id;
}

Outcome<Subscription> Client::positions() {
  Subscription sub;
  SubscriptionAccess::hold(sub, connection_->positions_slot());
  return SubscriptionAccess::open(std::move(sub), connection_, RouteKind::Positions, 0, encode_req_positions(),
                                  encode_cancel_positions());
}

Outcome<Subscription> Client::all_open_orders() {
  Subscription sub;
  SubscriptionAccess::hold(sub, connection_->open_orders_slot());
  return SubscriptionAccess::open(std::move(sub), connection_, RouteKind::OpenOrders, 0, encode_req_all_open_orders(),
                                  std::string());
}

Outcome<Subscription> Client::account_summary(std::string_view group, std::string_view tags) {
  std::int32_t id = next_request_id();
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Request, id,
                                  encode_req_account_summary(id, group, tags), encode_cancel_account_summary(id));
}

Outcome<Subscription> Client::pnl(std::string_view account, std::string_view model_code) {
  std::int32_t id = next_request_id();
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Request, id,
                                  encode_req_pnl(id, account, model_code), encode_cancel_pnl(id));
}

Outcome<Subscription> Client::order_updates() {
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::OrderEvents, 0, std::string(), std::string());
}

Outcome<void> Client::place_order(std::int32_t order_id, const Contract& contract, const OrderRequest& order) {
  auto request = encode_place_order(order_id, contract, order);
  if (!request) return std::unexpected(request.error());
  return connection_->send(std::move(*request));
}

Outcome<Subscription> Client::cancel_order(std::int32_t order_id) {
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Order, order_id,
                                  encode_cancel_order(order_id), std::string());
}

Outcome<Subscription> Client::matching_symbols(std::string_view pattern) {
  std::int32_t id = next_request_id();
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Request, id,
                                  encode_req_matching_symbols(id, pattern), std::string());
}

Outcome<Subscription> Client::contract_details(const Contract& contract) {
  std::int32_t id = next_request_id();
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Request, id,
                                  encode_req_contract_details(id, contract), std::string());
}

}  // namespace orvane::ibkr::tws
