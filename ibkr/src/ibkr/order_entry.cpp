// The trade requests of IbkrClient: placeOrder and cancelOrder made ready before they are
// sent, and a position closed with an opposite market order.

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <variant>

#include "ibkr/client.hpp"
#include "ibkr/convert.hpp"
#include "json_text.hpp"
#include "numbers.hpp"

namespace orvane::ibkr {

std::string order_request_text(std::int32_t order_id, const tws::Contract& contract, const tws::OrderRequest& order) {
  std::string out = fmt::format(R"({{"orderId":{},"symbol":)", order_id);
  append_json_string(out, contract.symbol);
  out += R"(,"secType":)";
  append_json_string(out, contract.sec_type);
  out += R"(,"exchange":)";
  append_json_string(out, contract.exchange);
  out += R"(,"currency":)";
  append_json_string(out, contract.currency);
  out += R"(,"action":)";
  append_json_string(out, order.action);
  out += R"(,"totalQuantity":)";
  out += float_form(order.total_quantity);
  out += R"(,"orderType":)";
  append_json_string(out, order.order_type);
  if (order.lmt_price) {
    out += R"(,"lmtPrice":)";
    out += float_form(*order.lmt_price);
  }
  out += R"(,"tif":)";
  append_json_string(out, order.tif);
  out += R"(,"account":)";
  append_json_string(out, order.account);
  out += '}';
  return out;
}

namespace {

using Kind = SendOutcome::Kind;

// A failure to hand the request to the connection is a refusal when nothing was taken for
// writing, and an unknown outcome once it was.
SendOutcome write_failure(bool queued, std::string_view what, const CoreError& error) {
  std::string text = fmt::format("{}: {}", what, error.message());
  CoreError failure = CoreError::config(text, error.code());
  return {queued ? Kind::Unknown : Kind::Refused, std::move(text), {}, std::move(failure)};
}

class PlaceOrderRequest final : public TradeRequest {
 public:
  PlaceOrderRequest(std::shared_ptr<tws::Client> client, std::int32_t order_id, tws::Contract contract,
                    tws::OrderRequest order, std::shared_ptr<SentRequests> sent)
      : TradeRequest(TradeKind::Order, std::to_string(order_id), order_request_text(order_id, contract, order)),
        client_(std::move(client)),
        order_id_(order_id),
        contract_(std::move(contract)),
        order_(std::move(order)),
        sent_(std::move(sent)) {}

 protected:
  SendOutcome send_once() override {
    sent_->placed(order_id_);
    bool queued = false;
    if (auto sent = client_->place_order(order_id_, contract_, order_, &queued); !sent) {
      return write_failure(queued, "Failed to place order", sent.error());
    }
    client_.reset();
    return {Kind::Answered, fmt::format("Order {} submitted", order_id_)};
  }

 private:
  std::shared_ptr<tws::Client> client_;
  const std::int32_t order_id_;
  const tws::Contract contract_;
  const tws::OrderRequest order_;
  const std::shared_ptr<SentRequests> sent_;
};

// The cancel's answers (the order's statuses, or TWS's refusal) reach the order stream as
// well, which is where the trading steps wait for them; the stream is told of the cancel
// first, so that it takes the order's end for the cancel's answer. cancel_order waits for them
// here instead (wait_for_end).
class CancelOrderRequest final : public TradeRequest {
 public:
  CancelOrderRequest(std::shared_ptr<tws::Client> client, std::int32_t order_id, std::shared_ptr<SentRequests> sent)
      : TradeRequest(TradeKind::Cancel, std::to_string(order_id), compact_json(nlohmann::json{{"orderId", order_id}})),
        client_(std::move(client)),
        order_id_(order_id),
        sent_(std::move(sent)) {}

  std::int32_t order_id() const { return order_id_; }

  // After an answered send: reads the cancel's answers until the order's cancelled status, or
  // until whatever TWS says instead (an unknown order, for one) ends them; either way the
  // cancel has been handled. No time limit.
  void wait_for_end() {
    if (!answers_) return;
    for (;;) {
      tws::Received r = answers_->next();
      if (r.kind != tws::Received::Kind::Message) break;
      const auto* status = std::get_if<tws::OrderStatus>(&*r.message);
      if (status && (status->status == "Cancelled" || status->status == "ApiCancelled")) break;
    }
    answers_.reset();
  }

 protected:
  SendOutcome send_once() override {
    sent_->cancelling(order_id_);
    bool queued = false;
    auto answers = client_->cancel_order(order_id_, &queued);
    if (!answers) return write_failure(queued, "Failed to cancel order", answers.error());
    answers_ = std::move(*answers);
    client_.reset();
    return {Kind::Answered, fmt::format("Cancel of order {} sent", order_id_)};
  }

 private:
  std::shared_ptr<tws::Client> client_;
  const std::int32_t order_id_;
  const std::shared_ptr<SentRequests> sent_;
  std::optional<tws::Subscription> answers_;
};

Result<std::unique_ptr<CancelOrderRequest>> cancel_request(const IbkrClient& ibkr, std::string_view order_id,
                                                           const std::shared_ptr<SentRequests>& sent) {
  auto id = parse_order_id(order_id);
  if (!id) return fail(id.error());
  auto client = ibkr.tws_client();
  if (!client) return fail(client.error());
  return std::make_unique<CancelOrderRequest>(std::move(*client), *id, sent);
}

}  // namespace

Result<std::unique_ptr<TradeRequest>> IbkrClient::prepare_order(const OrderSpec& spec) {
  tws::Contract contract = stock_contract(spec.symbol);
  auto order = order_request(spec.side, spec.order_type, spec.quantity, spec.limit_price, spec.time_in_force);
  if (!order) return fail(order.error());
  order->account = current_account();
  auto client = tws_client();
  if (!client) return fail(client.error());
  // The id is taken now, so that it can be shown and journalled before the order goes out;
  // an order that is then not sent leaves a gap in the ids, which TWS allows.
  const std::int32_t order_id = (*client)->take_order_id();
  return std::make_unique<PlaceOrderRequest>(std::move(*client), order_id, std::move(contract), std::move(*order),
                                             sent_);
}

Result<std::unique_ptr<TradeRequest>> IbkrClient::prepare_cancel(std::string_view, std::string_view order_id) {
  auto request = cancel_request(*this, order_id, sent_);
  if (!request) return fail(std::move(request.error()));
  return std::unique_ptr<TradeRequest>(std::move(*request));
}

Result<std::string> IbkrClient::cancel_order(std::string_view, std::string_view order_id) {
  auto request = cancel_request(*this, order_id, sent_);
  if (!request) return fail(std::move(request.error()));
  if (auto sent = answer_of((*request)->send()); !sent) return sent;
  (*request)->wait_for_end();
  return fmt::format("Order {} cancelled", (*request)->order_id());
}

Result<std::string> IbkrClient::close_position(std::string_view, std::string_view symbol) {
  // A position closes with an order opposite to it, for its size, which a position code does
  // not tell: prepare_close takes the position itself.
  return fail(CoreError::config(fmt::format("Use prepare_close for {} instead", symbol)));
}

Result<std::unique_ptr<TradeRequest>> IbkrClient::prepare_close(const Position& position) {
  const std::string symbol = position.symbol.value_or(std::string());
  const double quantity = position.quantity.value_or(0.0);
  if (symbol.empty() || quantity == 0 || !std::isfinite(quantity)) {
    return fail(CoreError::config(fmt::format("No position in {} to close", symbol)));
  }
  OrderSpec close;
  close.symbol = symbol;
  close.side = quantity > 0 ? "SELL" : "BUY";
  close.order_type = "MARKET";
  close.quantity = std::fabs(quantity);
  close.time_in_force = "DAY";
  return prepare_order(close);
}

}  // namespace orvane::ibkr
