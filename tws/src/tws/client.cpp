#include "tws/client.hpp"
// The request operations of Client and the Subscription handle; the socket, the reader
// thread and the routing of answers live in connection.cpp.

#include <fmt/format.h>

#include <boost/asio/error.hpp>

#include "numbers.hpp"
#include "tws/connection.hpp"

namespace orvane::tws {

using Clock = std::chrono::steady_clock;

namespace detail {

// What Client needs of Subscription's insides.
struct SubscriptionAccess {
  static void hold(Subscription& sub, std::shared_ptr<Slot> slot) {
    sub.slot_ = std::move(slot);
    sub.slot_->acquire();
  }

  // Registers a route, sends the request and hands both to the subscription. An empty
  // request means a subscription to messages that come unasked.
  static Result<Subscription> open(Subscription sub, const std::shared_ptr<Connection>& connection, RouteKind kind,
                                   std::int32_t key, const Result<std::string>& request,
                                   const Result<std::string>& cancel, bool* queued = nullptr) {
    if (!request) return std::unexpected(request.error());
    if (!cancel) return std::unexpected(cancel.error());
    auto route = connection->add_route(kind, key);
    if (!route) return std::unexpected(route.error());
    sub.route_ = *route;
    sub.connection_ = connection;
    if (!request->empty()) {
      if (auto sent = connection->send(*request, queued); !sent) return std::unexpected(sent.error());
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
  if (!route_) return {Received::Kind::Ended, std::nullopt, "subscription closed", {}};
  return route_->take(true, std::nullopt);
}

Received Subscription::next_until(std::chrono::steady_clock::time_point deadline) {
  if (!route_) return {Received::Kind::Ended, std::nullopt, "subscription closed", {}};
  return route_->take(true, deadline);
}

Received Subscription::try_next() {
  if (!route_) return {Received::Kind::Ended, std::nullopt, "subscription closed", {}};
  return route_->take(false, std::nullopt);
}

// ---- Client ----

Result<std::pair<std::string, std::string>> split_address(std::string_view address) {
  auto colon = address.rfind(':');
  auto invalid = [&] {
    return fail(CoreError::io(fmt::format("invalid address {:?}: expected host:port", std::string(address))));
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

Result<std::shared_ptr<Client>> Client::connect(std::string_view address, std::int32_t client_id,
                                                std::chrono::milliseconds timeout) {
  auto parts = split_address(address);
  if (!parts) return std::unexpected(parts.error());
  const auto deadline = Clock::now() + timeout;
  auto connection = std::make_shared<Connection>();
  if (auto opened = connection->open(parts->first, parts->second, deadline); !opened) {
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

  // The last error notice before a failure: it says why TWS refused.
  std::optional<ErrorMessage> notice;
  for (;;) {
    Received r = (*ids)->take(true, deadline);
    auto with_notice = [&](std::string text, CoreError::Code code) {
      if (!notice) return CoreError::io(std::move(text), code);
      return CoreError::io(fmt::format("{} ({})", text, error_text(*notice)), ErrorCode::tws(notice->code));
    };
    switch (r.kind) {
      case Received::Kind::Message:
        if (std::holds_alternative<NextValidId>(*r.message)) {
          connection->remove_route(*ids);
          connection->mark_established();
          return std::shared_ptr<Client>(new Client(std::move(connection), std::move(*hello), client_id));
        }
        if (const auto* error = std::get_if<ErrorMessage>(&*r.message); error && !is_informational(error->code)) {
          notice = *error;
        }
        continue;
      case Received::Kind::Failed:
      case Received::Kind::Malformed:
      case Received::Kind::Ended:
        return fail(with_notice(r.error, r.code));
      case Received::Kind::Empty:
        return fail(with_notice(
            fmt::format("timed out after {} ms waiting for TWS/Gateway to accept the API client", timeout.count()),
            std::nullopt));
    }
  }
}

bool refused_client_id(const CoreError& error) {
  // connect() gives its failure the code of the notice that came before the drop.
  return error.code() == ErrorCode::tws(kClientIdInUse);
}

bool nothing_listening(const CoreError& error) {
  return error.code() == ErrorCode::system(boost::asio::error::connection_refused);
}

bool turned_away(const CoreError& error) {
  const CoreError::Code code = error.code();
  return code &&
         (code->source == ErrorCode::Source::Tws || *code == ErrorCode::system(boost::asio::error::connection_reset));
}

std::int32_t Client::take_order_id() { return connection_->take_order_id(); }

std::int32_t Client::next_request_id() { return connection_->next_request_id(); }

namespace {

// Sends `request` and waits for the first `Answer` on a route of `kind`; `what` names the
// answer in the timeout text.
template <class Answer>
Result<Answer> single_answer(Connection& connection, RouteKind kind, Result<std::string> request,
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
        return fail(CoreError::io(r.error));
      case Received::Kind::Empty:
        return fail(CoreError::io(fmt::format("timed out after {} ms waiting for {}", timeout.count(), what)));
    }
  }
}

}  // namespace

Result<std::vector<std::string>> Client::managed_accounts(std::chrono::milliseconds timeout) {
  auto answer = single_answer<ManagedAccounts>(*connection_, RouteKind::ManagedAccounts, encode_req_managed_accts(),
                                               timeout, "the managed accounts");
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->accounts);
}

Result<std::int32_t> Client::request_next_order_id(std::chrono::milliseconds timeout) {
  auto answer =
      single_answer<NextValidId>(*connection_, RouteKind::Ids, encode_req_ids(), timeout, "the next order id");
  if (!answer) return std::unexpected(answer.error());
  return answer->order_id;
}

Result<Subscription> Client::positions() {
  Subscription sub;
  SubscriptionAccess::hold(sub, connection_->positions_slot());
  return SubscriptionAccess::open(std::move(sub), connection_, RouteKind::Positions, 0, encode_req_positions(),
                                  encode_cancel_positions());
}

Result<Subscription> Client::all_open_orders() {
  Subscription sub;
  SubscriptionAccess::hold(sub, connection_->open_orders_slot());
  return SubscriptionAccess::open(std::move(sub), connection_, RouteKind::OpenOrders, 0, encode_req_all_open_orders(),
                                  std::string());
}

Result<Subscription> Client::account_summary(std::string_view group, std::string_view tags) {
  std::int32_t id = next_request_id();
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Request, id,
                                  encode_req_account_summary(id, group, tags), encode_cancel_account_summary(id));
}

Result<Subscription> Client::pnl(std::string_view account, std::string_view model_code) {
  std::int32_t id = next_request_id();
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Request, id,
                                  encode_req_pnl(id, account, model_code), encode_cancel_pnl(id));
}

Result<Subscription> Client::order_updates() {
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::OrderEvents, 0, std::string(), std::string());
}

Result<Subscription> Client::watch() {
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Watch, 0, std::string(), std::string());
}

std::optional<std::chrono::system_clock::time_point> Client::last_message_time() const {
  const std::int64_t ms = connection_->last_message_ms();
  if (ms == 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

Result<void> Client::place_order(std::int32_t order_id, const Contract& contract, const OrderRequest& order,
                                 bool* queued) {
  auto request = encode_place_order(order_id, contract, order);
  if (!request) return std::unexpected(request.error());
  return connection_->send(std::move(*request), queued);
}

Result<Subscription> Client::cancel_order(std::int32_t order_id, bool* queued) {
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Order, order_id,
                                  encode_cancel_order(order_id), std::string(), queued);
}

Result<Subscription> Client::matching_symbols(std::string_view pattern) {
  std::int32_t id = next_request_id();
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Request, id,
                                  encode_req_matching_symbols(id, pattern), std::string());
}

Result<Subscription> Client::contract_details(const Contract& contract) {
  std::int32_t id = next_request_id();
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Request, id,
                                  encode_req_contract_details(id, contract), std::string());
}

Result<void> Client::market_data_type(std::int32_t type) {
  auto request = encode_req_market_data_type(type);
  if (!request) return std::unexpected(request.error());
  return connection_->send(std::move(*request));
}

Result<Subscription> Client::market_data(const Contract& contract, std::string_view generic_ticks) {
  std::int32_t id = next_request_id();
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Request, id,
                                  encode_req_mkt_data(id, contract, generic_ticks, false), encode_cancel_mkt_data(id));
}

Result<Subscription> Client::completed_orders(bool api_only) {
  Subscription sub;
  SubscriptionAccess::hold(sub, connection_->completed_orders_slot());
  return SubscriptionAccess::open(std::move(sub), connection_, RouteKind::CompletedOrders, 0,
                                  encode_req_completed_orders(api_only), std::string());
}

Result<Subscription> Client::executions(const ExecutionFilter& filter) {
  std::int32_t id = next_request_id();
  return SubscriptionAccess::open(Subscription(), connection_, RouteKind::Request, id,
                                  encode_req_executions(id, filter), std::string());
}

}  // namespace orvane::tws
