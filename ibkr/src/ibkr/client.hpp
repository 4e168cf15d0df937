#pragma once
// IbkrClient: the Broker for TWS / IB Gateway. Shared between the front end and the
// connector's threads; every operation is safe to call from several threads.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "broker.hpp"
#include "timings.hpp"
#include "tws/client.hpp"

namespace orvane::ibkr {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

class IbkrClient final : public Broker {
 public:
  IbkrClient(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account, Timings timings);

  Result<std::string> place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                  double quantity, std::optional<double> limit_price, std::optional<double> stop_price,
                                  std::string_view time_in_force, std::optional<std::string_view> position_effect,
                                  std::optional<std::string_view> instrument_id) override;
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
  Status request_quotes(TextList symbols, std::chrono::steady_clock::time_point deadline) override;

  // A reference to the TWS client, or the configuration error "IBKR client
  // disconnected". The lock is held only while the reference is copied.
  Result<std::shared_ptr<tws::Client>> tws_client() const;
  std::string current_account() const;
  bool shutting_down() const { return shutdown_->load(); }
  const ShutdownFlag& shutdown_flag() const { return shutdown_; }
  const Timings& timings() const { return timings_; }

  // The sending end of the event channel, once start_events made it: the order history
  // arrives over it.
  void attach_events(EventSender sender);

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
};

}  // namespace orvane::ibkr
