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
#include "environment.hpp"
#include "private_acl_windows.hpp"

namespace orvane::config_file {

namespace fs = std::filesystem;
using windows_acl::PrivateSecurity;

namespace {

std::string system_reason(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

}  // namespace

Result<std::string> config_home() {
  std::optional<std::string> appdata = environment_variable("APPDATA");
  if (!appdata) return fail(CoreError::config("Cannot determine APPDATA directory"));
  return *appdata;
}

namespace {

// Gives the new file `file` its private access list once more, writes `text` and flushes
// it; closes the handle. ERROR_SUCCESS or the error.
DWORD write_private(HANDLE file, const PrivateSecurity& security, std::string_view text) {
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
  if (ok) {
    error = ERROR_SUCCESS;
  } else if (error == ERROR_SUCCESS) {
    error = GetLastError();
    if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
  }
  CloseHandle(file);
  return error;
}

}  // namespace

std::expected<void, CreateFailure> create_new_file(const fs::path& target, std::string_view text) {
  PrivateSecurity security;
  if (!security.ok()) return std::unexpected(CreateFailure{false, "cannot describe access for the current user only"});
  // CREATE_NEW: fails when the name exists, also as a symbolic link.
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE | WRITE_DAC, 0, security.attributes(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return std::unexpected(
        CreateFailure{error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS, system_reason(error)});
  }
  if (DWORD error = write_private(file, security, text); error != ERROR_SUCCESS) {
    DeleteFileW(target.c_str());
    return std::unexpected(CreateFailure{false, system_reason(error)});
  }
  return {};
}

Status replace_file(const fs::path& target, std::string_view text) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  PrivateSecurity security;
  if (!security.ok()) return fail(CoreError::io("cannot describe access for the current user only"));
  fs::path temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = dir / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(attempt) + L".tmp");
    file = CreateFileW(temp.c_str(), GENERIC_WRITE | WRITE_DAC, 0, security.attributes(), CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      return fail(CoreError::system(static_cast<int>(GetLastError())));
  }
  if (file == INVALID_HANDLE_VALUE) return fail(CoreError::io("cannot create a temporary file"));
  if (DWORD error = write_private(file, security, text); error != ERROR_SUCCESS) {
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

}  // namespace orvane::config_file
