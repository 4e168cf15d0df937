#pragma once
// An end-to-end session: a private keyring holding the demo credentials, the simulated
// DXtrade platform loaded with the demo scenario on an ephemeral port, and a config file
// pointing at it. Tests run the real orvane-cli binary against it.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support/run_cli.hpp"
#include "platform/dx_platform.hpp"
#include "support/keyring_session.hpp"
#include "tws_gateway/scenario.hpp"

namespace orvane::testing {

// What the simulated TWS gateway plays for the demo scenario (its "tws" section), or why it
// cannot be read.
std::expected<sandbox::tws::Scenario, std::string> demo_tws_scenario();

class SandboxSession : public test_support::KeyringTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // orvane-cli -c <config> args..., starting the platform at the first run. ORVANE_DEBUG
  // is unset unless `env` sets it.
  CliRun run(const std::vector<std::string>& args, CliEnv env = {});
  // Starts the platform with `platform_options` and writes the config file (once).
  void start_platform();

  // The platform's scenario before start (tests may change it) and the platform itself.
  sandbox::Scenario scenario;
  sandbox::PlatformOptions platform_options;
  std::unique_ptr<sandbox::DxPlatform> platform;
  std::string config_path;
  TempDir home;

 private:
  bool started_ = false;
};

}  // namespace orvane::testing
