#include "credentials.hpp"

#include <fmt/format.h>

#include "diag.hpp"
#include "environment.hpp"
#include "numbers.hpp"
#include "private_file.hpp"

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

namespace {

// A password file holds one password; anything larger is not one.
constexpr std::size_t kPasswordFileLimit = std::size_t{64} * 1024;

// A variable that is set and not empty.
std::optional<std::string> setting(const char* name) {
  std::optional<std::string> value = environment_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

auto environment_failure(std::string text) {
  return fail(CoreError::config("Failed to load credentials: " + std::move(text)));
}

// The password of ORVANE_PASSWORD_FILE: the file's text up to a trailing line break.
Result<std::string> password_from_file(const std::string& path) {
  auto text = read_private_file(path, kPasswordFileLimit);
  if (!text) {
    const PrivateFileError& error = text.error();
    return environment_failure(fmt::format("ORVANE_PASSWORD_FILE {}: {}{}", path,
                                           error.kind == PrivateFileError::Kind::Unreadable ? "cannot be read: " : "",
                                           error.reason));
  }
  std::string password = std::move(*text);
  if (password.ends_with('\n')) password.pop_back();
  if (password.ends_with('\r')) password.pop_back();
  if (password.empty()) return environment_failure(fmt::format("ORVANE_PASSWORD_FILE {} is empty", path));
  return password;
}

// The pair from the environment, for machines without a credential service: nothing when
// none of the variables is set.
std::optional<Result<Credentials>> environment_credentials() {
  const std::optional<std::string> username = setting("ORVANE_USERNAME");
  const std::optional<std::string> password_file = setting("ORVANE_PASSWORD_FILE");
  const std::optional<std::string> password = setting("ORVANE_PASSWORD");
  if (!username && !password_file && !password) return std::nullopt;
  if (!username) {
    return environment_failure(fmt::format("{} is set but ORVANE_USERNAME is not",
                                           password_file ? "ORVANE_PASSWORD_FILE" : "ORVANE_PASSWORD"));
  }
  if (!password_file && !password) {
    return environment_failure("ORVANE_USERNAME is set but neither ORVANE_PASSWORD_FILE nor ORVANE_PASSWORD is");
  }
  if (!is_utf8(*username)) return environment_failure("ORVANE_USERNAME is not UTF-8 text");
  Result<std::string> secret = password_file ? password_from_file(*password_file) : Result<std::string>(*password);
  if (!secret) return std::unexpected(secret.error());
  if (!is_utf8(*secret)) {
    return environment_failure(password_file ? fmt::format("ORVANE_PASSWORD_FILE {} is not UTF-8 text", *password_file)
                                             : std::string("ORVANE_PASSWORD is not UTF-8 text"));
  }
  diag_debug("[auth] Credentials from ORVANE_USERNAME and {}\n",
             password_file ? "ORVANE_PASSWORD_FILE" : "ORVANE_PASSWORD");
  return Credentials{*username, std::move(*secret)};
}

}  // namespace

Result<Credentials> load_credentials() {
  if (auto from_environment = environment_credentials()) return std::move(*from_environment);
  const auto code = [](const CredentialError& error) {
    return error.kind == CredentialErrorKind::NoEntry ? CoreError::Code(ErrorCode::no_credentials()) : std::nullopt;
  };
  auto username = read_credential("username");
  if (!username) {
    return fail(CoreError::config(fmt::format("Failed to load credentials: {} \u2014 {}", username.error().display(),
                                              credential_hint(username.error().kind)),
                                  code(username.error())));
  }
  auto password = read_credential("password");
  if (!password) {
    return fail(CoreError::config(fmt::format("Failed to load password from keyring: {}", password.error().display()),
                                  code(password.error())));
  }
  return Credentials{std::move(*username), std::move(*password)};
}

namespace {

class SystemBackend final : public CredentialBackend {
 public:
  std::expected<std::string, CredentialError> read(std::string_view entry) override { return read_credential(entry); }
  std::expected<void, CredentialError> store(std::string_view entry, std::string_view secret) override {
    return store_credential(entry, secret);
  }
  std::expected<bool, CredentialError> remove(std::string_view entry) override { return remove_credential(entry); }
};

// What an entry held before a pair is written: its secret, or nothing.
using Earlier = std::optional<std::string>;

std::expected<Earlier, CredentialError> read_earlier(CredentialBackend& backend, std::string_view entry) {
  auto secret = backend.read(entry);
  if (secret) return Earlier(std::move(*secret));
  if (secret.error().kind == CredentialErrorKind::NoEntry || secret.error().kind == CredentialErrorKind::BadEncoding) {
    return Earlier();
  }
  return std::unexpected(secret.error());
}

std::expected<void, CredentialError> put_back(CredentialBackend& backend, std::string_view entry,
                                              const Earlier& earlier) {
  if (earlier) return backend.store(entry, *earlier);
  auto removed = backend.remove(entry);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace

CredentialBackend& system_credential_backend() {
  static SystemBackend backend;
  return backend;
}

std::expected<void, PairStoreFailure> store_credential_pair(const Credentials& pair, CredentialBackend& backend) {
  const std::pair<std::string_view, const std::string*> writes[] = {{"username", &pair.username},
                                                                    {"password", &pair.password}};
  Earlier earlier[2];
  for (std::size_t i = 0; i < 2; ++i) {
    auto read = read_earlier(backend, writes[i].first);
    if (!read) return std::unexpected(PairStoreFailure{std::string(writes[i].first), true, read.error(), {}});
    earlier[i] = std::move(*read);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    auto stored = backend.store(writes[i].first, *writes[i].second);
    if (stored) continue;
    PairStoreFailure failure{std::string(writes[i].first), false, stored.error(), {}};
    // The failed write may already have cleared its entry, so it is put back too, along
    // with every entry written before it.
    for (std::size_t j = 0; j <= i; ++j) {
      auto restored = put_back(backend, writes[j].first, earlier[j]);
      if (!restored && !failure.restore_failure) {
        failure.restore_failure.emplace(std::string(writes[j].first), restored.error());
      }
    }
    return std::unexpected(std::move(failure));
  }
  return {};
}

}  // namespace orvane
