#include "tws/connection.hpp"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <functional>

#include "net/connect.hpp"
#include "tws/socket_tuning.hpp"

namespace orvane::tws::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

CoreError::Code system_code(const error_code& ec) {
  const std::optional<int> number = net::system_error_number(ec);
  if (!number) return std::nullopt;
  return ErrorCode::system(*number);
}

}  // namespace

Result<void> Connection::open(const std::string& host, const std::string& port, Clock::time_point deadline) {
  auto stream = net::connect_tcp(io_, {host, port}, deadline);
  if (!stream) {
    const net::ConnectFailure& failure = stream.error();
    const CoreError::Code code = system_code(failure.error);
    if (failure.stage == net::ConnectFailure::Stage::Connect && !failure.timed_out) {
      return fail(CoreError::io(fmt::format("TCP connect failed: {}", failure.error.message()), code));
    }
    return fail(CoreError::io(failure.describe(), code));
  }
  socket_ = stream->release_socket();
  tune_connected_socket(socket_.native_handle());
  return {};
}

Result<ServerHello> Connection::handshake(Clock::time_point deadline, std::chrono::milliseconds timeout) {
  const std::string opening = encode_handshake();
  asio::steady_timer timer(io_);
  timer.expires_at(deadline);
  std::optional<std::string> body;
  std::optional<CoreError> failure;
  bool done = false;
  bool timed_out = false;
  auto finish = [&] {
    done = true;
    timer.cancel();
  };
  std::function<void()> read_more = [&] {
    socket_.async_read_some(asio::buffer(buffer_), [&](const error_code& ec, std::size_t n) {
      if (ec) {
        if (!timed_out) failure = transfer_error(ec);
        return finish();
      }
      rearm_quick_ack(socket_.native_handle());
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
      if (!timed_out) failure = transfer_error(ec);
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
  io_.restart();  // the connect step may have left it stopped
  io_.run();
  io_.restart();
  if (timed_out) {
    return fail(
        CoreError::io(fmt::format("timed out after {} ms waiting for the API handshake answer", timeout.count())));
  }
  if (failure) return fail(std::move(*failure));
  if (!body) return fail(CoreError::io(std::string("API handshake failed")));
  auto fields = split_fields(*body);
  if (!fields) return std::unexpected(fields.error());
  return decode_server_hello(*fields);
}

CoreError Connection::transfer_error(const error_code& ec) {
  bool established = false;
  {
    std::lock_guard lock(mutex_);
    established = established_;
  }
  if (ec == asio::error::eof || ec == asio::error::connection_reset) {
    if (established) return CoreError::io("connection closed by TWS/Gateway", system_code(ec));
    // A close during the handshake is TWS turning the client away, whether it reset the
    // connection or ended it: both carry the reset's number.
    return CoreError::io("connection reset by TWS/Gateway during the API handshake",
                         ErrorCode::system(asio::error::connection_reset));
  }
  return CoreError::io(fmt::format("connection to TWS/Gateway lost: {}", ec.message()), system_code(ec));
}

void Connection::start_reader() {
  thread_ = std::thread([this] {
    try {
      drain_decoder();
      start_read();
      io_.run();
    } catch (const std::exception& e) {
      close(CoreError::io(fmt::format("TWS reader stopped: {}", e.what())));
    } catch (...) {
      close(CoreError::io("TWS reader stopped"));
    }
  });
}

void Connection::start_read() {
  socket_.async_read_some(asio::buffer(buffer_), [this](const error_code& ec, std::size_t n) {
    if (ec) {
      if (ec != asio::error::operation_aborted) close(transfer_error(ec));
      return;
    }
    rearm_quick_ack(socket_.native_handle());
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
    last_message_ms_.store(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    auto decoded = decode_body(**next);
    if (decoded) {
      dispatch(std::move(*decoded));
    } else {
      dispatch_failure(decoded.error());
    }
  }
}

Result<void> Connection::send(std::string frame, bool* queued) {
  auto job = std::make_shared<WriteJob>(std::move(frame));
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(*reason_);
    writes_.push_back(job);
  }
  if (queued) *queued = true;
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
      CoreError error = ec == asio::error::operation_aborted ? CoreError::io("connection closed") : transfer_error(ec);
      job->complete(fail(error));
      close(error);
      return;
    }
    job->complete({});
    start_write();
  });
}

void Connection::close(const CoreError& reason) {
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
  for (auto& job : writes) job->complete(fail(reason));
  asio::post(io_, [this] {
    error_code ignored;
    socket_.close(ignored);
  });
}

void Connection::shutdown(const std::string& reason) {
  close(CoreError::io(reason));
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

Result<std::shared_ptr<Route>> Connection::add_route(RouteKind kind, std::int32_t key) {
  auto route = std::make_shared<Route>(kind, key);
  std::lock_guard lock(mutex_);
  if (closed_) return fail(*reason_);
  routes_.push_back(route);
  return route;
}

void Connection::remove_route(const std::shared_ptr<Route>& route) {
  std::lock_guard lock(mutex_);
  if (std::erase(routes_, route) == 0 || route->answered) return;
  if (unkeyed_answer(route->kind)) ++skip_answers_[route->kind];
}

std::vector<std::shared_ptr<Route>> Connection::answer_routes(RouteKind kind, bool end_marker, bool* answering) {
  std::vector<std::shared_ptr<Route>> out;
  std::lock_guard lock(mutex_);
  int& skip = skip_answers_[kind];
  if (skip > 0) {
    if (end_marker) --skip;
    if (answering) *answering = true;
    return out;
  }
  for (const auto& route : routes_) {
    if (route->kind != kind) continue;
    if (answering && !route->answered) *answering = true;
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
          // While the open orders are being read, these messages are (or sit among) the
          // answer: the order-event subscriptions get them marked as such.
          bool answering = false;
          for (auto& route : answer_routes(RouteKind::OpenOrders, false, &answering)) route->push(message);
          for (auto& route : routes_of(RouteKind::OrderEvents)) route->push(message, answering);
          deliver(RouteKind::Order, m.order_id);
        } else if constexpr (std::is_same_v<T, OpenOrderEnd>) {
          for (auto& route : answer_routes(RouteKind::OpenOrders, true)) route->push(message);
        } else if constexpr (std::is_same_v<T, CompletedOrder> || std::is_same_v<T, CompletedOrdersEnd>) {
          for (auto& route : answer_routes(RouteKind::CompletedOrders, std::is_same_v<T, CompletedOrdersEnd>)) {
            route->push(message);
          }
        } else if constexpr (std::is_same_v<T, TickSize> || std::is_same_v<T, TickGeneric> ||
                             std::is_same_v<T, TickPrice> || std::is_same_v<T, TickString>) {
          deliver(RouteKind::Request, m.ticker_id);
        } else if constexpr (std::is_same_v<T, AccountSummary> || std::is_same_v<T, AccountSummaryEnd> ||
                             std::is_same_v<T, PnL> || std::is_same_v<T, SymbolSamples> ||
                             std::is_same_v<T, ContractData> || std::is_same_v<T, ContractDataEnd> ||
                             std::is_same_v<T, ExecDetailsEnd>) {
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
            // reqPositions, reqAllOpenOrders and reqCompletedOrders carry no request id, so TWS reports their
            // failure (321 "Error validating request", for one) under id -1, beside its
            // notices about the connection. Informational notices (the farm status
            // lines above all) never end a request. Any other -1 error ends the position
            // and open-order requests still waiting for their end marker: only one of
            // each kind runs at a time, and when both run the error does not say which
            // one it is about, so both end. An unrelated -1 error in that window ends
            // them too: a failure the caller reports at once, where waiting for an end
            // marker that an error has replaced would only end at the caller's limit.
            if (!is_informational(m.code)) {
              for (auto& route : end_unanswered(RouteKind::Positions)) route->fail(notice_error(m));
              for (auto& route : end_unanswered(RouteKind::OpenOrders)) route->fail(notice_error(m));
              for (auto& route : end_unanswered(RouteKind::CompletedOrders)) route->fail(notice_error(m));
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
              route->fail(notice_error(m));
            }
          }
          // Errors about orders reach the order-event subscriptions as notices; an id from the
          // request range names a request that has ended (a late answer to a cancelled one).
          if (!for_request && m.id < kFirstRequestId) deliver(RouteKind::OrderEvents);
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
    case in::kCompletedOrder:
      for (auto& route : answer_routes(RouteKind::CompletedOrders, false)) route->malformed(error.text);
      break;
    case in::kCompletedOrdersEnd:
      for (auto& route : answer_routes(RouteKind::CompletedOrders, true)) route->malformed(error.text);
      break;
    case in::kAccountSummary:
    case in::kAccountSummaryEnd:
    case in::kPnl:
    case in::kSymbolSamples:
    case in::kContractData:
    case in::kContractDataEnd:
    case in::kExecutionDataEnd:
    case in::kTickPrice:
    case in::kTickSize:
    case in::kTickGeneric:
    case in::kTickString:
      // Without a readable request id the fault could belong to any request.
      fail(RouteKind::Request, error.key);
      break;
    case in::kExecutionData:
      fail(RouteKind::OrderEvents);
      // An execution report read for reqExecutions names its request ahead of the fault.
      if (error.key) fail(RouteKind::Request, error.key);
      break;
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

}  // namespace orvane::tws::detail
