#pragma once
// The broker user name and password in the operating system's credential store:
// service "orvane", entry user names "username" and "password".

#include <string>
#include <string_view>

#include "error.hpp"

namespace orvane {

// Kinds of credential-store failure, with their display texts:
//   NoEntry        "No matching entry found in secure storage"
//   NoStorageAccess "Couldn't access platform secure storage: {}"
//   PlatformFailure "Platform secure storage failure: {}"
//   BadEncoding    "Data is not UTF-8 encoded"
enum class CredentialErrorKind { NoEntry, NoStorageAccess, PlatformFailure, BadEncoding, Invalid };

struct CredentialError {
  CredentialErrorKind kind;
  std::string reason;  // the platform's reason, where the kind carries one
  std::string display() const;
};

// A secret that never prints: no stream operator, no formatter.
struct Credentials {
  std::string username;
  std::string password;
};

// Reads "username" then "password". Configuration-kind errors:
//   "Failed to load credentials: {} — {}" (error text, hint by kind)
//   "Failed to load password from keyring: {}"
Result<Credentials> load_credentials();

// Stores `secret` under service "orvane" and `entry` ("username" or "password").
std::expected<void, CredentialError> store_credential(std::string_view entry, std::string_view secret);

}  // namespace orvane
