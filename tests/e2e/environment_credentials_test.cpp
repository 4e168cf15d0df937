// A machine without a credential service (a server, cron): the credentials come from
// ORVANE_USERNAME with ORVANE_PASSWORD_FILE or ORVANE_PASSWORD, through the real binary
// against the simulated platform.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "e2e/support/sandbox_session.hpp"

namespace orvane::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class EnvironmentCredentials : public SandboxSession {
 protected:
  // No credential service can be reached; `extra` adds the credential variables.
  CliRun run_without_store(const std::vector<std::string>& args,
                           std::map<std::string, std::optional<std::string>> extra) {
    CliEnv env;
    env.changes = std::move(extra);
    env.changes["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + secrets.path() + "/no-such-bus";
    env.changes["ORVANE_DEBUG"] = "1";
    return run(args, env);
  }
  std::string password_file(mode_t mode) {
    const std::string path = secrets.write("password", "demo-password\n");
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The user name and password of every login the platform received.
  std::vector<std::pair<std::string, std::string>> logins() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& request : platform->requests_to("/api/auth/login")) {
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      out.emplace_back(body.value("username", ""), body.value("password", ""));
    }
    return out;
  }
  void expect_no_password_shown(const CliRun& r, const std::string& password) {
    EXPECT_THAT(r.out, Not(HasSubstr(password)));
    EXPECT_THAT(r.err, Not(HasSubstr(password)));
  }
  TempDir secrets;
};

TEST_F(EnvironmentCredentials, PasswordFile) {
  const std::string file = password_file(0600);
  CliRun r = run_without_store({"status"}, {{"ORVANE_USERNAME", "demo"}, {"ORVANE_PASSWORD_FILE", file}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, demo_status_text("DX-PAPER-1001 (PAPER1001)"));
  EXPECT_THAT(r.err, HasSubstr("\n[auth] Credentials from ORVANE_USERNAME and ORVANE_PASSWORD_FILE\n"));
  EXPECT_EQ(logins(), (std::vector<std::pair<std::string, std::string>>{{"demo", "demo-password"}}));
  expect_no_password_shown(r, "demo-password");
}

TEST_F(EnvironmentCredentials, PasswordVariable) {
  CliRun r = run_without_store({"accounts"}, {{"ORVANE_USERNAME", "demo"}, {"ORVANE_PASSWORD", "demo-password"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("DX-PAPER-1001"));
  EXPECT_EQ(logins(), (std::vector<std::pair<std::string, std::string>>{{"demo", "demo-password"}}));
  expect_no_password_shown(r, "demo-password");
}

// The variables come before a credential store that is running and holds other secrets.
TEST_F(EnvironmentCredentials, BeforeTheCredentialStore) {
  CliEnv env;
  env.changes = {{"ORVANE_USERNAME", "demo"}, {"ORVANE_PASSWORD", "not-the-demo-password"}};
  CliRun r = run({"status"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Connection failed: "));
  EXPECT_EQ(logins(), (std::vector<std::pair<std::string, std::string>>{{"demo", "not-the-demo-password"}}));
}

// A password file others may read is refused before any request is sent.
TEST_F(EnvironmentCredentials, AFileOthersMayReadIsRefused) {
  const std::string file = password_file(0644);
  CliRun r = run_without_store({"status"}, {{"ORVANE_USERNAME", "demo"}, {"ORVANE_PASSWORD_FILE", file}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(
      r.err, EndsWith("Connection failed: config error: Failed to load credentials: ORVANE_PASSWORD_FILE " + file +
                      ": other users can read it (mode 0644); make it readable by you only: chmod 600 " + file + "\n"));
  EXPECT_TRUE(platform->requests().empty());
  expect_no_password_shown(r, "demo-password");
}

}  // namespace
}  // namespace orvane::testing
