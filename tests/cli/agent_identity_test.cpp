// Which agent serves a command: one per configuration file and broker (its name), and only an
// agent started from the same file's bytes by the same version of the program (its key).

#include "agent_channel/agent_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvane::cli::agent {
namespace {

TEST(AgentIdentity, TheKeyFollowsTheFileTheBrokerAndTheProgramsVersion) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("orvane-identity-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "config.toml").string();
  std::ofstream(path, std::ios::binary) << "[broker]\n";
  auto old_version = identify(path, "dxtrade", "orvane-cli 1.0.1 (aaaa)");
  auto new_version = identify(path, "dxtrade", "orvane-cli 1.0.2 (bbbb)");
  auto ibkr = identify(path, "ibkr", "orvane-cli 1.0.2 (bbbb)");
  ASSERT_TRUE(old_version && new_version && ibkr);
  // The same place: a command of the new version finds the old agent, and tells it to end.
  EXPECT_EQ(old_version->name, new_version->name);
  EXPECT_NE(old_version->key, new_version->key);
  EXPECT_NE(ibkr->name, new_version->name);

  std::ofstream(path, std::ios::binary | std::ios::app) << "# changed\n";
  auto changed = identify(path, "dxtrade", "orvane-cli 1.0.2 (bbbb)");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->name, new_version->name);
  EXPECT_NE(changed->key, new_version->key);
  EXPECT_EQ(changed->text, "[broker]\n# changed\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::cli::agent
