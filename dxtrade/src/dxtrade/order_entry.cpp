#include "dxtrade/order_entry.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "diag.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/request_id.hpp"
#include "dxtrade/rest_support.hpp"
#include "dxtrade/url.hpp"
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
  std::string out = R"({"positionKey":{"accountId":)";
  if (account_id) {
    append_json_string(out, *account_id);
  } else {
    out += "null";
  }
  out += R"(,"positionCode":)";
  append_json_string(out, position_code);
  out += R"(,"symbol":)";
  append_json_string(out, symbol);
  out += R"(},"requestId":)";
  append_json_string(out, request_id);
  out += '}';
  return out;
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

SendOutcome send_outcome(const Result<HttpResponse>& response, bool written) {
  using Kind = SendOutcome::Kind;
  if (!response) return {written ? Kind::Unknown : Kind::Refused, response.error().display()};
  // A gateway that lost its answer from the platform (502) or gave up waiting for it (504)
  // cannot say whether the platform acted on the request.
  if (response->status == 502 || response->status == 504) return {Kind::Unknown, status_error(*response).display()};
  if (response->status >= 400) return {Kind::Refused, status_error(*response).display()};
  // The answer came; a body that broke off half-way does not undo what the platform did.
  return {Kind::Answered, response->body_error ? std::string() : response->body};
}

namespace {

// One trade request of the platform: an order, a cancel or a position close. The client
// outlives it (the front end holds the broker while it trades).
class DxTradeRequest final : public TradeRequest {
 public:
  DxTradeRequest(const DxTradeClient& client, TradeKind kind, std::string id, Method method, std::string url,
                 std::string body, std::string text)
      : TradeRequest(kind, std::move(id), std::move(text)),
        client_(client),
        method_(method),
        url_(std::move(url)),
        body_(std::move(body)) {}

  Result<std::optional<OrderPrecheck>> precheck() override {
    if (kind() != TradeKind::Order) return std::optional<OrderPrecheck>();
    std::string url = client_.base_url() + "/api/prospectiveMetrics/orders/single";
    diag_debug("[order] POST {} (pre-check)\n", url);
    auto answer = send_request(client_.http(), Method::Post, url, client_.xhr_headers(), body_);
    if (!answer) {
      diag_debug("[order] pre-check failed: {}\n", answer.error().message());
      return fail(std::move(answer.error()));
    }
    std::string body = body_or_empty(std::move(*answer));
    if (debug_enabled()) write_diag(precheck_line(body));
    return std::optional<OrderPrecheck>(read_precheck(body));
  }

 protected:
  SendOutcome send_once() override {
    diag_debug("[order] {} {}\n", method_name(method_), url_);
    bool written = false;
    std::optional<std::string> body;
    if (method_ != Method::Delete) body = body_;
    auto response = client_.http().send(HttpRequest{method_, url_, client_.xhr_headers(), std::move(body)}, &written);
    return send_outcome(response, written);
  }

 private:
  const DxTradeClient& client_;
  const Method method_;
  const std::string url_;
  const std::string body_;
};

// {"accountId":...,"orderChainId":...}: what a cancel asks for, for the journal.
std::string cancel_text(std::string_view account_id, std::string_view order_id) {
  std::string out = R"({"accountId":)";
  append_json_string(out, account_id);
  out += R"(,"orderChainId":)";
  append_json_string(out, order_id);
  out += '}';
  return out;
}

}  // namespace

Result<std::unique_ptr<TradeRequest>> DxTradeClient::prepare_order(const OrderSpec& order) {
  std::string account = account_id().value_or(std::string());
  std::string request = request_id(random_uuid_v4(), tracking_id());
  std::optional<std::string_view> route;
  if (default_stock_route()) route = *default_stock_route();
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
  diag_debug("[order] payload: {}\n", payload);
  std::string text = payload;
  return std::make_unique<DxTradeRequest>(*this, TradeKind::Order, std::move(request), Method::Post,
                                          base_url() + "/api/orders/single", std::move(payload), std::move(text));
}

Result<std::unique_ptr<TradeRequest>> DxTradeClient::prepare_cancel(std::string_view account_id,
                                                                    std::string_view order_id) {
  return std::make_unique<DxTradeRequest>(*this, TradeKind::Cancel, std::string(order_id), Method::Delete,
                                          cancel_order_url(base_url(), account_id, order_id), std::string(),
                                          cancel_text(account_id, order_id));
}

Result<std::unique_ptr<TradeRequest>> DxTradeClient::prepare_close(const Position& position) {
  const std::string symbol = position.symbol.value_or(std::string());
  if (!position.positionKey || !position.positionKey->positionCode) {
    return fail(CoreError::config(fmt::format("The position in {} has no position code to close it by", symbol)));
  }
  std::optional<std::string> account = account_id();
  std::string request = request_id(random_uuid_v4(), uuid_text(random_uuid_v4()));
  std::string body = close_position_body(account, *position.positionKey->positionCode, symbol, request);
  std::string text = body;
  return std::make_unique<DxTradeRequest>(*this, TradeKind::PositionClose, std::move(request), Method::Post,
                                          base_url() + "/api/positions/close", std::move(body), std::move(text));
}

Result<std::string> DxTradeClient::place_order(std::string_view symbol, std::string_view side,
                                               std::string_view order_type, double quantity,
                                               std::optional<double> limit_price, std::optional<double> stop_price,
                                               std::string_view time_in_force,
                                               std::optional<std::string_view> position_effect,
                                               std::optional<std::string_view> instrument_id) {
  std::string account = account_id().value_or(std::string());
  std::string request = request_id(random_uuid_v4(), tracking_id());
  std::optional<std::string_view> route;
  if (default_stock_route()) route = *default_stock_route();
  std::string payload = order_payload({.account_id = account,
                                       .default_stock_route = route,
                                       .symbol = symbol,
                                       .side = side,
                                       .order_type = order_type,
                                       .quantity = quantity,
                                       .limit_price = limit_price,
                                       .stop_price = stop_price,
                                       .time_in_force = time_in_force,
                                       .position_effect = position_effect,
                                       .instrument_id = instrument_id,
                                       .request_id = request});
  Headers headers = xhr_headers();
  diag_always("[order] payload: {}\n", payload);

  // The buying-power pre-check is advisory: whatever it answers, the order is sent.
  std::string precheck_url = base_url() + "/api/prospectiveMetrics/orders/single";
  diag_always("[order] POST {} (pre-check)\n", precheck_url);
  auto precheck = send_request(http(), Method::Post, precheck_url, headers, payload);
  if (!precheck) {
    diag_always("[order] pre-check failed (continuing): {}\n", precheck.error().message());
  } else {
    write_diag(precheck_line(body_or_empty(std::move(*precheck))));
  }

  std::string order_url = base_url() + "/api/orders/single";
  diag_always("[order] POST {} (order)\n", order_url);
  auto response = send_request(http(), Method::Post, order_url, headers, std::move(payload));
  if (!response) return fail(std::move(response.error()));
  return body_text(std::move(*response));
}

Result<std::string> DxTradeClient::cancel_order(std::string_view account_id, std::string_view order_id) {
  return rest_text(Method::Delete, cancel_order_url(base_url(), account_id, order_id));
}

Result<std::string> DxTradeClient::close_position(std::string_view position_code, std::string_view symbol) {
  std::optional<std::string> account = account_id();
  std::string request = request_id(random_uuid_v4(), uuid_text(random_uuid_v4()));
  return rest_text(Method::Post, base_url() + "/api/positions/close",
                   close_position_body(account, position_code, symbol, request));
}

}  // namespace orvane::dxtrade
