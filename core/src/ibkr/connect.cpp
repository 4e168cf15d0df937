/*
 * Answers a connect call with a configuration error, using neither argument.
 */
#include "ibkr/ibkr.hpp"

namespace orvane::ibkr {

Result<BrokerConnection> connect(const Config&, const Timings&) {
  return fail(CoreError::config("the IBKR connector is not available in this build"));
}

}  // namespace orvane::ibkr
