// The configuration file's operating system calls on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// aclapi.h and sddl.h need the types windows.h declares.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <system_error>
#include <vector>

#include "config_file.hpp"

namespace orvane::config_file {

namespace fs = std::filesystem;

std::optional<std::string> appdata_directory() {
  const wchar_t* wide = _wgetenv(L"APPDATA");
  if (wide == nullptr) return std::nullopt;
  std::string appdata;
  int wide_len = static_cast<int>(std::wcslen(wide));
  if (wide_len > 0) {
    int len = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, wide_len, nullptr, 0, nullptr, nullptr);
    if (len <= 0) return std::nullopt;
    appdata.resize(static_cast<std::size_t>(len));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, wide_len, appdata.data(), len, nullptr, nullptr);
  }
  return appdata;
}

std::expected<std::string, std::string> read_file_bytes(const fs::path& path) {
  std::string data;
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return std::unexpected(std::generic_category().message(errno));
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  int error = errno;
  std::fclose(file);
  if (failed) return std::unexpected(std::generic_category().message(error));
  return data;
}

namespace {

std::string system_reason(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

// The text form of the current user's SID ("S-1-5-21-..."), or nothing.
std::optional<std::wstring> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::optional<std::wstring> out;
  wchar_t* text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    out = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

// A DACL that is protected from inheritance and grants the current user full access and
// nobody else any: the file holds the broker settings.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    auto sid = current_user_sid();
    if (!sid) return;
    const std::wstring sddl = L"D:P(A;;FA;;;" + *sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      descriptor_ = nullptr;
      return;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorDacl(descriptor_, &present, &dacl_, &defaulted);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~PrivateSecurity() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  bool ok() const { return dacl_ != nullptr; }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  // Sets the DACL on the open file once more: some file systems (and Wine) turn a
  // descriptor given at creation into permission bits only.
  // Returns ERROR_SUCCESS or the error.
  DWORD apply(HANDLE file) const {
    return SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl_, nullptr);
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PACL dacl_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view text) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  PrivateSecurity security;
  if (!security.ok()) return std::unexpected(std::string("cannot describe access for the current user only"));
  fs::path temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = dir / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(attempt) + L".tmp");
    file = CreateFileW(temp.c_str(), GENERIC_WRITE | WRITE_DAC, 0, security.attributes(), CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      return std::unexpected(system_reason(GetLastError()));
    }
  }
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(std::string("cannot create a temporary file"));
  DWORD error = security.apply(file);
  bool ok = error == ERROR_SUCCESS;
  std::string_view rest = text;
  while (ok && !rest.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), std::size_t{1} << 30));
    ok = WriteFile(file, rest.data(), chunk, &written, nullptr) != 0 && written > 0;
    rest.remove_prefix(written);
  }
  ok = ok && FlushFileBuffers(file) != 0;
  if (error == ERROR_SUCCESS) error = GetLastError();
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(temp.c_str());
    return std::unexpected(system_reason(error));
  }
  // A rename within the directory: the file is either the old one or the new one, and keeps
  // the temporary file's private access rights (ReplaceFileW would carry over the old ones).
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
    DeleteFileW(temp.c_str());
    return std::unexpected(system_reason(error));
  }
  return {};
}

}  // namespace orvane::config_file
