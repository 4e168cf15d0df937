#pragma once
// Pieces of the REST operation tests: a connector logged in to a sandbox platform, the
// wire form every REST request must have, and the push frames the platform answers with.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/client.hpp"
#include "dxtrade/support/dx_fixture.hpp"
#include "model.hpp"

namespace orvane::dxtrade::testing {

struct RestClientSetup {
  std::optional<std::string> account_id = "A-1";
  std::optional<std::string> default_stock_route;
  std::string tracking_id = "11111111-2222-3333-4444-555555555555";
  Timings timings = fast_timings();
};

// Logs in to the platform and builds the connector from that session, as connect does.
std::shared_ptr<DxTradeClient> rest_client(const sandbox::DxPlatform& platform, const RestClientSetup& setup = {});

// Checks a recorded request against what the connector must send: method, target, body,
// and the header names Host, User-Agent, then the 16 XHR headers in order with the values
// the connector holds, then Content-Length exactly when a body (possibly empty) is sent.
void expect_xhr_request(const sandbox::RecordedRequest& request, const DxTradeClient& client, std::string_view method,
                        std::string_view target, std::optional<std::string_view> body);

// The only request the platform received on that path (fails the test otherwise).
sandbox::RecordedRequest only_request(const sandbox::DxPlatform& platform, std::string_view path);

// Waits (up to 5 s) until the platform has pushed at least `count` frames in answer to
// REST requests, and returns them all.
std::vector<std::string> wait_for_pushes(const sandbox::DxPlatform& platform, std::size_t count);

// The events of push frames, decoded and expanded as the push reader does.
std::vector<StateEvent> events_of(const std::vector<std::string>& frames);

}  // namespace orvane::dxtrade::testing
