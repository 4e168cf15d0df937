#pragma once
// The broker user name and password in the operating system's credential store:
// service "orvane", entry user names "username" and "password".
//
// Backends: the Secret Service over D-Bus (libsecret) on Linux and other Unix systems,
// the Windows Credential Manager (generic credentials "username.orvane" and
// "password.orvane", secret stored as UTF-16) on Windows.

#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"

namespace orvane {

// Kinds of credential-store failure, with their display texts:
//   NoEntry          "No matching entry found in secure storage"
//   NoStorageAccess  "Couldn't access platform secure storage: {reason}"
//   PlatformFailure  "Platform secure storage failure: {reason}"
//   BadEncoding      "Data is not UTF-8 encoded"
//   Invalid          "Invalid credential entry: {reason}"
//   TooLong          "Secret is too long for platform secure storage: {reason}"
enum class CredentialErrorKind { NoEntry, NoStorageAccess, PlatformFailure, BadEncoding, Invalid, TooLong };

struct CredentialError {
  CredentialErrorKind kind;
  std::string reason;  // the platform's reason, where the kind carries one
  std::string display() const;
};

// A pair of secrets. Deliberately has no stream operator and no formatter, so it cannot
// end up in a log line or an error text.
struct Credentials {
  std::string username;
  std::string password;
};

// Reads "username" then "password" and returns both unchanged. Configuration-kind errors:
//   "Failed to load credentials: {error} — {hint}"   (reading "username" failed)
//   "Failed to load password from keyring: {error}"  (reading "password" failed)
Result<Credentials> load_credentials();

// Stores `secret` under service "orvane" and `entry` ("username" or "password"), replacing
// any earlier secret of that entry.
std::expected<void, CredentialError> store_credential(std::string_view entry, std::string_view secret);

// Removes every secret of one entry; true when there was one to remove.
std::expected<bool, CredentialError> remove_credential(std::string_view entry);

// Where the entries live, for messages: "the Secret Service (service \"orvane\")" or "the
// Windows Credential Manager (username.orvane, password.orvane)".
std::string_view credential_store_name();

// What to do about a failure of the store: start it, unlock it, save credentials first.
std::string_view credential_hint(CredentialErrorKind kind);

// Reads the secret of one entry. When several items match (for example one written by
// another program with extra attributes), the most recently modified one wins.
std::expected<std::string, CredentialError> read_credential(std::string_view entry);

}  // namespace orvane
