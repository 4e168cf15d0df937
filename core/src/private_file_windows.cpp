// Private files on Windows: the access list of the opened file, read with the Windows API.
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

// The current user's SID, copied out of the process token; empty when it cannot be read.
std::vector<unsigned char> current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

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
  std::vector<unsigned char> user = current_user_sid();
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

}  // namespace orvane
