// The configuration file's operating system calls on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <system_error>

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

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view text) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // Files under the profile directory inherit the user's private access rights.
  fs::path temp;
  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
    temp = dir / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(attempt) + L".tmp");
    file = _wfopen(temp.c_str(), L"wbx");
    if (file == nullptr && errno != EEXIST) return std::unexpected(std::generic_category().message(errno));
  }
  if (file == nullptr) return std::unexpected(std::string("cannot create a temporary file"));
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
            _commit(_fileno(file)) == 0;
  int error = errno;
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) {
    _wremove(temp.c_str());
    return std::unexpected(std::generic_category().message(error));
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto reason = std::system_category().message(static_cast<int>(GetLastError()));
    _wremove(temp.c_str());
    return std::unexpected(reason);
  }
  return {};
}

}  // namespace orvane::config_file
