// Start-up calls on Windows: the UTF-16 command line.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h (below) needs the types windows.h declares.
#include <shellapi.h>

#include "entry/platform.hpp"
#include "windows_text.hpp"

namespace orvane::cli {

std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(windows_text::narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace orvane::cli
