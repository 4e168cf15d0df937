#include "e2e/support/sandbox_session.hpp"

#include "scenario.hpp"

namespace orvane::testing {

std::expected<sandbox::tws::Scenario, std::string> demo_tws_scenario() {
  auto demo = sandbox::load_scenario_file(ORVANE_SOURCE_DIR "/sandbox/scenarios/demo.json");
  if (!demo) return std::unexpected(demo.error());
  return sandbox::tws::scenario_from_json(demo->raw.at("tws"));
}

void SandboxSession::SetUp() {
  KeyringTest::SetUp();
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(keyring().store("username", "demo"));
  ASSERT_TRUE(keyring().store("password", "demo-password"));
  auto loaded = sandbox::load_scenario_file(ORVANE_SOURCE_DIR "/sandbox/scenarios/demo.json");
  ASSERT_TRUE(loaded) << loaded.error();
  scenario = *loaded;
  scenario.push.heartbeat_ms = 500;  // keeps the quiet reads of connect short
}

void SandboxSession::TearDown() {
  if (platform) platform->stop();
  platform.reset();
  KeyringTest::TearDown();
}

void SandboxSession::start_platform() {
  if (started_) return;
  started_ = true;
  platform = std::make_unique<sandbox::DxPlatform>(scenario);
  auto started = platform->start(platform_options);
  if (!started) throw std::runtime_error("sandbox did not start: " + started.error());
  config_path = home.write(
      "config.toml", "[broker]\nbase_url = \"" + platform->base_url() + "\"\n\n[account]\nid = \"DX-PAPER-1001\"\n");
}

CliRun SandboxSession::run(const std::vector<std::string>& args, CliEnv env) {
  start_platform();
  std::vector<std::string> full = {"-c", config_path};
  full.insert(full.end(), args.begin(), args.end());
  env.changes["APPDATA"] = home.path();
  // The trade journal goes to the test's own folder, never the user's.
  env.changes.try_emplace("XDG_DATA_HOME", home.path() + "/data");
  env.changes.try_emplace("ORVANE_DEBUG", std::nullopt);
  return run_cli(full, env);
}

}  // namespace orvane::testing
