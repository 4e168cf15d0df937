// The parts of the process runner every platform shares. The operating system calls
// (spawning, the closed port, the temporary directory) are in run_cli_posix.cpp; a
// run_cli_windows.cpp beside it would provide the same functions for Windows, and
// tests/CMakeLists.txt keeps the other platform's file out of the build.
#include "run_cli.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace orvane::testing {

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  std::string file = (std::filesystem::path(path_) / name).string();
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

}  // namespace orvane::testing
