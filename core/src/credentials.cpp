#include "credentials.hpp"

#include <fmt/format.h>

namespace orvane {

std::string_view credential_hint(CredentialErrorKind kind) {
  switch (kind) {
    case CredentialErrorKind::NoEntry:
      return "No credentials saved. Open Settings and enter your broker username/password.";
    case CredentialErrorKind::NoStorageAccess:
#ifdef _WIN32
      return "The Windows Credential Manager is not available in this session; sign in to Windows "
             "interactively so that it can be used.";
#else
      return "No credential store service is running: a Secret Service provider (such as gnome-keyring "
             "or KWallet) must be running and unlocked.";
#endif
    default:
      return "Check that your OS keyring service is running.";
  }
}

std::string CredentialError::display() const {
  switch (kind) {
    case CredentialErrorKind::NoEntry:
      return "No matching entry found in secure storage";
    case CredentialErrorKind::NoStorageAccess:
      return fmt::format("Couldn't access platform secure storage: {}", reason);
    case CredentialErrorKind::PlatformFailure:
      return fmt::format("Platform secure storage failure: {}", reason);
    case CredentialErrorKind::BadEncoding:
      return "Data is not UTF-8 encoded";
    case CredentialErrorKind::Invalid:
      return fmt::format("Invalid credential entry: {}", reason);
    case CredentialErrorKind::TooLong:
      return fmt::format("Secret is too long for platform secure storage: {}", reason);
  }
  return reason;
}

Result<Credentials> load_credentials() {
  auto username = read_credential("username");
  if (!username) {
    return fail(CoreError::config(fmt::format("Failed to load credentials: {} \u2014 {}", username.error().display(),
                                              credential_hint(username.error().kind))));
  }
  auto password = read_credential("password");
  if (!password) {
    return fail(CoreError::config(fmt::format("Failed to load password from keyring: {}", password.error().display())));
  }
  return Credentials{std::move(*username), std::move(*password)};
}

}  // namespace orvane
