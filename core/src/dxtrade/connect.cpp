/*
 * Answers a connect call with a configuration error, using neither argument.
 */
#include "dxtrade/dxtrade.hpp"

namespace orvane::dxtrade {

Result<BrokerConnection> connect(const Config&, const Timings&) {
  return fail(CoreError::config("the DXtrade connector is not available in this build"));
}

}  // namespace orvane::dxtrade
