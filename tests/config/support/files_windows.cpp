// File identity on Windows, and whether Windows is Wine.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fmt/format.h>
#include <windows.h>

#include "config/support/files.hpp"

namespace orvane::config_test {

namespace {

std::wstring wide_path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
}

}  // namespace

std::string file_identity(const std::string& path) {
  HANDLE file = CreateFileW(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "missing";
  BY_HANDLE_FILE_INFORMATION info{};
  std::string out = "unknown";
  if (GetFileInformationByHandle(file, &info)) {
    out = fmt::format("{}:{}:{}", info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
  }
  CloseHandle(file);
  return out;
}

}  // namespace orvane::config_test
