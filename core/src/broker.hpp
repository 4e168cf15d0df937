#pragma once
// Broker: the broker-neutral interface both connectors implement, and what a connect
// hands to the front end (BrokerConnection).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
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

// One-shot starter of a connector's event thread. Move-only; calling it consumes it.
class EventStarter {
 public:
  using Fn = std::move_only_function<Result<EventStream>()>;
  EventStarter() = default;
  explicit EventStarter(Fn fn) : fn_(std::move(fn)) {}
  EventStarter(EventStarter&&) noexcept = default;
  EventStarter& operator=(EventStarter&&) noexcept = default;

  bool callable() const { return static_cast<bool>(fn_); }
  // Starts the thread. A second call fails with a configuration error.
  Result<EventStream> operator()() {
    if (!fn_) return fail(CoreError::config("event stream already started"));
    Fn fn = std::move(fn_);
    fn_ = nullptr;
    return fn();
  }

 private:
  Fn fn_;
};

using TextList = std::span<const std::string>;

// All operations may be called from several threads at once.
class Broker {
 public:
  virtual ~Broker() = default;

  virtual Result<std::string> place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                          double quantity, std::optional<double> limit_price,
                                          std::optional<double> stop_price, std::string_view time_in_force,
                                          std::optional<std::string_view> position_effect,
                                          std::optional<std::string_view> instrument_id) = 0;
  virtual Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) = 0;
  virtual Result<std::string> close_position(std::string_view position_code, std::string_view symbol) = 0;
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
