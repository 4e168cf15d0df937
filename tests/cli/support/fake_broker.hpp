#pragma once
// A Broker that records every call and answers from fields the test sets, plus a real
// event channel: the stream's starter queues `before_request` events (which handlers must
// discard) and each successful history or locate request sends `after_request`.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broker.hpp"
#include "commands/output.hpp"

namespace orvane::testing {

class FakeBroker : public Broker {
 public:
  // Answers.
  std::map<std::string, Result<std::vector<SymbolMatch>>> search_results;  // missing key: no matches
  std::map<std::string, Result<Instrument>> instrument_results;            // missing key: empty Instrument
  // Runs inside every instrument_info call, after it is recorded.
  std::function<void()> on_instrument_info;
  Status switch_result;
  std::map<std::string, Status> switch_results;  // by account id; missing: switch_result
  Status history_result;
  Status locate_result;
  Status accept_result;
  Status decline_result;

  // Trading: the events a quote request sends, how a trade request's send ends and the events
  // that follow it, the pre-check's answer (nothing: the broker offers none).
  std::vector<StateEvent> quote_events;
  QuoteRequestAnswer quote_answer;  // what a quote request answers besides the events
  SendOutcome send_answer{SendOutcome::Kind::Answered, "{}"};
  std::vector<StateEvent> after_send;
  std::optional<Result<OrderPrecheck>> precheck_answer;
  // The ids of the closes prepare_close makes, by the position's symbol (missing: "close-1").
  std::map<std::string, std::string> close_ids;
  // The orders prepare_order was given.
  std::vector<OrderSpec> prepared_orders;

  // Events.
  std::vector<StateEvent> before_request;
  std::vector<StateEvent> after_request;
  bool disconnect_after_request = false;  // drop the sending end once after_request is sent
  std::optional<CoreError> start_error;

  // What was called, in order, e.g. "switch_account 42" or "request_order_history 1 2".
  std::vector<std::string> calls() const;

  // A connection holding this broker, `state`, and a starter wired to this broker's channel.
  static BrokerConnection connect(const std::shared_ptr<FakeBroker>& broker, BrokerState state = {});

  // place_order, cancel_order and close_position are Broker's own: prepared, then sent.
  Result<std::vector<SymbolMatch>> search_symbols(std::string_view query) override;
  Result<Instrument> instrument_info(std::string_view symbol) override;
  Status switch_account(std::string_view account_id) override;
  Status subscribe_quotes(TextList) override;
  Status subscribe_depth(TextList, TextList) override;
  Status subscribe_time_and_sales(TextList, TextList) override;
  Result<std::vector<Position>> fetch_positions() override;
  Result<std::vector<Order>> fetch_orders() override;
  std::string_view name() const override { return "fake"; }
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

 private:
  class Request;
  friend class Request;
  void record(std::string call);
  Result<EventStream> start();
  void send_after_request();
  SendOutcome sent(const std::string& id);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<EventSender> sender_;
};

// Records what a handler wrote to each stream.
class RecordingOutput : public cli::Output {
 public:
  void out(std::string_view text) override { out_text += text; }
  void err(std::string_view text) override { err_text += text; }
  std::string out_text;
  std::string err_text;
};

}  // namespace orvane::testing
