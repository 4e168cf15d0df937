#pragma once
// The socket side of a TWS client: opening the connection and the API handshake, the
// reader thread that decodes every incoming message, the write queue, and the routing
// of each message to the requests and subscriptions waiting for it. Client builds its
// request operations on top of it.

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tws/client.hpp"
#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace orvane::tws::detail {

using Clock = std::chrono::steady_clock;

// Request ids start far above any order id a client is likely to use: TWS reports
// errors for both in the same id field, and a cancel waiting for order N must not
// receive the failure of request N.
constexpr std::int32_t kFirstRequestId = 1 << 30;

// A subscription that nobody reads cannot grow without limit.
constexpr std::size_t kMaxUnread = 100000;

// Watch: nothing is delivered to it; it only ends, with the connection.
enum class RouteKind {
  Ids,
  ManagedAccounts,
  Positions,
  OpenOrders,
  CompletedOrders,
  OrderEvents,
  Request,
  Order,
  Watch
};

// Answers that carry no request id: only one request of each kind runs at a time.
constexpr bool unkeyed_answer(RouteKind kind) {
  return kind == RouteKind::Positions || kind == RouteKind::OpenOrders || kind == RouteKind::CompletedOrders;
}

// Where the reader thread leaves messages for one waiting request or subscription.
struct Route {
  Route(RouteKind k, std::int32_t key_) : kind(k), key(key_) {}
  const RouteKind kind;
  const std::int32_t key;
  // Set (under the connection's lock) once the end marker of an unkeyed answer
  // (positions, open orders, completed orders), or an error that ends it, was handed to
  // this route.
  bool answered = false;

  // `answer`: the message also answers this connection's request for the open orders.
  void push(Message message, bool answer = false) { put({std::move(message), answer}); }
  // A TWS error: the request is over.
  void fail(CoreError error) { put({Failure{std::move(error), true}}); }
  // An undecodable message: more of the answer may follow.
  void malformed(std::string error) { put({Failure{CoreError::io(std::move(error)), false}}); }

  void end(const CoreError& reason) {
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
      Item item = std::move(items_.front());
      items_.pop_front();
      if (auto* message = std::get_if<Message>(&item.content)) {
        return {Received::Kind::Message, std::move(*message), {}, {}, item.answer};
      }
      auto& failure = std::get<Failure>(item.content);
      return {failure.final ? Received::Kind::Failed : Received::Kind::Malformed, std::nullopt, failure.error.message(),
              failure.error.code()};
    }
    if (ended_) return {Received::Kind::Ended, std::nullopt, ended_->message(), ended_->code()};
    return {};
  }

 private:
  struct Failure {
    CoreError error;
    bool final;
  };
  struct Item {
    std::variant<Message, Failure> content;
    bool answer = false;
  };

  void put(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      if (items_.size() >= kMaxUnread) {
        items_.clear();
        ended_ = CoreError::io(fmt::format("more than {} messages were left unread", kMaxUnread));
      } else {
        items_.push_back(std::move(item));
      }
    }
    ready_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> items_;
  std::optional<CoreError> ended_;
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
  void complete(Result<void> outcome) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result = std::move(outcome);
    }
    done.notify_all();
  }
  Result<void> wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return result.has_value(); });
    return *result;
  }
  std::string frame;
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<void>> result;
};

class Connection {
 public:
  Connection() : socket_(io_) {}
  // shutdown() throws only when the system refuses to close a socket or take a lock.
  ~Connection() { shutdown("connection released"); }  // NOLINT(bugprone-exception-escape)

  // Resolves and connects through the shared connect step, within `deadline`.
  Result<void> open(const std::string& host, const std::string& port, Clock::time_point deadline);
  Result<ServerHello> handshake(Clock::time_point deadline, std::chrono::milliseconds timeout);
  void start_reader();
  void mark_established() {
    std::lock_guard lock(mutex_);
    established_ = true;
  }

  // Writes one framed message; returns once it is written or the connection is gone. With
  // `queued`, it tells whether the message was taken for writing (the connection was still
  // open): a failure after that may have put part or all of it on the wire.
  Result<void> send(std::string frame, bool* queued = nullptr);

  Result<std::shared_ptr<Route>> add_route(RouteKind kind, std::int32_t key);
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
  const std::shared_ptr<Slot>& completed_orders_slot() const { return completed_orders_slot_; }

  // When the last message from TWS was read (milliseconds since the epoch), 0 before the first.
  std::int64_t last_message_ms() const { return last_message_ms_.load(); }

 private:
  // Ends every route and pending write with `reason` (IO kind), and closes the socket.
  void close(const CoreError& reason);
  void start_read();
  void drain_decoder();
  void start_write();
  // A failed read or write: IO kind, with the system's error number where it has one.
  CoreError transfer_error(const boost::system::error_code& ec);

  std::vector<std::shared_ptr<Route>> routes_of(RouteKind kind, std::optional<std::int32_t> key = std::nullopt);
  // Routes for one message of an unkeyed answer (none while the rest of an abandoned
  // answer is being skipped).
  // `answering` (when given) tells whether an answer of that kind is still coming in: a
  // request waits for its end marker, or an abandoned answer is being skipped.
  std::vector<std::shared_ptr<Route>> answer_routes(RouteKind kind, bool end_marker, bool* answering = nullptr);
  // Routes of an unkeyed answer still waiting for their end marker, which count as
  // answered from now on: TWS sends no end marker after an error.
  std::vector<std::shared_ptr<Route>> end_unanswered(RouteKind kind);
  void dispatch(Message message);
  void dispatch_failure(const DecodeError& error);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::thread thread_;
  std::array<char, 65536> buffer_{};
  FrameDecoder decoder_;  // reader thread only (the connecting thread before it starts)

  std::mutex mutex_;  // guards everything below
  bool closed_ = false;
  bool established_ = false;
  std::optional<CoreError> reason_;  // why it closed
  std::vector<std::shared_ptr<Route>> routes_;
  std::deque<std::shared_ptr<WriteJob>> writes_;
  bool writing_ = false;
  // Answers whose reader left before their end marker: their remaining messages are
  // dropped so the next request of that kind does not take them for its own.
  std::map<RouteKind, int> skip_answers_;

  std::atomic<std::int64_t> last_message_ms_{0};
  std::atomic<std::int32_t> next_order_id_{0};
  std::atomic<std::int32_t> next_request_id_{kFirstRequestId};
  std::shared_ptr<Slot> positions_slot_ = std::make_shared<Slot>();
  std::shared_ptr<Slot> open_orders_slot_ = std::make_shared<Slot>();
  std::shared_ptr<Slot> completed_orders_slot_ = std::make_shared<Slot>();
};

}  // namespace orvane::tws::detail
