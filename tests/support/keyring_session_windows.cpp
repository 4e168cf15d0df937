// The tests' credential store on Windows: the Credential Manager of the Windows user the
// tests run as. Unlike the POSIX keyring session, it cannot be swapped for a private one,
// so the tests run only under Wine, whose prefix (private to scripts/windows) is their own
// Windows user: on a real Windows desktop they would replace that user's entries. Each
// session starts and ends with no "orvane" entries; the tests that use it take turns
// (RESOURCE_LOCK credential_store in tests/CMakeLists.txt).
//
// The entries are written and read here with the Credential Manager calls directly, in the
// documented layout, independently of the code under test.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// wincred.h needs the types windows.h declares.
#include <wincred.h>

#include <cstdlib>
#include <cstring>

#include "support/keyring_session.hpp"
#include "support/os.hpp"
#include "windows_text.hpp"

namespace orvane::test_support {

namespace {

using windows_text::wide;

std::string narrow(const wchar_t* text) { return text == nullptr ? std::string() : windows_text::narrow(text); }

std::string blob_text(const CREDENTIALW& credential) {
  std::wstring secret(credential.CredentialBlobSize / sizeof(wchar_t), L'\0');
  if (!secret.empty()) std::memcpy(secret.data(), credential.CredentialBlob, secret.size() * sizeof(wchar_t));
  return windows_text::narrow(secret);
}

void remove_entries() {
  CredDeleteW(L"username.orvane", CRED_TYPE_GENERIC, 0);
  CredDeleteW(L"password.orvane", CRED_TYPE_GENERIC, 0);
}

}  // namespace

PrivateKeyring::PrivateKeyring(Parts parts) { start(parts); }

PrivateKeyring::~PrivateKeyring() { stop(); }

void PrivateKeyring::start(Parts parts) {
  if (!running_under_wine()) {
    failure_ = "the credential tests replace this Windows user's \"orvane\" entries; they run only under Wine";
    return;
  }
  if (parts == Parts::BusOnly) {
    failure_ = "the Credential Manager cannot be stopped for one test";
    return;
  }
  remove_entries();
  started_ = true;
}

void PrivateKeyring::use_bus() {}

void PrivateKeyring::stop() {
  if (started_) remove_entries();
  started_ = false;
}

bool PrivateKeyring::store(std::string_view entry, std::string_view secret) const {
  std::wstring target = wide(entry) + L".orvane";
  std::wstring user = wide(entry);
  std::wstring blob = wide(secret);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
  credential.CredentialBlob = blob.empty() ? nullptr : reinterpret_cast<LPBYTE>(blob.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  return CredWriteW(&credential, 0) != 0;
}

std::optional<std::string> PrivateKeyring::lookup(std::string_view entry) const {
  std::wstring target = wide(entry) + L".orvane";
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
  std::string secret = blob_text(*credential);
  CredFree(credential);
  return secret;
}

std::string PrivateKeyring::search_all() const {
  DWORD count = 0;
  PCREDENTIALW* credentials = nullptr;
  // A filter may only end with the wildcard: list them all and keep the "*.orvane" ones.
  if (!CredEnumerateW(nullptr, 0, &count, &credentials)) return {};
  std::string out;
  for (DWORD i = 0; i < count; ++i) {
    const CREDENTIALW& c = *credentials[i];
    if (!narrow(c.TargetName).ends_with(".orvane")) continue;
    out += "target = " + narrow(c.TargetName) + "\n";
    out += "type = " + std::to_string(c.Type) + "\n";
    out += "user = " + narrow(c.UserName) + "\n";
    // CredEnumerateW need not return the secrets: read each one.
    PCREDENTIALW full = nullptr;
    if (CredReadW(c.TargetName, c.Type, 0, &full)) {
      out += "secret = " + blob_text(*full) + "\n";
      CredFree(full);
    }
  }
  CredFree(credentials);
  return out;
}

}  // namespace orvane::test_support
