#pragma once
// IbkrClient: the Broker for TWS / IB Gateway. Shared between the front end and the
// connector's threads; every operation is safe to call from several threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "broker.hpp"
#include "timings.hpp"
#include "tws/client.hpp"

namespace orvane::ibkr {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

// The orders this client placed and those it asked TWS to cancel, as the order stream needs
// to know them: the end of an order whose cancel was asked for is the cancel's answer, not a
// rejection; an order this client placed is awaited by whoever placed it. Shared with the
// trade requests, which add to it as they are sent.
class SentRequests {
 public:
  void placed(std::int32_t order_id);
  void cancelling(std::int32_t order_id);
  bool was_placed(std::int32_t order_id) const;
  bool cancel_asked(std::int32_t order_id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::int32_t> placed_;
  std::set<std::int32_t> cancels_;
};

// What a position stream (an open position subscription, in place of polling) has reported,
// for fetch_positions while the stream holds the connection's one position request.
class StreamedPositions {
 public:
  // Every row so far, and whether the first answer's end marker has come.
  void update(std::vector<tws::PositionData> rows, bool complete);
  // The stream has stopped.
  void stop();
  // Nothing when no stream runs. Otherwise the positions of `account` that are not flat, once
  // the first answer is complete (waiting for it at most `timeout`; an empty list when it does
  // not come in time).
  std::optional<std::vector<Position>> of(std::string_view account, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool running_ = false;
  bool complete_ = false;
  std::vector<tws::PositionData> rows_;
};

class IbkrClient final : public Broker {
 public:
  IbkrClient(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account, Timings timings);

  // place_order is Broker's: prepare_order, then send. cancel_order waits, after the send, for
  // the cancel's end (order_entry.cpp); close_position always fails, as a position closes
  // here by its size (prepare_close).
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) override;
  Result<std::string> close_position(std::string_view position_code, std::string_view symbol) override;
  Result<std::vector<SymbolMatch>> search_symbols(std::string_view query) override;
  Result<Instrument> instrument_info(std::string_view symbol) override;
  Status switch_account(std::string_view account_id) override;
  Status subscribe_quotes(TextList symbols) override;
  Status subscribe_depth(TextList symbols_to_add, TextList symbols_to_remove) override;
  Status subscribe_time_and_sales(TextList symbols_to_add, TextList symbols_to_remove) override;
  Result<std::vector<Position>> fetch_positions() override;
  Result<std::vector<Order>> fetch_orders() override;
  std::string_view name() const override { return "ibkr"; }
  Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  Status request_short_locate(std::string_view symbol, std::int64_t quantity, std::string_view destination) override;
  Status accept_short_locate(std::string_view locate_id) override;
  Status decline_short_locate(std::string_view locate_id) override;
  void disconnect() override;
  Result<std::unique_ptr<TradeRequest>> prepare_order(const OrderSpec& order) override;
  Result<std::unique_ptr<TradeRequest>> prepare_cancel(std::string_view account_id, std::string_view order_id) override;
  Result<std::unique_ptr<TradeRequest>> prepare_close(const Position& position) override;
  Result<QuoteRequestAnswer> request_quotes(TextList symbols, std::chrono::steady_clock::time_point deadline) override;
  Status watch_quotes(TextList symbols) override;
  std::optional<std::chrono::system_clock::time_point> last_message_time() const override;

  // A reference to the TWS client, or the configuration error "IBKR client
  // disconnected". The lock is held only while the reference is copied.
  Result<std::shared_ptr<tws::Client>> tws_client() const;
  std::string current_account() const;
  bool shutting_down() const { return shutdown_->load(); }
  const ShutdownFlag& shutdown_flag() const { return shutdown_; }
  const Timings& timings() const { return timings_; }

  // The sending end of the event channel, once start_events made it: the order history
  // and the quotes arrive over it.
  void attach_events(EventSender sender);
  // The event threads have all ended: the channel is let go, so that its receiver sees the
  // stream end.
  void detach_events();

  const std::shared_ptr<SentRequests>& sent_requests() const { return sent_; }
  StreamedPositions& streamed_positions() { return streamed_positions_; }

 private:
  // Asks once per connection for delayed data where the account has no live
  // subscription, as paper accounts usually have none.
  void request_delayed_data(tws::Client& client);

  ShutdownFlag shutdown_;
  mutable std::mutex client_mutex_;
  std::shared_ptr<tws::Client> client_;
  mutable std::shared_mutex account_mutex_;
  std::string current_account_;
  const Timings timings_;
  std::once_flag delayed_data_requested_;
  std::mutex events_mutex_;
  std::optional<EventSender> events_;
  std::set<std::string> watched_quotes_;  // the symbols watch_quotes holds a request open for (under events_mutex_)
  bool events_ended_ = false;             // the threads have ended (under events_mutex_)
  const std::shared_ptr<SentRequests> sent_ = std::make_shared<SentRequests>();
  StreamedPositions streamed_positions_;
};

}  // namespace orvane::ibkr
