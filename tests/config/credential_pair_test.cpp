// Storing the user name and password as one pair: both or neither, whatever write fails.

#include <gtest/gtest.h>

#include "credentials.hpp"
#include "support/fake_credentials.hpp"

namespace orvane {
namespace {

using Entries = std::map<std::string, std::string>;
using test_support::FakeCredentialBackend;

const Credentials kNew{"new-user", "new-password"};
const Entries kOld{{"username", "old-user"}, {"password", "old-password"}};

TEST(CredentialPair, BothAreStored) {
  FakeCredentialBackend backend;
  backend.entries = kOld;
  ASSERT_TRUE(store_credential_pair(kNew, backend).has_value());
  EXPECT_EQ(backend.entries, (Entries{{"username", "new-user"}, {"password", "new-password"}}));
}

struct FailedWrite {
  const char* name;
  Entries before;
  const char* failing;
  bool failed_store_clears;
  const char* entry;
};

class CredentialPairFailure : public ::testing::TestWithParam<FailedWrite> {};

// Whichever write fails, and whether or not the failed write already cleared its entry,
// the store ends as it was.
TEST_P(CredentialPairFailure, LeavesTheEarlierPair) {
  const FailedWrite& c = GetParam();
  FakeCredentialBackend backend;
  backend.entries = c.before;
  backend.failing = {c.failing};
  backend.failed_store_clears = c.failed_store_clears;
  auto stored = store_credential_pair(kNew, backend);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().entry, c.entry);
  EXPECT_FALSE(stored.error().reading);
  EXPECT_EQ(stored.error().error.display(),
            std::string("Platform secure storage failure: store ") + c.entry + " refused");
  EXPECT_FALSE(stored.error().restore_failure.has_value());
  EXPECT_EQ(backend.entries, c.before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialPairFailure,
    ::testing::Values(
        FailedWrite{"SecondWrite", kOld, "store password#1", true, "password"},
        FailedWrite{"SecondWriteKeepingTheEntry", kOld, "store password#1", false, "password"},
        FailedWrite{"FirstWrite", kOld, "store username#1", true, "username"},
        FailedWrite{"SecondWriteWithNothingBefore", {}, "store password#1", true, "password"},
        FailedWrite{
            "SecondWriteWithOnlyAUserNameBefore", {{"username", "old-user"}}, "store password#1", true, "password"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialPair, AStoreThatCannotBeReadIsNotWritten) {
  FakeCredentialBackend backend;
  backend.entries = kOld;
  backend.failing = {"read password"};
  auto stored = store_credential_pair(kNew, backend);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().entry, "password");
  EXPECT_TRUE(stored.error().reading);
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"read username", "read password"}));
  EXPECT_EQ(backend.entries, kOld);
}

TEST(CredentialPair, AnEntryThatCannotBePutBackIsNamed) {
  FakeCredentialBackend backend;
  backend.entries = kOld;
  // The store gives out between the writes: the password is refused, and so is putting the
  // earlier user name back.
  backend.failing = {"store password", "store username#2"};
  auto stored = store_credential_pair(kNew, backend);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().entry, "password");
  ASSERT_TRUE(stored.error().restore_failure.has_value());
  EXPECT_EQ(stored.error().restore_failure->first, "username");
  EXPECT_EQ(stored.error().restore_failure->second.display(),
            "Platform secure storage failure: store username refused");
}

}  // namespace
}  // namespace orvane
