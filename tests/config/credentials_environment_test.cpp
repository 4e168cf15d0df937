// The credentials from the environment, for machines without a credential service.

#include <gtest/gtest.h>

#include "config/support/files.hpp"
#include "credentials.hpp"

namespace orvane {
namespace {

using config_test::ScopedEnv;
using config_test::TempDir;

// The three variables, set or unset for one test.
struct Environment {
  Environment(std::optional<std::string> username, std::optional<std::string> password_file,
              std::optional<std::string> password)
      : username_("ORVANE_USERNAME", username),
        password_file_("ORVANE_PASSWORD_FILE", password_file),
        password_("ORVANE_PASSWORD", password) {}
  ScopedEnv username_;
  ScopedEnv password_file_;
  ScopedEnv password_;
};

TEST(EnvironmentCredentials, UserNameAndPassword) {
  Environment env("trader@example.com", std::nullopt, " pass word\n");
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->username, "trader@example.com");
  EXPECT_EQ(loaded->password, " pass word\n");  // the variable's value is the password, as it is
}

TEST(EnvironmentCredentials, HalfAPairIsAnError) {
  struct Case {
    std::optional<std::string> username;
    std::optional<std::string> password_file;
    std::optional<std::string> password;
    std::string error;
  };
  const Case cases[] = {
      {"trader", std::nullopt, std::nullopt,
       "ORVANE_USERNAME is set but neither ORVANE_PASSWORD_FILE nor ORVANE_PASSWORD is"},
      {"trader", "", "", "ORVANE_USERNAME is set but neither ORVANE_PASSWORD_FILE nor ORVANE_PASSWORD is"},
      {std::nullopt, "/some/file", std::nullopt, "ORVANE_PASSWORD_FILE is set but ORVANE_USERNAME is not"},
      {"", std::nullopt, "pw", "ORVANE_PASSWORD is set but ORVANE_USERNAME is not"},
  };
  for (const Case& c : cases) {
    Environment env(c.username, c.password_file, c.password);
    auto loaded = load_credentials();
    ASSERT_FALSE(loaded.has_value()) << c.error;
    EXPECT_EQ(loaded.error().display(), "config error: Failed to load credentials: " + c.error);
  }
}

TEST(EnvironmentCredentials, AMissingPasswordFile) {
  TempDir dir;
  const std::string path = dir.file("no-such-file");
  Environment env("trader", path, std::nullopt);
  auto loaded = load_credentials();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().display().rfind(
                "config error: Failed to load credentials: ORVANE_PASSWORD_FILE " + path + ": cannot be read: ", 0),
            0u)
      << loaded.error().display();
}

}  // namespace
}  // namespace orvane
