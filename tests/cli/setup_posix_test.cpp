// login against a credential store that fails on purpose: it never leaves a mixed pair.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "cli/support/fake_broker.hpp"
#include "entry/setup.hpp"
#include "support/fake_credentials.hpp"

namespace orvane::cli {
namespace {

using Entries = std::map<std::string, std::string>;
using test_support::FakeCredentialBackend;
using testing::RecordingOutput;

// `text` as this process's standard input while the object lives.
class StdinText {
 public:
  explicit StdinText(const std::string& text) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write failed");
    }
    ::close(fds[1]);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  ~StdinText() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  StdinText(const StdinText&) = delete;
  StdinText& operator=(const StdinText&) = delete;

 private:
  int saved_ = -1;
};

const Entries kOld{{"username", "old-user"}, {"password", "old-password"}};

struct LoginFailure {
  const char* name;
  Entries before;
  std::set<std::string> failing;
  std::string err;
};

void PrintTo(const LoginFailure& c, std::ostream* os) { *os << c.name; }

class LoginKeepsThePair : public ::testing::TestWithParam<LoginFailure> {};

TEST_P(LoginKeepsThePair, WhicheverWriteFails) {
  const LoginFailure& c = GetParam();
  FakeCredentialBackend backend;
  backend.entries = c.before;
  backend.failing = c.failing;
  RecordingOutput output;
  HandlerContext ctx{output};
  StdinText input("new-password\n");
  const int status = run_login(command::Login{"new-user", true}, ctx, backend);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.out_text, "");
  EXPECT_EQ(output.err_text, c.err);
  EXPECT_EQ(backend.entries, c.before);
}

const std::string kHint = " \u2014 Check that your OS keyring service is running.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginKeepsThePair,
    ::testing::Values(
        LoginFailure{"UserNameRefused",
                     kOld,
                     {"store username#1"},
                     "Failed to store the user name: Platform secure storage failure: store username refused" + kHint +
                         "Nothing was stored; the credential store holds what it held before.\n"},
        LoginFailure{"PasswordRefused",
                     kOld,
                     {"store password#1"},
                     "Failed to store the password: Platform secure storage failure: store password refused" + kHint +
                         "Nothing was stored; the credential store holds what it held before.\n"},
        LoginFailure{"PasswordRefusedWithNothingBefore",
                     {},
                     {"store password#1"},
                     "Failed to store the password: Platform secure storage failure: store password refused" + kHint +
                         "Nothing was stored; the credential store holds what it held before.\n"},
        LoginFailure{"EarlierPasswordUnreadable",
                     kOld,
                     {"read password"},
                     "Failed to store the user name and password: Platform secure storage failure: read password "
                     "refused" +
                         kHint + "Nothing was stored.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Login, SaysWhenTheEarlierPairCouldNotBePutBack) {
  FakeCredentialBackend backend;
  backend.entries = kOld;
  backend.failing = {"store password", "store username#2"};
  RecordingOutput output;
  HandlerContext ctx{output};
  StdinText input("new-password\n");
  EXPECT_EQ(run_login(command::Login{"new-user", true}, ctx, backend), 1);
  EXPECT_EQ(output.err_text,
            "Failed to store the password: Platform secure storage failure: store password refused" + kHint +
                "The earlier user name could not be put back: Platform secure storage failure: store username "
                "refused; run `orvane-cli logout`, then `orvane-cli login` again.\n");
}

TEST(Login, StoresBoth) {
  FakeCredentialBackend backend;
  backend.entries = kOld;
  RecordingOutput output;
  HandlerContext ctx{output};
  StdinText input("new-password\n");
  EXPECT_EQ(run_login(command::Login{"new-user", true}, ctx, backend), 0) << output.err_text;
  EXPECT_EQ(backend.entries, (Entries{{"username", "new-user"}, {"password", "new-password"}}));
}

}  // namespace
}  // namespace orvane::cli
