// Loading a file that holds credentials in plain text moves them into the credential store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.hpp"
#include "config/support/files.hpp"
#include "credentials.hpp"
#include "support/keyring_session.hpp"

namespace orvane {
namespace {

using config_test::file_identity;
using config_test::read_file;
using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::write_file;
using test_support::KeyringTest;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kWithCredentials = R"(# my settings
theme = "night"

[broker]
base_url = "https://demo.example"
username = "trader"
password = "s3cret pass"

[account]
id = "ACC-1"

[tui]
refresh_ms = 250
)";

class Migration : public KeyringTest {};

TEST_F(Migration, MovesCredentialsIntoTheStoreAndRewritesTheFile) {
  TempDir dir;
  const std::string path = dir.file("config.toml");
  write_file(path, kWithCredentials);
  std::filesystem::permissions(path, std::filesystem::perms(0644));

  auto loaded = load_config(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->broker.username, std::nullopt);
  EXPECT_EQ(loaded->broker.password, std::nullopt);
  EXPECT_EQ(loaded->broker.base_url, "https://demo.example");
  EXPECT_EQ(loaded->account.id, "ACC-1");
  EXPECT_EQ(loaded->tui.refresh_ms, 250u);
  EXPECT_EQ(loaded->theme, "night");

  EXPECT_EQ(keyring().lookup("username"), "trader");
  EXPECT_EQ(keyring().lookup("password"), "s3cret pass");
  auto credentials = load_credentials();
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(credentials->username, "trader");
  EXPECT_EQ(credentials->password, "s3cret pass");

  const std::string rewritten = read_file(path);
  EXPECT_THAT(rewritten, Not(HasSubstr("username")));
  EXPECT_THAT(rewritten, Not(HasSubstr("s3cret")));

  // The rewritten file holds the same settings; loading it again leaves it alone.
  const std::string before = file_identity(path);
  auto again = load_config(path);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(*again, *loaded);
  EXPECT_EQ(read_file(path), rewritten);
  EXPECT_EQ(file_identity(path), before);
}

TEST_F(Migration, RewritesTheDefaultLocationWhenNoPathIsGiven) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().string());
  std::filesystem::create_directories(dir.path() / "orvane");
  const std::string path = dir.file("orvane/config.toml");
  write_file(path, kWithCredentials);

  ASSERT_TRUE(load_config(std::nullopt).has_value());
  EXPECT_EQ(keyring().lookup("password"), "s3cret pass");
  EXPECT_THAT(read_file(path), Not(HasSubstr("password")));
}

TEST_F(Migration, IncompleteCredentialsAreNeitherStoredNorRemoved) {
  const char* const cases[] = {
      "[broker]\nbase_url = \"u\"\nusername = \"trader\"\n",
      "[broker]\nbase_url = \"u\"\npassword = \"pw\"\n",
      "[broker]\nbase_url = \"u\"\nusername = \"\"\npassword = \"pw\"\n",
      "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"\"\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TempDir dir;
    const std::string path = dir.file("config.toml");
    write_file(path, text);
    auto loaded = load_config(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_EQ(loaded->broker.username, std::nullopt);
    EXPECT_EQ(loaded->broker.password, std::nullopt);
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(keyring().lookup("username"), std::nullopt);
    EXPECT_EQ(keyring().lookup("password"), std::nullopt);
  }
}

TEST_F(Migration, FolderWithANonAsciiName) {
  TempDir dir;
  const std::string folder = dir.file("\u00dcberweisungen \u03a9 \u6771\u4eac");
  std::filesystem::create_directories(config_test::utf8_path(folder));
  const std::string path = folder + "/config.toml";
  write_file(path, kWithCredentials);

  auto loaded = load_config(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->account.id, "ACC-1");
  EXPECT_EQ(keyring().lookup("password"), "s3cret pass");
  EXPECT_THAT(read_file(path), Not(HasSubstr("s3cret")));
}

}  // namespace
}  // namespace orvane
