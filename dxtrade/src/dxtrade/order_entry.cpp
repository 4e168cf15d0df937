#include "dxtrade/order_entry.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "diag.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/request_id.hpp"
#include "dxtrade/url.hpp"
#include "json_text.hpp"
#include "model.hpp"
#include "numbers.hpp"

namespace orvane::dxtrade {

namespace {

bool has_limit_price(std::string_view order_type) { return order_type == "LIMIT" || order_type == "STOP_LIMIT"; }
bool has_stop_price(std::string_view order_type) { return order_type == "STOP_MARKET" || order_type == "STOP_LIMIT"; }

std::int64_t saturating_int64(double whole) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (whole >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (whole < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

void append_key(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  append_json_string(out, key);
  out += ':';
}

}  // namespace

std::string signed_quantity_json(std::string_view side, double quantity) {
  double magnitude = std::fabs(quantity);
  double signed_value = side == "SELL" ? -magnitude : magnitude;
  bool whole = std::isfinite(signed_value) && std::trunc(signed_value) == signed_value;
  if (quantity != 0 && whole) return std::to_string(saturating_int64(signed_value));
  // Zero has no side: a sell of 0 is written 0.0, not -0.0.
  if (signed_value == 0) signed_value = 0.0;
  return float_form(signed_value);
}

std::string order_payload(const OrderPayloadInput& o) {
  std::string out = "{";
  append_key(out, "accountId");
  append_json_string(out, o.account_id);
  if (o.default_stock_route) {
    append_key(out, "additionalParameters");
    out += "{\"DXBRO_ROUTING\":";
    append_json_string(out, *o.default_stock_route);
    out += '}';
  }
  append_key(out, "legs");
  out += "[{";
  if (o.instrument_id) {
    if (auto id = parse_int64(*o.instrument_id)) {
      append_key(out, "instrumentId");
      out += std::to_string(*id);
    }
  }
  append_key(out, "positionEffect");
  append_json_string(out, o.position_effect.value_or("OPENING"));
  append_key(out, "ratioQuantity");
  out += '1';
  append_key(out, "symbol");
  append_json_string(out, o.symbol);
  out += "}]";
  if (o.limit_price && has_limit_price(o.order_type)) {
    append_key(out, "limitPrice");
    out += float_form(*o.limit_price);
  }
  append_key(out, "orderSide");
  append_json_string(out, o.side);
  append_key(out, "orderType");
  append_json_string(out, o.order_type);
  append_key(out, "quantity");
  out += signed_quantity_json(o.side, o.quantity);
  append_key(out, "requestId");
  append_json_string(out, o.request_id);
  if (o.stop_price && has_stop_price(o.order_type)) {
    append_key(out, "stopPrice");
    out += float_form(*o.stop_price);
  }
  append_key(out, "timeInForce");
  append_json_string(out, o.time_in_force);
  out += '}';
  return out;
}

std::string close_position_body(const std::optional<std::string>& account_id, std::string_view position_code,
                                std::string_view symbol, std::string_view request_id) {
  // The members in this order, which the platform's own client writes.
  nlohmann::ordered_json key = {
      {"accountId", account_id ? nlohmann::ordered_json(*account_id) : nlohmann::ordered_json(nullptr)},
      {"positionCode", position_code},
      {"symbol", symbol}};
  return compact_json(nlohmann::ordered_json{{"positionKey", std::move(key)}, {"requestId", request_id}});
}

std::string cancel_order_url(std::string_view base_url, std::string_view account_id, std::string_view order_chain_id) {
  return fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url, query_value(account_id),
                     query_value(order_chain_id));
}

std::string precheck_line(std::string_view body) {
  auto response_line = [&] { return fmt::format("[order] pre-check response: {}\n", truncate_chars(body, 500)); };
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return response_line();
  auto resulting = answer.find("resultingBP");
  if (resulting == answer.end() || !resulting->is_number()) return response_line();
  double effect = 0;
  if (auto it = answer.find("estimatedBPEffect"); it != answer.end() && it->is_number()) effect = it->get<double>();
  bool pdt = false;
  if (auto metrics = answer.find("metrics"); metrics != answer.end() && metrics->is_object()) {
    if (auto it = metrics->find("potentialDayTrader"); it != metrics->end() && it->is_boolean()) pdt = it->get<bool>();
  }
  return fmt::format("[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}\n",
                     resulting->get<double>(), effect, pdt);
}

OrderPrecheck read_precheck(std::string_view body) {
  OrderPrecheck out;
  out.answer = std::string(body);
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return out;
  auto resulting = answer.find("resultingBP");
  if (resulting == answer.end() || !resulting->is_number()) return out;
  out.resulting_buying_power = resulting->get<double>();
  if (auto it = answer.find("estimatedBPEffect"); it != answer.end() && it->is_number()) {
    out.buying_power_effect = it->get<double>();
  }
  if (auto metrics = answer.find("metrics"); metrics != answer.end() && metrics->is_object()) {
    if (auto it = metrics->find("potentialDayTrader"); it != metrics->end() && it->is_boolean()) {
      out.pattern_day_trader = it->get<bool>();
    }
  }
  return out;
}

std::vector<std::string> answer_ids(std::string_view answer) {
  std::vector<std::string> ids;
  nlohmann::json body = nlohmann::json::parse(answer, nullptr, false);
  if (!body.is_object()) return ids;
  for (const char* key : {"orderChainId", "orderId"}) {
    auto it = body.find(key);
    if (it == body.end()) continue;
    if (it->is_string()) ids.push_back(it->get<std::string>());
    if (it->is_number_integer()) ids.push_back(std::to_string(it->get<std::int64_t>()));
  }
  return ids;
}

SendOutcome send_outcome(const Result<HttpResponse>& response, bool written) {
  using Kind = SendOutcome::Kind;
  if (!response) return {written ? Kind::Unknown : Kind::Refused, response.error().display(), {}, response.error()};
  // A gateway that lost its answer from the platform (502) or gave up waiting for it (504)
  // cannot say whether the platform acted on the request.
  if (response->status == 502 || response->status == 504) {
    CoreError error = status_error(*response);
    return {Kind::Unknown, error.display(), {}, error};
  }
  if (response->status >= 400) {
    CoreError error = status_error(*response);
    return {Kind::Refused, error.display(), {}, error};
  }
  // The answer came; a body that broke off half-way does not undo what the platform did.
  if (response->body_error) return {Kind::Answered, std::string(), {}, CoreError::io(*response->body_error)};
  return {Kind::Answered, response->body, answer_ids(response->body), std::nullopt};
}

namespace {

// Which diagnostic lines a request writes: the trading steps of the command line write debug
// lines only; place_order writes its "[order]" lines every time, and cancel_order and
// close_position none.
enum class Lines { Steps, Operation };

// One trade request of the platform: an order, a cancel or a position close. The client
// outlives it (the front end holds the broker while it trades).
class DxTradeRequest final : public TradeRequest {
 public:
  DxTradeRequest(const DxTradeClient& client, TradeKind kind, std::string id, Method method, std::string url,
                 std::string body, std::string text, Lines lines)
      : TradeRequest(kind, std::move(id), std::move(text)),
        client_(client),
        method_(method),
        url_(std::move(url)),
        body_(std::move(body)),
        lines_(lines) {}

  Result<std::optional<OrderPrecheck>> precheck() override {
    if (kind() != TradeKind::Order) return std::optional<OrderPrecheck>();
    const bool always = lines_ == Lines::Operation;
    std::string url = client_.base_url() + "/api/prospectiveMetrics/orders/single";
    line(fmt::format("[order] POST {} (pre-check)\n", url));
    auto answer = send_checked(client_.http(), {Method::Post, url, client_.xhr_headers(), body_}, BrokenBody::Kept);
    if (!answer) {
      if (always) {
        diag_always("[order] pre-check failed (continuing): {}\n", answer.error().message());
      } else {
        diag_debug("[order] pre-check failed: {}\n", answer.error().message());
      }
      return fail(std::move(answer.error()));
    }
    const std::string& body = answer->body;
    if (always || debug_enabled()) write_diag(precheck_line(body));
    return std::optional<OrderPrecheck>(read_precheck(body));
  }

 protected:
  SendOutcome send_once() override {
    if (lines_ == Lines::Steps) {
      diag_debug("[order] {} {}\n", method_name(method_), url_);
    } else if (kind() == TradeKind::Order) {
      diag_always("[order] POST {} (order)\n", url_);
    }
    bool written = false;
    std::optional<std::string> body;
    if (method_ != Method::Delete) body = body_;
    auto response = client_.http().send(HttpRequest{method_, url_, client_.xhr_headers(), std::move(body)}, &written);
    return send_outcome(response, written);
  }

 private:
  // A line written every time for place_order, with the debug log on for the trading steps.
  void line(const std::string& text) const {
    if (lines_ == Lines::Operation || debug_enabled()) write_diag(text);
  }

  const DxTradeClient& client_;
  const Method method_;
  const std::string url_;
  const std::string body_;
  const Lines lines_;
};

// {"accountId":...,"orderChainId":...}: what a cancel asks for, for the journal.
std::string cancel_text(std::string_view account_id, std::string_view order_id) {
  return compact_json(nlohmann::json{{"accountId", account_id}, {"orderChainId", order_id}});
}

// The three requests, each built here alone: for the trading steps and for the operations that
// send at once.
std::unique_ptr<DxTradeRequest> order_request(const DxTradeClient& client, const OrderSpec& order, Lines lines) {
  std::string account = client.account_id().value_or(std::string());
  std::string request = request_id(random_uuid_v4(), client.tracking_id());
  std::optional<std::string_view> route;
  if (client.default_stock_route()) route = *client.default_stock_route();
  std::optional<std::string_view> effect;
  if (order.position_effect) effect = *order.position_effect;
  std::optional<std::string_view> instrument;
  if (order.instrument_id) instrument = *order.instrument_id;
  std::string payload = order_payload({.account_id = account,
                                       .default_stock_route = route,
                                       .symbol = order.symbol,
                                       .side = order.side,
                                       .order_type = order.order_type,
                                       .quantity = order.quantity,
                                       .limit_price = order.limit_price,
                                       .stop_price = order.stop_price,
                                       .time_in_force = order.time_in_force,
                                       .position_effect = effect,
                                       .instrument_id = instrument,
                                       .request_id = request});
  if (lines == Lines::Operation) {
    diag_always("[order] payload: {}\n", payload);
  } else {
    diag_debug("[order] payload: {}\n", payload);
  }
  std::string text = payload;
  return std::make_unique<DxTradeRequest>(client, TradeKind::Order, std::move(request), Method::Post,
                                          client.base_url() + "/api/orders/single", std::move(payload), std::move(text),
                                          lines);
}

std::unique_ptr<DxTradeRequest> cancel_request(const DxTradeClient& client, std::string_view account_id,
                                               std::string_view order_id, Lines lines) {
  return std::make_unique<DxTradeRequest>(client, TradeKind::Cancel, std::string(order_id), Method::Delete,
                                          cancel_order_url(client.base_url(), account_id, order_id), std::string(),
                                          cancel_text(account_id, order_id), lines);
}

std::unique_ptr<DxTradeRequest> close_request(const DxTradeClient& client, std::string_view position_code,
                                              std::string_view symbol, Lines lines) {
  std::optional<std::string> account = client.account_id();
  std::string request = request_id(random_uuid_v4(), uuid_text(random_uuid_v4()));
  std::string body = close_position_body(account, position_code, symbol, request);
  std::string text = body;
  return std::make_unique<DxTradeRequest>(client, TradeKind::PositionClose, std::move(request), Method::Post,
                                          client.base_url() + "/api/positions/close", std::move(body), std::move(text),
                                          lines);
}

}  // namespace

Result<std::unique_ptr<TradeRequest>> DxTradeClient::prepare_order(const OrderSpec& order) {
  return std::unique_ptr<TradeRequest>(order_request(*this, order, Lines::Steps));
}

Result<std::unique_ptr<TradeRequest>> DxTradeClient::prepare_cancel(std::string_view account_id,
                                                                    std::string_view order_id) {
  return std::unique_ptr<TradeRequest>(cancel_request(*this, account_id, order_id, Lines::Steps));
}

Result<std::unique_ptr<TradeRequest>> DxTradeClient::prepare_close(const Position& position) {
  const std::string symbol = position.symbol.value_or(std::string());
  if (!position.positionKey || !position.positionKey->positionCode) {
    return fail(CoreError::config(fmt::format("The position in {} has no position code to close it by", symbol)));
  }
  return std::unique_ptr<TradeRequest>(close_request(*this, *position.positionKey->positionCode, symbol, Lines::Steps));
}

Result<std::string> DxTradeClient::place_order(std::string_view symbol, std::string_view side,
                                               std::string_view order_type, double quantity,
                                               std::optional<double> limit_price, std::optional<double> stop_price,
                                               std::string_view time_in_force,
                                               std::optional<std::string_view> position_effect,
                                               std::optional<std::string_view> instrument_id) {
  auto request = order_request(*this,
                               OrderSpec::of(symbol, side, order_type, quantity, limit_price, stop_price, time_in_force,
                                             position_effect, instrument_id),
                               Lines::Operation);
  // The buying-power pre-check is advisory: whatever it answers, the order is sent.
  (void)request->precheck();
  return answer_of(request->send());
}

Result<std::string> DxTradeClient::cancel_order(std::string_view account_id, std::string_view order_id) {
  return answer_of(cancel_request(*this, account_id, order_id, Lines::Operation)->send());
}

Result<std::string> DxTradeClient::close_position(std::string_view position_code, std::string_view symbol) {
  return answer_of(close_request(*this, position_code, symbol, Lines::Operation)->send());
}

}  // namespace orvane::dxtrade
