#include "fake_broker.hpp"

#include <fmt/format.h>

namespace orvane::testing {

std::vector<std::string> FakeBroker::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeBroker::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

BrokerConnection FakeBroker::connect(const std::shared_ptr<FakeBroker>& broker, BrokerState state) {
  return BrokerConnection{std::move(state), broker, EventStarter([broker] { return broker->start(); })};
}

Result<EventStream> FakeBroker::start() {
  record("start_events");
  if (start_error) return fail(*start_error);
  auto [sender, receiver] = Channel<StateEvent>::create();
  for (const auto& event : before_request) sender.send(event);
  sender_ = std::move(sender);
  return EventStream(std::move(receiver), std::thread());
}

void FakeBroker::send_after_request() {
  if (!sender_) return;
  for (const auto& event : after_request) sender_->send(event);
  if (disconnect_after_request) sender_.reset();
}

Result<std::vector<SymbolMatch>> FakeBroker::search_symbols(std::string_view query) {
  record(fmt::format("search_symbols {}", query));
  auto found = search_results.find(std::string(query));
  if (found == search_results.end()) return std::vector<SymbolMatch>{};
  return found->second;
}

Result<Instrument> FakeBroker::instrument_info(std::string_view symbol) {
  record(fmt::format("instrument_info {}", symbol));
  if (on_instrument_info) on_instrument_info();
  auto found = instrument_results.find(std::string(symbol));
  if (found == instrument_results.end()) return Instrument{};
  return found->second;
}

Status FakeBroker::switch_account(std::string_view account_id) {
  record(fmt::format("switch_account {}", account_id));
  auto found = switch_results.find(std::string(account_id));
  return found == switch_results.end() ? switch_result : found->second;
}

Status FakeBroker::subscribe_quotes(TextList) {
  record("subscribe_quotes");
  return {};
}

Status FakeBroker::subscribe_depth(TextList, TextList) {
  record("subscribe_depth");
  return {};
}

Status FakeBroker::subscribe_time_and_sales(TextList, TextList) {
  record("subscribe_time_and_sales");
  return {};
}

Result<std::vector<Position>> FakeBroker::fetch_positions() {
  record("fetch_positions");
  return std::vector<Position>{};
}

Result<std::vector<Order>> FakeBroker::fetch_orders() {
  record("fetch_orders");
  return std::vector<Order>{};
}

Status FakeBroker::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  record(fmt::format("request_order_history {} {}", from_ms, to_ms));
  if (history_result) send_after_request();
  return history_result;
}

Status FakeBroker::request_short_locate(std::string_view symbol, std::int64_t quantity, std::string_view destination) {
  record(fmt::format("request_short_locate {} {} {}", symbol, quantity, destination));
  if (locate_result) send_after_request();
  return locate_result;
}

Status FakeBroker::accept_short_locate(std::string_view locate_id) {
  record(fmt::format("accept_short_locate {}", locate_id));
  return accept_result;
}

Status FakeBroker::decline_short_locate(std::string_view locate_id) {
  record(fmt::format("decline_short_locate {}", locate_id));
  return decline_result;
}

void FakeBroker::disconnect() { record("disconnect"); }

class FakeBroker::Request final : public TradeRequest {
 public:
  Request(FakeBroker& broker, TradeKind kind, std::string id, std::string text)
      : TradeRequest(kind, std::move(id), std::move(text)), broker_(broker) {}
  Result<std::optional<OrderPrecheck>> precheck() override {
    if (!broker_.precheck_answer) return std::optional<OrderPrecheck>();
    if (!*broker_.precheck_answer) return fail(broker_.precheck_answer->error());
    return std::optional<OrderPrecheck>(**broker_.precheck_answer);
  }

 protected:
  SendOutcome send_once() override { return broker_.sent(id()); }

 private:
  FakeBroker& broker_;
};

SendOutcome FakeBroker::sent(const std::string& id) {
  record(fmt::format("send {}", id));
  if (sender_ && send_answer.kind == SendOutcome::Kind::Answered) {
    for (const auto& event : after_send) sender_->send(event);
  }
  return send_answer;
}

Result<std::unique_ptr<TradeRequest>> FakeBroker::prepare_order(const OrderSpec& order) {
  record(fmt::format("prepare_order {} {} {} {}", order.side, order.symbol, order.quantity, order.order_type));
  prepared_orders.push_back(order);
  return std::make_unique<Request>(*this, TradeKind::Order, "req-1", R"({"order":1})");
}

Result<std::unique_ptr<TradeRequest>> FakeBroker::prepare_cancel(std::string_view account_id,
                                                                 std::string_view order_id) {
  record(fmt::format("prepare_cancel {} {}", account_id, order_id));
  return std::make_unique<Request>(*this, TradeKind::Cancel, std::string(order_id), R"({"cancel":1})");
}

Result<std::unique_ptr<TradeRequest>> FakeBroker::prepare_close(const Position& position) {
  record(fmt::format("prepare_close {}", position.symbol.value_or("")));
  auto id = close_ids.find(position.symbol.value_or(""));
  return std::make_unique<Request>(*this, TradeKind::PositionClose, id == close_ids.end() ? "close-1" : id->second,
                                   R"({"close":1})");
}

Status FakeBroker::watch_quotes(TextList symbols) {
  std::string call = "watch_quotes";
  for (const auto& s : symbols) call += " " + s;
  record(std::move(call));
  return {};
}

Result<QuoteRequestAnswer> FakeBroker::request_quotes(TextList symbols, std::chrono::steady_clock::time_point) {
  std::string call = "request_quotes";
  for (const auto& s : symbols) call += " " + s;
  record(std::move(call));
  if (sender_) {
    for (const auto& event : quote_events) sender_->send(event);
  }
  return quote_answer;
}

}  // namespace orvane::testing
