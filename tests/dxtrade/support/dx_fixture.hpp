#pragma once
// Shared pieces of the DXtrade tests: a small scenario, a running sandbox platform, short
// timings, and credential loaders that count their calls.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "credentials.hpp"
#include "dxtrade/http_client.hpp"
#include "dxtrade/login.hpp"
#include "platform/dx_platform.hpp"
#include "scenario.hpp"
#include "timings.hpp"

namespace orvane::dxtrade::testing {

// Accounts "A-1" (paper, current) and "B-2" (paper), "L-3" (live); one user; locates on A-1.
sandbox::Scenario small_scenario();

// The user of small_scenario. The password holds characters JSON must escape.
Credentials trader();

// Returns `credentials` and counts the calls.
struct CountingLoader {
  Result<Credentials> result;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  CredentialLoader loader() const {
    return [r = result, c = calls]() -> Result<Credentials> {
      ++*c;
      return r;
    };
  }
};

// Waits measured in tens of milliseconds instead of seconds.
Timings fast_timings();

// A platform started on an ephemeral port; fails the test when it cannot start.
std::unique_ptr<sandbox::DxPlatform> start_platform(sandbox::Scenario scenario = small_scenario(), bool tls = false);

HttpClientOptions client_options(const sandbox::DxPlatform& platform, const Timings& timings = fast_timings());

// The push channel's tracking id in the scenarios of with_push().
inline constexpr const char* kTracking = "0123abcd-4567-89ef-0123-456789abcdef";

// small_scenario() with kTracking as the push channel's tracking id and `change` applied to
// the push behaviour.
sandbox::Scenario with_push(const std::function<void(sandbox::PushBehaviour&)>& change);

// Logs in to `platform` and answers the Cookie header the push channel is opened with.
std::string session_cookie(const sandbox::DxPlatform& platform);

// The value of the cookie `name` in a Cookie header value ("a=1; b=2"), if it is there.
std::optional<std::string> cookie_named(std::string_view cookie_header, std::string_view name);

// Header names of a recorded request, in wire order.
std::vector<std::string> header_names(const sandbox::RecordedRequest& request);
// The value of the only header with that name; fails the test when there are none or several.
std::string only_header(const sandbox::RecordedRequest& request, std::string_view name);

}  // namespace orvane::dxtrade::testing
