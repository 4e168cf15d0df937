// The migration when the Secret Service cannot be reached: the load goes on, and the file
// keeps the credentials for a later run.

#include <gtest/gtest.h>

#include "config.hpp"
#include "config/support/files.hpp"

namespace orvane {
namespace {

using config_test::read_file;
using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::write_file;

const char* const kWithCredentials = R"([broker]
base_url = "https://demo.example"
username = "trader"
password = "s3cret pass"
)";

TEST(MigrationWithoutStore, LoadSucceedsAndTheFileKeepsTheCredentials) {
  TempDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-such-bus"));
  const std::string path = dir.file("config.toml");
  write_file(path, kWithCredentials);
  auto loaded = load_config(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->broker.username, std::nullopt);
  EXPECT_EQ(loaded->broker.password, std::nullopt);
  EXPECT_EQ(read_file(path), kWithCredentials);
}

}  // namespace
}  // namespace orvane
