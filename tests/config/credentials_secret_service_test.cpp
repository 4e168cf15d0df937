#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/support/files.hpp"
#include "credentials.hpp"
#include "support/keyring_session.hpp"

namespace orvane {
namespace {

using config_test::ScopedEnv;
using config_test::TempDir;
using test_support::KeyringTest;
using test_support::PrivateKeyring;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kNoStorageHint =
    " \u2014 No credential store service is running: a Secret Service provider (such as gnome-keyring or KWallet) "
    "must be running and unlocked.";

class CredentialStore : public KeyringTest {};

TEST_F(CredentialStore, NothingStored) {
  auto loaded = load_credentials();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().display(),
            "config error: Failed to load credentials: No matching entry found in secure storage \u2014 No credentials "
            "saved. Open Settings and enter your broker username/password.");
  EXPECT_EQ(loaded.error().code(), ErrorCode::no_credentials());
}

TEST_F(CredentialStore, PasswordMissing) {
  ASSERT_TRUE(keyring().store("username", "trader"));
  auto loaded = load_credentials();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().display(),
            "config error: Failed to load password from keyring: No matching entry found in secure storage");
  EXPECT_EQ(loaded.error().code(), ErrorCode::no_credentials());
}

TEST_F(CredentialStore, LoadsWhatAnotherProgramStoredUnchanged) {
  // secret-tool adds an "xdg:schema" attribute of its own: the lookup must still match.
  ASSERT_TRUE(keyring().store("username", " trader@example.com "));
  ASSERT_TRUE(keyring().store("password", "p\u00e4ss w\u00f6rd\n"));
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->username, " trader@example.com ");
  EXPECT_EQ(loaded->password, "p\u00e4ss w\u00f6rd\n");
}

TEST_F(CredentialStore, StoredItemsCarryExactlyTheTwoAttributes) {
  ASSERT_TRUE(store_credential("username", "alice").has_value());
  ASSERT_TRUE(store_credential("password", "").has_value());

  EXPECT_EQ(keyring().lookup("username"), "alice");
  EXPECT_EQ(keyring().lookup("password"), "");
  // secret-tool shows the "xdg:schema" attribute as a "schema = " line. The program never
  // sets one; gnome-keyring itself adds its generic one when it reloads its keyring file.
  const std::string listing = keyring().search_all();
  EXPECT_THAT(listing, HasSubstr("label = orvane/username"));
  EXPECT_THAT(listing, HasSubstr("label = orvane/password"));
  EXPECT_THAT(listing, HasSubstr("attribute.username = username"));
  EXPECT_THAT(listing, HasSubstr("attribute.username = password"));
  std::size_t attribute_lines = 0;
  for (std::size_t at = listing.find("attribute."); at != std::string::npos; at = listing.find("attribute.", at + 1)) {
    ++attribute_lines;
  }
  EXPECT_EQ(attribute_lines, 4u) << listing;
  std::size_t schema = listing.find("schema = ");
  while (schema != std::string::npos) {
    EXPECT_EQ(listing.compare(schema, 40, "schema = org.freedesktop.Secret.Generic\n"), 0) << listing;
    schema = listing.find("schema = ", schema + 1);
  }

  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->username, "alice");
  EXPECT_EQ(loaded->password, "");
}

TEST_F(CredentialStore, StoringAgainReplacesTheSecret) {
  ASSERT_TRUE(store_credential("username", "first").has_value());
  ASSERT_TRUE(store_credential("username", "second").has_value());
  EXPECT_EQ(keyring().lookup("username"), "second");
  EXPECT_EQ(read_credential("username").value(), "second");
  const std::string listing = keyring().search_all();
  EXPECT_EQ(listing.find("label = orvane/username"), listing.rfind("label = orvane/username")) << listing;
}

TEST_F(CredentialStore, StoringReplacesAnItemWrittenByAnotherProgram) {
  ASSERT_TRUE(keyring().store("username", "old"));
  ASSERT_TRUE(store_credential("username", "new").has_value());
  EXPECT_EQ(read_credential("username").value(), "new");
  EXPECT_EQ(keyring().lookup("username"), "new");
  const std::string listing = keyring().search_all();
  EXPECT_THAT(listing, Not(HasSubstr("secret = old"))) << listing;
}

TEST_F(CredentialStore, SecretThatIsNotUtf8) {
  ASSERT_TRUE(store_credential("username", "\xff\xfe").has_value());
  EXPECT_EQ(load_credentials().error().display(),
            "config error: Failed to load credentials: Data is not UTF-8 encoded \u2014 Check that your OS keyring "
            "service is running.");
}

TEST(CredentialsUnavailable, NoBusAtAll) {
  TempDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-such-bus"));
  auto loaded = load_credentials();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error().display(),
              StartsWith("config error: Failed to load credentials: Couldn't access platform secure storage: "));
  EXPECT_THAT(loaded.error().display(), EndsWith(kNoStorageHint));

  auto stored = store_credential("username", "x");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind, CredentialErrorKind::NoStorageAccess);
}

TEST(CredentialsUnavailable, NoSecretServiceOnTheBus) {
  ORVANE_PRIVATE_KEYRING(bus_only, PrivateKeyring::Parts::BusOnly);
  auto loaded = load_credentials();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().display(),
            std::string("config error: Failed to load credentials: Couldn't access platform secure storage: The name "
                        "org.freedesktop.secrets was not provided by any .service files") +
                kNoStorageHint);
}

TEST(CredentialError, DisplayTexts) {
  EXPECT_EQ((CredentialError{CredentialErrorKind::NoEntry, ""}.display()), "No matching entry found in secure storage");
  EXPECT_EQ((CredentialError{CredentialErrorKind::NoStorageAccess, "why"}.display()),
            "Couldn't access platform secure storage: why");
  EXPECT_EQ((CredentialError{CredentialErrorKind::PlatformFailure, "why"}.display()),
            "Platform secure storage failure: why");
  EXPECT_EQ((CredentialError{CredentialErrorKind::BadEncoding, ""}.display()), "Data is not UTF-8 encoded");
}

}  // namespace
}  // namespace orvane
