// The migration when the Secret Service cannot be reached: the load goes on, the file keeps
// the credentials for a later run, becomes readable by its owner only, and standard error
// says both.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config.hpp"
#include "config/support/files.hpp"

namespace orvane {
namespace {

using config_test::read_file;
using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kWithCredentials = R"([broker]
base_url = "https://demo.example"
username = "trader"
password = "s3cret pass"
)";

TEST(MigrationWithoutStore, LoadSucceedsAndTheFileKeepsTheCredentialsPrivately) {
  TempDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-such-bus"));
  const std::string path = dir.file("config.toml");
  write_file(path, kWithCredentials);
  ::chmod(path.c_str(), 0644);
  ::testing::internal::CaptureStderr();
  auto loaded = load_config(path);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->broker.username, std::nullopt);
  EXPECT_EQ(loaded->broker.password, std::nullopt);
  EXPECT_EQ(read_file(path), kWithCredentials);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777u, 0600u);
  EXPECT_THAT(err, ::testing::StartsWith("Could not move the user name and password from " + path +
                                         " into the Secret Service (service \"orvane\"): "));
  EXPECT_THAT(err, HasSubstr("\nThe password is still in " + path + ", which is now readable by you only.\n"));
  EXPECT_THAT(err, Not(HasSubstr("s3cret")));
}

}  // namespace
}  // namespace orvane
