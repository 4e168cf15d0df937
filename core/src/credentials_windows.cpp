// Credential store backend for the Windows Credential Manager.
//
// Each entry is a generic credential whose target name is "{entry}.orvane", whose user
// name is the entry name, and whose secret blob is the secret as UTF-16 (little endian,
// no terminator). Another front end of the core library reads the same credentials, so
// this layout is fixed.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// wincred.h needs the types windows.h declares.
#include <wincred.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "credentials.hpp"
#include "windows_text.hpp"

namespace orvane {

namespace {

std::unexpected<CredentialError> failure(CredentialErrorKind kind, std::string reason = {}) {
  return std::unexpected(CredentialError{kind, std::move(reason)});
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::optional<std::string> text;
  if (length > 0 && buffer != nullptr) text = windows_text::exact_narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  if (!text) return "Windows error " + std::to_string(code);
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
  return *text;
}

std::unexpected<CredentialError> from_last_error(DWORD code) {
  if (code == ERROR_NOT_FOUND) return failure(CredentialErrorKind::NoEntry);
  // No credential set for this logon session (for example a service or network logon).
  if (code == ERROR_NO_SUCH_LOGON_SESSION) return failure(CredentialErrorKind::NoStorageAccess, system_message(code));
  return failure(CredentialErrorKind::PlatformFailure, system_message(code));
}

struct Names {
  std::wstring target;
  std::wstring user;
};

std::expected<Names, CredentialError> entry_names(std::string_view entry) {
  auto user = windows_text::exact_wide(entry);
  if (entry.empty() || !user || user->find(L'\0') != std::wstring::npos) {
    return failure(CredentialErrorKind::Invalid, "the entry name must be non-empty text");
  }
  std::wstring target = *user + L".orvane";
  if (target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) {
    return failure(CredentialErrorKind::Invalid, "the entry name is too long");
  }
  return Names{std::move(target), std::move(*user)};
}

struct CredentialDeleter {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

}  // namespace

std::expected<std::string, CredentialError> read_credential(std::string_view entry) {
  auto names = entry_names(entry);
  if (!names) return std::unexpected(names.error());
  PCREDENTIALW raw = nullptr;
  if (!CredReadW(names->target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) return from_last_error(GetLastError());
  std::unique_ptr<CREDENTIALW, CredentialDeleter> credential(raw);

  const DWORD size = credential->CredentialBlobSize;
  if (size % sizeof(wchar_t) != 0) return failure(CredentialErrorKind::BadEncoding);
  // The blob has no alignment guarantee; copy it before reading it as UTF-16.
  std::vector<wchar_t> wide(size / sizeof(wchar_t));
  if (size > 0) std::memcpy(wide.data(), credential->CredentialBlob, size);
  auto secret = windows_text::exact_narrow(std::wstring_view(wide.data(), wide.size()));
  if (!secret) return failure(CredentialErrorKind::BadEncoding);
  return *secret;
}

std::expected<void, CredentialError> store_credential(std::string_view entry, std::string_view secret) {
  auto names = entry_names(entry);
  if (!names) return std::unexpected(names.error());
  auto wide = windows_text::exact_wide(secret);
  if (!wide) return failure(CredentialErrorKind::BadEncoding);
  const std::size_t bytes = wide->size() * sizeof(wchar_t);
  if (bytes > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
    return failure(CredentialErrorKind::TooLong,
                   "at most " + std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE) + " bytes of UTF-16 are allowed");
  }

  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = names->target.data();
  credential.UserName = names->user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(bytes);
  credential.CredentialBlob = bytes > 0 ? reinterpret_cast<LPBYTE>(wide->data()) : nullptr;
  // Roams with the user's profile, like the configuration file under %APPDATA%.
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  if (!CredWriteW(&credential, 0)) return from_last_error(GetLastError());
  return {};
}

std::expected<bool, CredentialError> remove_credential(std::string_view entry) {
  auto names = entry_names(entry);
  if (!names) return std::unexpected(names.error());
  if (CredDeleteW(names->target.data(), CRED_TYPE_GENERIC, 0)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_NOT_FOUND) return false;
  return from_last_error(code);
}

std::string_view credential_store_name() { return "the Windows Credential Manager (username.orvane, password.orvane)"; }

}  // namespace orvane

#endif  // _WIN32
