// Start-up calls on Windows: the UTF-16 command line, and the time-zone data beside the
// program.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h (below) needs the types windows.h declares.
#include <date/tz.h>
#include <shellapi.h>

#include <mutex>

#include "platform.hpp"

namespace orvane::cli {

namespace {

std::string to_utf8(const wchar_t* text, int length, UINT code_page) {
  if (length == 0) return {};
  int size = WideCharToMultiByte(code_page, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// The folder of the running program, in the form narrow file APIs accept: its short (8.3)
// form, which is plain ASCII, when the long one does not fit the ANSI code page.
std::string program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return ".";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  auto slash = path.find_last_of(L"\\/");
  path.resize(slash == std::wstring::npos ? 0 : slash);
  if (path.empty()) return ".";
  BOOL lossy = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), static_cast<int>(path.size()), nullptr, 0, nullptr,
                      &lossy);
  if (lossy) {
    std::wstring short_path(path.size() + 1, L'\0');
    DWORD length = GetShortPathNameW(path.c_str(), short_path.data(), static_cast<DWORD>(short_path.size()));
    if (length > 0 && length < short_path.size()) path.assign(short_path.c_str(), length);
  }
  return to_utf8(path.c_str(), static_cast<int>(path.size()), CP_ACP);
}

}  // namespace

std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i], static_cast<int>(wcslen(wide[i])), CP_UTF8));
  LocalFree(wide);
  return args;
}

void prepare_time_zones() {
  static std::once_flag once;
  std::call_once(once, [] { date::set_install(program_folder() + "\\tzdata"); });
}

}  // namespace orvane::cli
