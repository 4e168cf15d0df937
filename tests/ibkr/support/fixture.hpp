#pragma once
// A simulated gateway on a free port, a configuration pointing at it, and short waits.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "config.hpp"
#include "ibkr/support/scenario.hpp"
#include "support/stderr_capture.hpp"
#include "timings.hpp"
#include "tws_gateway/gateway.hpp"

namespace orvane::testing_ibkr {

// Polls ten times per 20 ms; the order stream naps 2 ms when idle; answers that never
// end fail after 5 s; borrow ticks are waited for 300 ms.
inline Timings fast_timings() {
  Timings t;
  t.tws_connect_timeout = std::chrono::seconds(5);
  t.tws_snapshot_timeout = std::chrono::seconds(5);
  t.position_poll_tick = std::chrono::milliseconds(2);
  t.order_stream_idle_sleep = std::chrono::milliseconds(2);
  t.borrow_wait = std::chrono::milliseconds(300);
  return t;
}

inline Config ibkr_config(const std::string& address, std::optional<std::string> account = std::nullopt,
                          bool allow_live = false) {
  Config config;
  config.broker.broker_type = BrokerKind::Ibkr;
  config.broker.base_url = "https://unused.example";
  config.broker.gateway_address = address;
  config.account.id = std::move(account);
  config.account.allow_live = allow_live;
  return config;
}

class GatewayTest : public ::testing::Test {
 protected:
  explicit GatewayTest(sandbox::tws::Scenario scenario = demo_scenario()) : gateway(std::move(scenario)) {}
  void SetUp() override { ASSERT_TRUE(gateway.start().has_value()); }
  Config config(std::optional<std::string> account = std::nullopt, bool allow_live = false) const {
    return ibkr_config(gateway.address(), std::move(account), allow_live);
  }

  sandbox::tws::Gateway gateway;
};

using test_support::StderrCapture;

// Occurrences of `needle` in `text`.
inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace orvane::testing_ibkr
