#include "connectors/connectors.hpp"

#include "dxtrade/dxtrade.hpp"
#include "ibkr/ibkr.hpp"

namespace orvane::connectors {

Result<BrokerConnection> connect(BrokerKind kind, const Config& config) {
  return kind == BrokerKind::Ibkr ? ibkr::connect(config) : dxtrade::connect(config);
}

}  // namespace orvane::connectors
