#pragma once
// A connection to TWS / IB Gateway over the TWS API socket protocol (version 176).
//
// connect() opens the socket, runs the API handshake and startApi, and waits until the
// server accepts the client (its first nextValidId). From then on one reader thread
// decodes every incoming message and routes it to whoever waits for it: the request
// with that request id, the order id of a pending cancel, the open position or open
// order request, and the order-event subscriptions. Requests that wait for answers hand
// out a Subscription; dropping it ends the request (with its cancel message where the
// protocol has one).
//
// Releasing the last reference to the Client closes the connection: every subscription
// still open then ends, and later requests cannot be made. Subscriptions do not keep the
// connection alive.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tws/messages.hpp"
#include "tws/requests.hpp"
#include "tws/wire.hpp"

namespace orvane::tws {

namespace detail {
struct Route;
struct Slot;
class Connection;
struct SubscriptionAccess;
}  // namespace detail

// One item taken from a subscription.
struct Received {
  enum class Kind {
    Message,    // `message` holds it
    Empty,      // nothing arrived (yet): try_next, or next_until at its deadline
    Failed,     // TWS reported an error for this request (`error`); the request is over
    Malformed,  // a message meant for this request could not be decoded (`error`); the
                // rest of the answer may still follow
    Ended,      // the connection is gone (`error` says why); nothing more will come
  };
  Kind kind = Kind::Empty;
  std::optional<Message> message;
  std::string error;
  // Failed and Ended: the number of the failure where it has one (ErrorCode): TWS's code for
  // an error notice, the system's error number for a lost connection.
  CoreError::Code code;
  // Message, on an order-event subscription: an openOrder or orderStatus that came while this
  // connection's request for the open orders was being answered, and so is part of that answer
  // (or came unasked in its midst: the two cannot be told apart).
  bool answer = false;

  // Failed, Malformed and Ended: the failure as an IO-kind error.
  CoreError failure() const { return CoreError::io(error, code); }
};

class Subscription {
 public:
  Subscription();
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  ~Subscription();

  Received next();  // waits as long as it takes
  Received next_until(std::chrono::steady_clock::time_point deadline);
  Received try_next();  // never waits

 private:
  friend struct detail::SubscriptionAccess;
  void release();

  std::shared_ptr<detail::Route> route_;
  std::weak_ptr<detail::Connection> connection_;
  std::string cancel_frame_;  // sent when the subscription is dropped, if not empty
  std::shared_ptr<detail::Slot> slot_;
};

class Client {
 public:
  // `address` is "host:port". Every step up to the server's acceptance must finish
  // within `timeout`. Error texts say "Connection refused" when nothing listens, and
  // "connection reset" when the server drops the connection before accepting it
  // (a duplicate client id, for one). An error notice TWS sent before the failure is
  // appended to the text in parentheses, and its code is the error's code; otherwise the
  // code is the system's error number, where the system reported the failure.
  static Result<std::shared_ptr<Client>> connect(std::string_view address, std::int32_t client_id,
                                                 std::chrono::milliseconds timeout);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int server_version() const { return hello_.server_version; }
  // When TWS last sent a message on this connection; nothing before the first.
  std::optional<std::chrono::system_clock::time_point> last_message_time() const;
  const std::string& connection_time() const { return hello_.connection_time; }
  std::int32_t client_id() const { return client_id_; }

  // Hands out the next order id and advances the counter (atomic across threads).
  std::int32_t take_order_id();

  // reqManagedAccts, waiting at most `timeout` for the answer.
  Result<std::vector<std::string>> managed_accounts(std::chrono::milliseconds timeout);
  // reqIds: asks the server for the next valid order id and takes it as the counter.
  Result<std::int32_t> request_next_order_id(std::chrono::milliseconds timeout);

  // reqPositions: position rows, then PositionEnd. Dropping sends cancelPositions.
  // One position request runs at a time; a second caller waits for the first to end.
  // The request carries no id: an error TWS sends under id -1 while the answer is
  // outstanding, other than an informational notice, fails it (Received::Kind::Failed).
  Result<Subscription> positions();
  // reqAllOpenOrders: openOrder and orderStatus messages, then OpenOrderEnd. One at a
  // time and failed by id -1 errors, like positions().
  Result<Subscription> all_open_orders();
  // reqAccountSummary: rows, then AccountSummaryEnd. Dropping sends cancelAccountSummary.
  Result<Subscription> account_summary(std::string_view group, std::string_view tags);
  // reqPnL: PnL updates until dropped (cancelPnL) or the connection ends.
  Result<Subscription> pnl(std::string_view account, std::string_view model_code);
  // Every later openOrder, orderStatus, execDetails and commissionReport message of this
  // client, plus the errors and notices TWS sends about its orders (not those about requests).
  // Sends nothing. The openOrder and orderStatus messages that answer all_open_orders() come
  // here too, marked as answers (Received::answer).
  Result<Subscription> order_updates();
  // A subscription that receives nothing and ends when the connection does: a way to wait
  // for the connection's end without holding the client. Sends nothing.
  Result<Subscription> watch();

  // placeOrder: returns once the request is written; answers arrive as order updates. With
  // `queued`, it tells whether the request was taken for writing: a failure after that may
  // have reached TWS, which may have acted on it.
  Result<void> place_order(std::int32_t order_id, const Contract& contract, const OrderRequest& order,
                           bool* queued = nullptr);
  // cancelOrder: the orderStatus messages of that order and the errors TWS reports for it.
  // `queued` as for place_order.
  Result<Subscription> cancel_order(std::int32_t order_id, bool* queued = nullptr);
  // reqMatchingSymbols: one SymbolSamples answer.
  Result<Subscription> matching_symbols(std::string_view pattern);
  // reqContractDetails: ContractData messages, then ContractDataEnd.
  Result<Subscription> contract_details(const Contract& contract);
  // reqMarketDataType: the kind of data later market data requests get (kMarketDataDelayed
  // and the like). Returns once written.
  Result<void> market_data_type(std::int32_t type);
  // reqMktData, streaming: its TickPrice, TickSize, TickGeneric and TickString messages
  // (other ticks are not read) and its errors, until dropped (cancelMktData).
  Result<Subscription> market_data(const Contract& contract, std::string_view generic_ticks);
  // reqCompletedOrders: CompletedOrder messages, then CompletedOrdersEnd. One at a time
  // and failed by id -1 errors, like positions().
  Result<Subscription> completed_orders(bool api_only);
  // reqExecutions: ExecDetails messages, then ExecDetailsEnd.
  Result<Subscription> executions(const ExecutionFilter& filter);

 private:
  Client(std::shared_ptr<detail::Connection> connection, ServerHello hello, std::int32_t client_id);
  std::int32_t next_request_id();

  std::shared_ptr<detail::Connection> connection_;
  ServerHello hello_;
  std::int32_t client_id_;
};

// TWS's refusal of a client id that another connection holds: an error notice with this
// code, then the connection dropped.
inline constexpr std::int32_t kClientIdInUse = 326;
// Whether a failed Client::connect was that refusal (by the error's code).
bool refused_client_id(const CoreError& error);
// Whether a failed Client::connect found nothing listening: the system refused the TCP
// connect.
bool nothing_listening(const CoreError& error);
// Whether TWS turned a Client::connect away: it sent an error notice, or closed the
// connection during the handshake.
bool turned_away(const CoreError& error);

// Splits "host:port" (an IPv6 host in brackets); the port must be 1 to 65535.
Result<std::pair<std::string, std::string>> split_address(std::string_view address);

}  // namespace orvane::tws
