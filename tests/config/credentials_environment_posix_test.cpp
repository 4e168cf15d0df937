// ORVANE_PASSWORD_FILE on POSIX systems: the file's mode decides whether it is read.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/support/files.hpp"
#include "credentials.hpp"

namespace orvane {
namespace {

using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::write_file;

class PasswordFile : public ::testing::Test {
 protected:
  // A password file with `text` and `mode`, named by ORVANE_PASSWORD_FILE beside
  // ORVANE_USERNAME; ORVANE_PASSWORD is set too, and loses. No credential store can be
  // reached: nothing is read from one.
  std::string file(const std::string& text, mode_t mode) {
    write_file(path, text);
    ::chmod(path.c_str(), mode);
    return path;
  }
  TempDir dir;
  std::string path = dir.file("password");
  ScopedEnv username{"ORVANE_USERNAME", "trader"};
  ScopedEnv password_file{"ORVANE_PASSWORD_FILE", path};
  ScopedEnv password{"ORVANE_PASSWORD", "the-variable"};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-such-bus")};
};

TEST_F(PasswordFile, ItsTextUpToATrailingLineBreak) {
  const std::pair<std::string, std::string> cases[] = {
      {"s3cret", "s3cret"},
      {"s3cret\n", "s3cret"},
      {"s3cret\r\n", "s3cret"},
      {"s3cret\n\n", "s3cret\n"},
      {" spaced pass ", " spaced pass "},
      {"p\u00e4ss\n", "p\u00e4ss"},
  };
  for (const auto& [text, expected] : cases) {
    file(text, 0600);
    auto loaded = load_credentials();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_EQ(loaded->username, "trader");
    EXPECT_EQ(loaded->password, expected);
  }
  file("s3cret\n", 0400);
  EXPECT_EQ(load_credentials().value().password, "s3cret");
}

TEST_F(PasswordFile, RefusedWhenOthersMayReadIt) {
  for (const mode_t mode : {0640, 0604, 0644}) {
    file("s3cret\n", mode);
    auto loaded = load_credentials();
    ASSERT_FALSE(loaded.has_value()) << mode;
    EXPECT_EQ(loaded.error().display(),
              fmt::format("config error: Failed to load credentials: ORVANE_PASSWORD_FILE {0}: other users can read it "
                          "(mode {1:04o}); make it readable by you only: chmod 600 {0}",
                          path, mode));
  }
  // Writable by others is not reading: the rule is about who can see the password.
  file("s3cret\n", 0620);
  EXPECT_TRUE(load_credentials().has_value());
}

TEST_F(PasswordFile, EmptyTooLargeOrNotUtf8) {
  const std::string prefix = "config error: Failed to load credentials: ORVANE_PASSWORD_FILE " + path;
  file("\n", 0600);
  EXPECT_EQ(load_credentials().error().display(), prefix + " is empty");
  file(std::string(64 * 1024 + 1, 'x'), 0600);
  EXPECT_EQ(load_credentials().error().display(), prefix + ": longer than 65536 bytes");
  file("caf\xe9\n", 0600);
  EXPECT_EQ(load_credentials().error().display(), prefix + " is not UTF-8 text");
}

// The environment holds bytes on POSIX systems (on Windows it holds UTF-16, always text).
TEST(EnvironmentCredentials, NotUtf8) {
  ScopedEnv password_file("ORVANE_PASSWORD_FILE", std::nullopt);
  {
    ScopedEnv username("ORVANE_USERNAME", "trader");
    ScopedEnv password("ORVANE_PASSWORD", "caf\xe9");
    EXPECT_EQ(load_credentials().error().display(),
              "config error: Failed to load credentials: ORVANE_PASSWORD is not UTF-8 text");
  }
  ScopedEnv username("ORVANE_USERNAME", "caf\xe9");
  ScopedEnv password("ORVANE_PASSWORD", "pw");
  EXPECT_EQ(load_credentials().error().display(),
            "config error: Failed to load credentials: ORVANE_USERNAME is not UTF-8 text");
}

TEST_F(PasswordFile, AFolderIsNotAPasswordFile) {
  ScopedEnv folder("ORVANE_PASSWORD_FILE", dir.path().string());
  ::chmod(dir.path().c_str(), 0700);
  auto loaded = load_credentials();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().display(), "config error: Failed to load credentials: ORVANE_PASSWORD_FILE " +
                                          dir.path().string() + ": cannot be read: Is a directory");
}

}  // namespace
}  // namespace orvane
