#include "broker.hpp"

namespace orvane {

std::string_view broker_kind_name(BrokerKind kind) { return kind == BrokerKind::Ibkr ? "ibkr" : "dxtrade"; }

std::string_view broker_kind_debug(BrokerKind kind) { return kind == BrokerKind::Ibkr ? "Ibkr" : "Dxtrade"; }

std::optional<BrokerKind> parse_broker_kind(std::string_view text) {
  if (text == "dxtrade") return BrokerKind::Dxtrade;
  if (text == "ibkr") return BrokerKind::Ibkr;
  return std::nullopt;
}

OrderSpec OrderSpec::of(std::string_view symbol, std::string_view side, std::string_view order_type, double quantity,
                        std::optional<double> limit_price, std::optional<double> stop_price,
                        std::string_view time_in_force, std::optional<std::string_view> position_effect,
                        std::optional<std::string_view> instrument_id) {
  OrderSpec order{.symbol = std::string(symbol),
                  .side = std::string(side),
                  .order_type = std::string(order_type),
                  .quantity = quantity,
                  .limit_price = limit_price,
                  .stop_price = stop_price,
                  .time_in_force = std::string(time_in_force)};
  if (position_effect) order.position_effect = std::string(*position_effect);
  if (instrument_id) order.instrument_id = std::string(*instrument_id);
  return order;
}

Result<std::string> answer_of(SendOutcome outcome) {
  if (outcome.error) return fail(std::move(*outcome.error));
  if (outcome.kind != SendOutcome::Kind::Answered) return fail(CoreError::config(std::move(outcome.answer)));
  return std::move(outcome.answer);
}

Result<std::string> Broker::place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                        double quantity, std::optional<double> limit_price,
                                        std::optional<double> stop_price, std::string_view time_in_force,
                                        std::optional<std::string_view> position_effect,
                                        std::optional<std::string_view> instrument_id) {
  auto request = prepare_order(OrderSpec::of(symbol, side, order_type, quantity, limit_price, stop_price, time_in_force,
                                             position_effect, instrument_id));
  if (!request) return fail(std::move(request.error()));
  (void)(*request)->precheck();
  return answer_of((*request)->send());
}

Result<std::string> Broker::cancel_order(std::string_view account_id, std::string_view order_id) {
  auto request = prepare_cancel(account_id, order_id);
  if (!request) return fail(std::move(request.error()));
  return answer_of((*request)->send());
}

Result<std::string> Broker::close_position(std::string_view position_code, std::string_view symbol) {
  Position position;
  position.symbol = std::string(symbol);
  position.positionKey = PositionKey{.positionCode = std::string(position_code)};
  auto request = prepare_close(position);
  if (!request) return fail(std::move(request.error()));
  return answer_of((*request)->send());
}

}  // namespace orvane
