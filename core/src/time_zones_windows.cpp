// Windows has no time-zone database the date library can read: the program carries the IANA
// data (and CLDR's windowsZones.xml, which names the machine's Windows zone in IANA terms) in
// the "tzdata" folder beside it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The date library's Windows part needs the types windows.h declares.
#include <date/tz.h>

#include <mutex>
#include <string>

#include "time_zones.hpp"

namespace orvane {

namespace {

// The folder of the running program, in the form narrow file APIs accept (the date library
// opens its files by narrow name): its short (8.3) form, which is plain ASCII, when the long
// one does not fit the ANSI code page.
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
  const int length = static_cast<int>(path.size());
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), length, nullptr, 0, nullptr, &lossy);
  if (lossy) {
    std::wstring short_path(path.size() + 1, L'\0');
    DWORD short_length = GetShortPathNameW(path.c_str(), short_path.data(), static_cast<DWORD>(short_path.size()));
    if (short_length > 0 && short_length < short_path.size()) path.assign(short_path.c_str(), short_length);
  }
  const int wide_length = static_cast<int>(path.size());
  const int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), wide_length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return ".";
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, path.c_str(), wide_length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

void prepare_time_zones() {
  static std::once_flag once;
  std::call_once(once, [] { date::set_install(program_folder() + "\\tzdata"); });
}

}  // namespace orvane
