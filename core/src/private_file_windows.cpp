// Private files on Windows: the access list of the opened file, read with the Windows API, and
// one creator of them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// aclapi.h needs the types windows.h declares.
#include <aclapi.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "private_acl_windows.hpp"
#include "private_file.hpp"

namespace orvane {

namespace {

std::unexpected<PrivateFileError> failure(PrivateFileError::Kind kind, std::string reason) {
  return std::unexpected(PrivateFileError{kind, std::move(reason)});
}

std::unexpected<PrivateFileError> unreadable(DWORD error) {
  return failure(PrivateFileError::Kind::Unreadable, std::system_category().message(static_cast<int>(error)));
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// Whether an allowing entry for `sid` is one that may read a private file: the user, the
// system itself and the Administrators, who can take any file anyway.
bool trusted(PSID sid, PSID user) {
  return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Why the file is not private, or nothing when only trusted accounts may read it.
std::optional<std::string> shared_with(HANDLE file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD error =
      GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &raw);
  if (error != ERROR_SUCCESS) {
    return "its access list cannot be read: " + std::system_category().message(static_cast<int>(error));
  }
  std::unique_ptr<void, LocalFreer> descriptor(raw);
  if (dacl == nullptr) return std::string("it has no access list, so everyone can read it");
  std::vector<unsigned char> user = windows_acl::current_user_sid();
  if (user.empty()) return std::string("the current user cannot be determined");
  constexpr ACCESS_MASK kRead = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // applies to children only
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    // Both kinds start with the header, the mask and the SID.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kRead) == 0) continue;
    if (!trusted(reinterpret_cast<PSID>(&allowed->SidStart), user.data())) {
      return std::string("its access list lets other users read it; allow only your own user to read it");
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, PrivateFileError> read_private_file(const std::string& path, std::size_t limit) {
  const std::filesystem::path wide(std::u8string(path.begin(), path.end()));
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    file.release();
    return unreadable(error);
  }
  if (auto reason = shared_with(file.get())) return failure(PrivateFileError::Kind::Shared, std::move(*reason));
  std::string data;
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return unreadable(GetLastError());
    if (read == 0) break;
    data.append(buffer, read);
    if (data.size() > limit) {
      return failure(PrivateFileError::Kind::TooLarge, fmt::format("longer than {} bytes", limit));
    }
  }
  return data;
}

namespace {

namespace fs = std::filesystem;
using windows_acl::PrivateSecurity;

std::string system_reason(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

constexpr const char* kNoSecurity = "cannot describe access for the current user only";

// The one way a private file comes to be: opened for writing with `security`'s access list,
// which is given once more to a file this call created (some file systems, and Wine, turn a
// descriptor given at creation into permission bits only). `disposition`: CREATE_NEW (fails
// when the name exists, also as a symbolic link) or OPEN_ALWAYS (a file that is there stays as
// it is); `share`: what other handles may do meanwhile. The handle, or the system's error code
// (a file this call created is removed again when its access list cannot be set).
std::expected<HANDLE, DWORD> open_private(const fs::path& path, PrivateSecurity& security, DWORD disposition,
                                          DWORD share) {
  // GENERIC_WRITE, because FlushFileBuffers needs it; WRITE_DAC to set the access list.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, share, security.attributes(), disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  const bool created = disposition == CREATE_NEW || GetLastError() != ERROR_ALREADY_EXISTS;
  if (created) {
    if (const DWORD error = security.apply(file); error != ERROR_SUCCESS) {
      CloseHandle(file);
      DeleteFileW(path.c_str());
      return std::unexpected(error);
    }
  }
  return file;
}

// Writes all of `text` to `file` (each write at its end with `at_end`, as with an append-only
// handle), flushes it and closes the handle; ERROR_SUCCESS or the error.
DWORD write_and_close(HANDLE file, std::string_view text, bool at_end) {
  DWORD error = ERROR_SUCCESS;
  std::string_view rest = text;
  while (error == ERROR_SUCCESS && !rest.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), std::size_t{1} << 30));
    // The offset 0xFFFFFFFF:0xFFFFFFFF writes at the end of the file.
    OVERLAPPED end{};
    end.Offset = 0xFFFFFFFF;
    end.OffsetHigh = 0xFFFFFFFF;
    if (!WriteFile(file, rest.data(), chunk, &written, at_end ? &end : nullptr) || written == 0) {
      error = GetLastError();
      if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
    }
    rest.remove_prefix(written);
  }
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  CloseHandle(file);
  return error;
}

}  // namespace

std::expected<void, CreateFailure> create_private_file(const fs::path& target, std::string_view text) {
  PrivateSecurity security;
  if (!security.ok()) return std::unexpected(CreateFailure{false, kNoSecurity});
  auto file = open_private(target, security, CREATE_NEW, 0);
  if (!file) {
    const DWORD error = file.error();
    return std::unexpected(
        CreateFailure{error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS, system_reason(error)});
  }
  if (const DWORD error = write_and_close(*file, text, false); error != ERROR_SUCCESS) {
    DeleteFileW(target.c_str());
    return std::unexpected(CreateFailure{false, system_reason(error)});
  }
  return {};
}

Status replace_private_file(const fs::path& target, std::string_view text) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  PrivateSecurity security;
  if (!security.ok()) return fail(CoreError::io(kNoSecurity));
  fs::path temp;
  std::expected<HANDLE, DWORD> file = std::unexpected(DWORD{ERROR_FILE_EXISTS});
  for (int attempt = 0; attempt < 100 && !file && file.error() == ERROR_FILE_EXISTS; ++attempt) {
    temp = dir / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(attempt) + L".tmp");
    file = open_private(temp, security, CREATE_NEW, 0);
  }
  if (!file) {
    if (file.error() == ERROR_FILE_EXISTS) return fail(CoreError::io("cannot create a temporary file"));
    return fail(CoreError::system(static_cast<int>(file.error())));
  }
  if (const DWORD error = write_and_close(*file, text, false); error != ERROR_SUCCESS) {
    DeleteFileW(temp.c_str());
    return fail(CoreError::system(static_cast<int>(error)));
  }
  // A rename within the directory: the file is either the old one or the new one, and keeps
  // the temporary file's private access rights (ReplaceFileW would carry over the old ones).
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temp.c_str());
    return fail(CoreError::system(static_cast<int>(error)));
  }
  return {};
}

Status detail::append_to_private_file(const fs::path& path, std::string_view line) {
  PrivateSecurity security;
  if (!security.ok()) return fail(CoreError::io(kNoSecurity));
  // OPEN_ALWAYS: a new file gets the private access list; appending keeps what is there.
  auto file = open_private(path, security, OPEN_ALWAYS, FILE_SHARE_READ);
  if (!file) return fail(CoreError::system(static_cast<int>(file.error())));
  if (const DWORD error = write_and_close(*file, line, true); error != ERROR_SUCCESS) {
    return fail(CoreError::system(static_cast<int>(error)));
  }
  return {};
}

Status make_private_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (ec) return fail(CoreError::io(ec.message(), ErrorCode::system(ec.value())));
  return {};
}

}  // namespace orvane
