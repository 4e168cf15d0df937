#pragma once
// The in-process form of the DXtrade connect: the same procedure with its seams exposed for
// tests (where the credentials come from, an extra trusted certificate authority). The
// program itself always uses connect(config, timings) from dxtrade.hpp.

#include <string>

#include "broker.hpp"
#include "config.hpp"
#include "dxtrade/login.hpp"
#include "timings.hpp"

namespace orvane::dxtrade {

struct ConnectOptions {
  CredentialLoader load_credentials;  // the credential store when empty
  std::string extra_ca_pem;           // trusted besides the system store
};

Result<BrokerConnection> connect(const Config& config, const Timings& timings, const ConnectOptions& options);

}  // namespace orvane::dxtrade
