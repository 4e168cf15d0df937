#pragma once
// The broker user name and password in the operating system's credential store:
// service "orvane", entry user names "username" and "password".
//
// Backends: the Secret Service over D-Bus (libsecret) on Linux and other Unix systems,
// the Windows Credential Manager (generic credentials "username.orvane" and
// "password.orvane", secret stored as UTF-16) on Windows.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The pair the program logs in with. Where no credential service runs (a server, cron), the
// environment gives it: ORVANE_USERNAME with ORVANE_PASSWORD_FILE (a file only its owner
// may read, holding the password up to a trailing line break) or ORVANE_PASSWORD; the file
// wins when both are set. When any of these is set (and not empty) the store is not read,
// and a half-given pair, a file others may read, an unreadable, empty or non-UTF-8 password
// is a configuration error starting "Failed to load credentials: ".
// Otherwise reads "username" then "password" from the store and returns both unchanged.
// Configuration-kind errors:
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

// The store's three operations on one entry as an object: the rule that spans both entries
// (store_credential_pair) takes it as a parameter so that its tests can use a store that
// fails on purpose. system_credential_backend() is the operating system's store, reached
// through the functions above.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  virtual std::expected<std::string, CredentialError> read(std::string_view entry) = 0;
  virtual std::expected<void, CredentialError> store(std::string_view entry, std::string_view secret) = 0;
  virtual std::expected<bool, CredentialError> remove(std::string_view entry) = 0;
};

CredentialBackend& system_credential_backend();

// Why a pair could not be stored. `entry` is the entry whose operation failed ("username"
// or "password"); `reading` tells whether that was reading its earlier secret (then nothing
// was changed) or writing the new one. `restore_failure` is set when an entry could not be
// given its earlier secret back, so the store may hold a mixed pair: it names that entry's
// failure.
struct PairStoreFailure {
  std::string entry;
  bool reading = false;
  CredentialError error;
  std::optional<std::pair<std::string, CredentialError>> restore_failure;
};

// Stores the user name and the password as one pair: afterwards the store holds both new
// secrets or, when a write fails, the two it held before (an entry that had none is
// removed again). The earlier secrets are read first; should that fail, nothing is written.
// "username" is written first, then "password". A secret that was stored in the wrong
// encoding cannot be put back and counts as none.
std::expected<void, PairStoreFailure> store_credential_pair(const Credentials& pair,
                                                            CredentialBackend& backend = system_credential_backend());

}  // namespace orvane
