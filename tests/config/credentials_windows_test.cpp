// The Credential Manager backend, checked against the Credential Manager calls made here
// directly: generic credentials "{entry}.orvane" with the entry as user name and the secret
// as UTF-16 (little endian, no terminator).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// wincred.h (below) needs the types windows.h declares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wincred.h>

#include <cstring>
#include <string>
#include <vector>

#include "credentials.hpp"
#include "support/keyring_session.hpp"

namespace orvane {
namespace {

using test_support::KeyringTest;
using ::testing::HasSubstr;

// The raw generic credential, or nothing when CredReadW finds none.
struct RawCredential {
  std::wstring target;
  std::wstring user;
  std::vector<unsigned char> blob;
};

std::optional<RawCredential> read_raw(const wchar_t* target) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
  RawCredential raw{credential->TargetName, credential->UserName ? credential->UserName : L"",
                    std::vector<unsigned char>(credential->CredentialBlob,
                                               credential->CredentialBlob + credential->CredentialBlobSize)};
  CredFree(credential);
  return raw;
}

bool write_raw(const wchar_t* target, const wchar_t* user, std::vector<unsigned char> blob) {
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target);
  credential.UserName = const_cast<wchar_t*>(user);
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  return CredWriteW(&credential, 0) != 0;
}

class CredentialManager : public KeyringTest {};

TEST_F(CredentialManager, NothingStored) {
  auto loaded = load_credentials();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().display(),
            "config error: Failed to load credentials: No matching entry found in secure storage \u2014 No credentials "
            "saved. Open Settings and enter your broker username/password.");
  EXPECT_EQ(loaded.error().code(), ErrorCode::no_credentials());
}

TEST_F(CredentialManager, PasswordMissing) {
  ASSERT_TRUE(keyring().store("username", "trader"));
  auto loaded = load_credentials();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().display(),
            "config error: Failed to load password from keyring: No matching entry found in secure storage");
  EXPECT_EQ(loaded.error().code(), ErrorCode::no_credentials());
}

TEST_F(CredentialManager, LoadsWhatAnotherProgramStoredUnchanged) {
  ASSERT_TRUE(keyring().store("username", " trader@example.com "));
  ASSERT_TRUE(keyring().store("password", "p\u00e4ss w\u00f6rd \U0001F511\n"));
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->username, " trader@example.com ");
  EXPECT_EQ(loaded->password, "p\u00e4ss w\u00f6rd \U0001F511\n");
}

TEST_F(CredentialManager, StoresGenericCredentialsWithUtf16Secrets) {
  ASSERT_TRUE(store_credential("username", "al\u00e9 \U0001F511").has_value());
  ASSERT_TRUE(store_credential("password", "").has_value());

  auto username = read_raw(L"username.orvane");
  ASSERT_TRUE(username.has_value());
  EXPECT_EQ(username->target, L"username.orvane");
  EXPECT_EQ(username->user, L"username");
  // UTF-16 little endian without terminator; the key is a surrogate pair.
  const std::vector<unsigned char> expected = {'a', 0, 'l', 0, 0xe9, 0, ' ', 0, 0x3d, 0xd8, 0x11, 0xdd};
  EXPECT_EQ(username->blob, expected);

  auto password = read_raw(L"password.orvane");
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(password->user, L"password");
  EXPECT_TRUE(password->blob.empty());

  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->username, "al\u00e9 \U0001F511");
  EXPECT_EQ(loaded->password, "");
}

TEST_F(CredentialManager, StoringAgainReplacesTheSecret) {
  ASSERT_TRUE(keyring().store("username", "old"));
  ASSERT_TRUE(store_credential("username", "new").has_value());
  EXPECT_EQ(keyring().lookup("username"), "new");
  const std::string listing = keyring().search_all();
  EXPECT_EQ(listing.find("target = username.orvane"), listing.rfind("target = username.orvane")) << listing;
  EXPECT_THAT(listing, HasSubstr("secret = new"));
}

TEST_F(CredentialManager, BlobsThatAreNotUtf16) {
  const std::vector<std::vector<unsigned char>> blobs = {
      {'a', 0, 'b'},         // odd number of bytes
      {0x3d, 0xd8},          // a high surrogate alone
      {0x11, 0xdd, 'a', 0},  // a low surrogate first
  };
  for (const auto& blob : blobs) {
    ASSERT_TRUE(write_raw(L"username.orvane", L"username", blob));
    EXPECT_EQ(load_credentials().error().display(),
              "config error: Failed to load credentials: Data is not UTF-8 encoded \u2014 Check that your OS keyring "
              "service is running.");
  }
}

TEST_F(CredentialManager, SecretThatIsNotUtf8IsNotStored) {
  auto stored = store_credential("username", "\xff\xfe");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind, CredentialErrorKind::BadEncoding);
  EXPECT_FALSE(read_raw(L"username.orvane").has_value());
}

}  // namespace
}  // namespace orvane
