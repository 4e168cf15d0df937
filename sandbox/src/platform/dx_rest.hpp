#pragma once
// The simulated platform's REST side for trading and lookup: order entry with its
// buying-power pre-check, cancels and position closes, symbol suggestions and instrument
// info, market-data subscriptions, order history and short locates. Each request gets an
// immediate answer; what the real platform reports later (orders, positions, quotes,
// locate offers and status changes) is pushed to the session's push channels after the
// delays of the scenario's "rest" section.
//
// Runs on the platform's I/O thread with the platform's lock held.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dx_platform.hpp"
#include "scenario.hpp"

namespace orvane::sandbox {

struct RestAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// What the REST side remembers between requests.
struct RestState {
  std::int64_t next_order_id = 7'000'001;
  std::int64_t next_locate_id = 900'001;
};

// One authenticated request.
struct RestExchange {
  const RecordedRequest& request;
  Scenario& scenario;
  RestState& state;
  std::string session_account;  // the account the session works on
  // Sends one push frame to the session's push channels after `delay_ms`.
  std::function<void(std::string frame, std::uint32_t delay_ms)> push;
};

// Whether the path is one of the endpoints served here.
bool is_rest_path(std::string_view path);

RestAnswer serve_rest(RestExchange& exchange);

}  // namespace orvane::sandbox
