#pragma once
// Broker: the broker-neutral interface both connectors implement, and what a connect
// hands to the front end (BrokerConnection).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "broker_state.hpp"
#include "channel.hpp"
#include "error.hpp"
#include "model.hpp"

namespace orvane {

enum class BrokerKind { Dxtrade, Ibkr };

// "dxtrade" / "ibkr": the configuration and --broker text.
std::string_view broker_kind_name(BrokerKind kind);
// "Dxtrade" / "Ibkr": the debug text used in "Connecting to {} ({})...".
std::string_view broker_kind_debug(BrokerKind kind);
// Exact, case-sensitive match of "dxtrade" or "ibkr".
std::optional<BrokerKind> parse_broker_kind(std::string_view text);

struct SymbolMatch {
  OptionalString id;
  OptionalString name;
  OptionalString description;
  OptionalString type;
  OptionalString exchange;
  OptionalDouble tickSize;
  bool operator==(const SymbolMatch&) const = default;
};

using EventSender = Channel<StateEvent>::Sender;
using EventReceiver = Channel<StateEvent>::Receiver;

// The receiving end of a started event thread plus the thread's handle. The thread is
// never joined: it ends with the process, so the handle detaches when dropped.
struct EventStream {
  EventReceiver receiver;
  std::thread thread;

  EventStream() = default;
  EventStream(EventReceiver r, std::thread t) : receiver(std::move(r)), thread(std::move(t)) {}
  EventStream(EventStream&&) noexcept = default;
  EventStream& operator=(EventStream&& other) noexcept {
    if (thread.joinable()) thread.detach();
    receiver = std::move(other.receiver);
    thread = std::move(other.thread);
    return *this;
  }
  ~EventStream() {
    if (thread.joinable()) thread.detach();
  }
};

// How the events of a connection are to follow the account.
struct EventOptions {
  // The connection stays open for many commands (the agent) rather than one: the connector
  // follows the account as its broker streams it where a one-command run would ask again
  // from time to time. IBKR keeps its position subscription open and reports each position
  // message as it comes, in place of asking for the positions every ten seconds.
  bool kept_open = false;
};

// One-shot starter of a connector's event thread. Move-only; calling it consumes it.
class EventStarter {
 public:
  using Fn = std::move_only_function<Result<EventStream>(const EventOptions&)>;
  EventStarter() = default;
  explicit EventStarter(Fn fn) : fn_(std::move(fn)) {}
  // A starter that has no use for the options.
  template <class F>
  requires(std::is_invocable_r_v<Result<EventStream>, F&> &&
           !std::is_invocable_v<F&, const EventOptions&>) explicit EventStarter(F fn)
      : fn_([fn = std::move(fn)](const EventOptions&) mutable { return fn(); }) {}
  EventStarter(EventStarter&&) noexcept = default;
  EventStarter& operator=(EventStarter&&) noexcept = default;

  bool callable() const { return static_cast<bool>(fn_); }
  // Starts the thread. A second call fails with a configuration error.
  Result<EventStream> operator()(const EventOptions& options = {}) {
    if (!fn_) return fail(CoreError::config("event stream already started"));
    Fn fn = std::move(fn_);
    fn_ = nullptr;
    return fn(options);
  }

 private:
  Fn fn_;
};

using TextList = std::span<const std::string>;

// An order as the command line asks for it: the arguments of place_order.
struct OrderSpec {
  std::string symbol;
  std::string side;        // "BUY" or "SELL"
  std::string order_type;  // "MARKET", "LIMIT", "STOP_MARKET" or "STOP_LIMIT"
  double quantity = 0;     // positive
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  std::string time_in_force;  // "DAY", "GTC", "IOC" or "FOK"
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;
  bool operator==(const OrderSpec&) const = default;

  // place_order's arguments as one order.
  static OrderSpec of(std::string_view symbol, std::string_view side, std::string_view order_type, double quantity,
                      std::optional<double> limit_price, std::optional<double> stop_price,
                      std::string_view time_in_force, std::optional<std::string_view> position_effect,
                      std::optional<std::string_view> instrument_id);
};

// The broker's buying-power pre-check of an order, where it offers one (DXtrade).
struct OrderPrecheck {
  OptionalDouble resulting_buying_power;  // absent when the answer named none
  double buying_power_effect = 0;
  bool pattern_day_trader = false;
  std::string answer;  // the answer's text, as the broker sent it
};

// How sending a trade request ended.
struct SendOutcome {
  enum class Kind {
    Answered,  // the broker took the request; `answer` is its answer
    Refused,   // nothing was done: the request never left, or the broker refused it (`answer`: why)
    Unknown,   // the request went out but no answer came back: the broker may have acted on it
  };
  Kind kind = Kind::Refused;
  std::string answer;
  // The ids the broker's answer gives what the request did, beside the request's own id: the
  // order chain id and order id a DXtrade answer names. An IBKR answer names none: the
  // request's id is the order id.
  std::vector<std::string> ids;
  // Refused and Unknown: the failure `answer` tells of, as an error. Answered: why the answer
  // could not be read whole, if it could not (`answer` is then empty).
  std::optional<CoreError> error;
};

// The answer of a sent request, or its failure as an error (a configuration error of `answer`
// where the outcome carries none): what place_order, cancel_order and close_position return.
Result<std::string> answer_of(SendOutcome outcome);

// What a trade request does once the broker acts on it, and so where its outcome shows in the
// event stream: an order (its Orders events), a cancel (the order's status), or the close of a
// position (the position's change).
enum class TradeKind { Order, Cancel, PositionClose };

// A request that changes the account (an order, a cancel, a position close), made ready to
// send: its id and the request as it goes out are known before anything is sent, so that they
// can be shown and journalled first. It is sent at most once: send() refuses every later call
// without sending anything, and no layer below resends it.
class TradeRequest {
 public:
  TradeRequest(TradeKind kind, std::string id, std::string text)
      : kind_(kind), id_(std::move(id)), text_(std::move(text)) {}
  virtual ~TradeRequest() = default;
  TradeRequest(const TradeRequest&) = delete;
  TradeRequest& operator=(const TradeRequest&) = delete;

  TradeKind kind() const { return kind_; }
  // The id the broker knows the request by: the client request id of a DXtrade order or
  // close ("gwt-uid-..."), the order chain id of a DXtrade cancel, the order id at IBKR.
  const std::string& id() const { return id_; }
  // The request as one JSON text: the body DXtrade gets, or the fields of the TWS request.
  const std::string& text() const { return text_; }

  // The broker's pre-check of this order, where it offers one; nothing otherwise. It never
  // sends the order itself.
  virtual Result<std::optional<OrderPrecheck>> precheck() { return std::optional<OrderPrecheck>(); }

  SendOutcome send() {
    if (sent_) {
      const char* const why = "this request was sent before; it is never sent twice";
      return {SendOutcome::Kind::Refused, why, {}, CoreError::config(why)};
    }
    sent_ = true;
    return send_once();
  }

 protected:
  virtual SendOutcome send_once() = 0;

 private:
  const TradeKind kind_;
  const std::string id_;
  const std::string text_;
  bool sent_ = false;
};

// What a quote request learns besides the quotes themselves.
struct QuoteRequestAnswer {
  // The symbols no quote will come for, each with the reason: an instrument the broker does not
  // know, or a market-data request it refused.
  std::vector<std::pair<std::string, std::string>> refused;
  // The price increment of each symbol the broker named one for: the decimals its prices are
  // written with.
  std::vector<std::pair<std::string, double>> price_increments;
  bool operator==(const QuoteRequestAnswer&) const = default;
};

// All operations may be called from several threads at once.
class Broker {
 public:
  virtual ~Broker() = default;

  // The first three operations send at once, without a journal. They are made of the trading
  // steps below (prepare_order, prepare_cancel, prepare_close, then send), so that each request
  // is built in one place; a connector overrides them only for what it adds (its diagnostic
  // lines, a wait for the broker's answer). Here: place_order runs the pre-check where the
  // broker offers one (whatever it answers, the order is sent); close_position closes the
  // position of that code and symbol as prepare_close does.
  virtual Result<std::string> place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                          double quantity, std::optional<double> limit_price,
                                          std::optional<double> stop_price, std::string_view time_in_force,
                                          std::optional<std::string_view> position_effect,
                                          std::optional<std::string_view> instrument_id);
  virtual Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id);
  virtual Result<std::string> close_position(std::string_view position_code, std::string_view symbol);
  virtual Result<std::vector<SymbolMatch>> search_symbols(std::string_view query) = 0;
  virtual Result<Instrument> instrument_info(std::string_view symbol) = 0;
  virtual Status switch_account(std::string_view account_id) = 0;
  virtual Status subscribe_quotes(TextList symbols) = 0;
  virtual Status subscribe_depth(TextList symbols_to_add, TextList symbols_to_remove) = 0;
  virtual Status subscribe_time_and_sales(TextList symbols_to_add, TextList symbols_to_remove) = 0;
  virtual Result<std::vector<Position>> fetch_positions() = 0;
  virtual Result<std::vector<Order>> fetch_orders() = 0;
  virtual std::string_view name() const = 0;
  virtual Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) = 0;
  virtual Status request_short_locate(std::string_view symbol, std::int64_t quantity, std::string_view destination) = 0;
  virtual Status accept_short_locate(std::string_view locate_id) = 0;
  virtual Status decline_short_locate(std::string_view locate_id) = 0;
  virtual void disconnect() = 0;

  // The trading steps: each request is made ready first and sent later by its TradeRequest, so
  // that it can be shown, confirmed and journalled before it goes out.
  virtual Result<std::unique_ptr<TradeRequest>> prepare_order(const OrderSpec& order) = 0;
  virtual Result<std::unique_ptr<TradeRequest>> prepare_cancel(std::string_view account_id,
                                                               std::string_view order_id) = 0;
  // Closes the whole position: DXtrade by its position code, IBKR with a market order
  // opposite to it, for its size.
  virtual Result<std::unique_ptr<TradeRequest>> prepare_close(const Position& position) = 0;
  // Asks for a current quote of each symbol; the quotes arrive as PriceUpdate events on the
  // event channel, which must be started first. DXtrade looks each instrument up and
  // subscribes to the quotes of those it knows; IBKR requests market data and the contract
  // details per symbol (delayed data where the account has no live subscription) and returns
  // once every symbol has a full quote, or was refused, or `deadline` is near, having sent
  // what it has. The answer names what will not come and each symbol's price increment.
  virtual Result<QuoteRequestAnswer> request_quotes(TextList symbols,
                                                    std::chrono::steady_clock::time_point deadline) = 0;
  // Keeps the quotes of `symbols` coming as PriceUpdate events while the event stream lasts,
  // for the live views (events, watch); symbols asked for before stay asked for. DXtrade
  // subscribes to their quotes; IBKR holds a market-data request open for each.
  virtual Status watch_quotes(TextList symbols) = 0;

  // When the broker last sent anything on this connection, where the connector knows it
  // (IBKR: the last message TWS sent); nothing otherwise.
  virtual std::optional<std::chrono::system_clock::time_point> last_message_time() const { return std::nullopt; }
};

// What a successful connect returns: the state as known at the end of connect (owned by
// the caller, never written by connector threads), the shared connector, and the
// one-shot starter of live events.
struct BrokerConnection {
  BrokerState state;
  std::shared_ptr<Broker> broker;
  EventStarter start_events;
};

}  // namespace orvane
