// Files and folders on Windows.
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "environment.hpp"
#include "files.hpp"

namespace orvane::files {

namespace fs = std::filesystem;

Result<std::string> read_file_bytes(const fs::path& path) {
  std::string data;
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  // The C library's errno is its own translation of the system's code: no code goes with it.
  if (file == nullptr) return fail(CoreError::io(std::generic_category().message(errno)));
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  int error = errno;
  std::fclose(file);
  if (failed) return fail(CoreError::io(std::generic_category().message(error)));
  return data;
}

Result<std::string> data_folder() {
  auto local = environment_variable("LOCALAPPDATA");
  if (!local || local->empty()) return fail(CoreError::config("Cannot determine LOCALAPPDATA directory"));
  return path_text(to_path(*local) / "orvane");
}

}  // namespace orvane::files
