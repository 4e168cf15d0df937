#include "broker.hpp"

namespace orvane {

std::string_view broker_kind_name(BrokerKind kind) { return kind == BrokerKind::Ibkr ? "ibkr" : "dxtrade"; }

std::string_view broker_kind_debug(BrokerKind kind) { return kind == BrokerKind::Ibkr ? "Ibkr" : "Dxtrade"; }

std::optional<BrokerKind> parse_broker_kind(std::string_view text) {
  if (text == "dxtrade") return BrokerKind::Dxtrade;
  if (text == "ibkr") return BrokerKind::Ibkr;
  return std::nullopt;
}

}  // namespace orvane
