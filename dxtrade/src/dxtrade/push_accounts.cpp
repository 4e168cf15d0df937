// Account, balance, position, order, instrument and rejection messages.

#include "diag.hpp"
#include "dxtrade/model_json.hpp"
#include "dxtrade/push_readers.hpp"

namespace orvane::dxtrade::detail {

namespace {

struct AccountsBody {
  std::optional<DxTradeAccount> currentAccount;
  std::vector<DxTradeAccount> availableAccounts;  // missing: empty; null fails
};

struct AccountMetricsBody {
  std::optional<AccountMetrics> allMetrics;
};

}  // namespace

}  // namespace orvane::dxtrade::detail

namespace orvane::json {
template <>
struct RecordFields<dxtrade::detail::AccountsBody> {
  static constexpr auto fields =
      std::make_tuple(strict("currentAccount", &dxtrade::detail::AccountsBody::currentAccount),
                      strict("availableAccounts", &dxtrade::detail::AccountsBody::availableAccounts));
};
template <>
struct RecordFields<dxtrade::detail::AccountMetricsBody> {
  static constexpr auto fields =
      std::make_tuple(strict("allMetrics", &dxtrade::detail::AccountMetricsBody::allMetrics));
};
}  // namespace orvane::json

namespace orvane::dxtrade::detail {

namespace {

// The smallest key of an object in byte order, when it has one.
std::optional<std::string_view> smallest_key(json::Element value) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<std::string_view> smallest;
  for (auto field : object) {
    if (!smallest || field.key < *smallest) smallest = field.key;
  }
  return smallest;
}

// Fills what the platform leaves out of an order; `element` is the order's JSON object.
void complete_order(Order& order, json::Element element, const std::string& account_id) {
  if (!order.account && !account_id.empty()) order.account = account_id;
  if (!order.instrument && !order.instruments.is_null()) {
    if (auto instruments = member(element, "instruments")) {
      if (auto key = smallest_key(*instruments)) order.instrument = std::string(*key);
    }
  }
  if (!order.side && order.quantity) order.side = *order.quantity < 0 ? "SELL" : "BUY";
  if (!order.tif && order.timeInForce) order.tif = order.timeInForce;
  if (!order.issueTime && order.createdTime) order.issueTime = utc_time_text(*order.createdTime);
  if (!order.transactionTime) {
    if (order.lastFillTime) {
      order.transactionTime = utc_time_text(*order.lastFillTime);
    } else if (order.modifiedTime) {
      order.transactionTime = utc_time_text(*order.modifiedTime);
    }
  }
}

}  // namespace

PushMessage read_accounts(const Envelope& envelope, const MessageContext&) {
  auto body = json::read<AccountsBody>(envelope.body);
  if (!body) {
    diag_debug("[ws] Failed to parse ACCOUNTS body: {}\n", body.error().message());
    return unhandled(envelope);
  }
  return push::Accounts{std::move(body->availableAccounts), std::move(body->currentAccount)};
}

PushMessage read_account_switched(const Envelope& envelope, const MessageContext&) {
  std::string id(member_text(envelope.body, "accountId"));
  diag_debug("[ws] ACCOUNT_SWITCHED to {}\n", id);
  return push::AccountSwitched{std::move(id)};
}

PushMessage read_account_metrics(const Envelope& envelope, const MessageContext& context) {
  auto body = json::read<AccountMetricsBody>(envelope.body);
  if (!body) {
    diag_debug("[ws] Failed to parse ACCOUNT_METRICS body: {}\n", body.error().message());
    return unhandled(envelope);
  }
  if (!body->allMetrics) return unhandled(envelope);
  return push::AccountMetrics{*body->allMetrics, context.account_id_text};
}

PushMessage read_orders(const Envelope& envelope, const MessageContext& context) {
  if (debug_enabled()) write_diag(fmt::format("[ws] ORDERS raw body: {}\n", json::compact_text(envelope.body)));
  auto orders = json::read<std::vector<Order>>(envelope.body);
  if (!orders) {
    diag_debug("[ws] Failed to parse ORDERS body: {}\n", orders.error().message());
    return unhandled(envelope);
  }
  simdjson::dom::array elements;
  if (envelope.body.get_array().get(elements) == simdjson::SUCCESS) {
    std::size_t index = 0;
    for (json::Element element : elements) complete_order((*orders)[index++], element, context.account_id_text);
  }
  return push::Orders{context.account_id_text, std::move(*orders)};
}

PushMessage read_positions(const Envelope& envelope, const MessageContext& context) {
  if (debug_enabled()) write_diag(fmt::format("[ws] POSITIONS raw body: {}\n", json::compact_text(envelope.body)));
  auto positions = json::read<std::vector<Position>>(envelope.body);
  if (!positions) {
    diag_debug("[ws] Failed to parse POSITIONS body: {}\n", positions.error().message());
    return unhandled(envelope);
  }
  return push::Positions{context.account_id_text, std::move(*positions)};
}

PushMessage read_instruments(const Envelope& envelope, const MessageContext&) {
  auto instruments = json::read<std::vector<Instrument>>(envelope.body);
  if (!instruments) {
    diag_debug("[ws] Failed to parse INSTRUMENTS body: {}\n", instruments.error().message());
    return unhandled(envelope);
  }
  return push::Instruments{std::move(*instruments)};
}

PushMessage read_message(const Envelope& envelope, const MessageContext&) {
  simdjson::dom::array notifications;
  if (envelope.body.get_array().get(notifications) != simdjson::SUCCESS) return unhandled(envelope);
  std::vector<OrderRejection> rejections;
  for (json::Element notification : notifications) {
    if (member_text(notification, "messageCategory") != "TRADE_LOG") continue;
    auto parameters = member(notification, "parametersTO");
    if (!parameters || member_text(*parameters, "orderStatus") != "REJECTED") continue;
    std::string_view reason = member_text(*parameters, "rejectReason");
    if (reason.empty()) continue;
    std::string_view symbol = member_text(*parameters, "symbol");
    std::string_view code;
    auto key = member(*parameters, "orderKey");
    if (!key || key->get_string().get(code) != simdjson::SUCCESS) code = member_text(*parameters, "orderCode");
    diag_always("[ws] ORDER REJECTED: symbol={} reason={}\n", symbol, reason);
    rejections.push_back(OrderRejection{std::string(code), std::string(symbol), std::string(reason)});
  }
  if (rejections.empty()) return unhandled(envelope);
  return push::OrderRejections{std::move(rejections)};
}

}  // namespace orvane::dxtrade::detail
