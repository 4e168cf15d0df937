// Files and folders on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "environment.hpp"
#include "files.hpp"
#include "numbers.hpp"

namespace orvane::files {

namespace fs = std::filesystem;

Result<std::string> read_file_bytes(const fs::path& path) {
  std::string data;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::system(errno));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int error = errno;
      ::close(fd);
      return fail(CoreError::system(error));
    }
  }
  ::close(fd);
  return data;
}

Result<std::string> data_folder() {
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules say.
  if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) {
    if (!is_utf8(*xdg)) return fail(CoreError::config("XDG_DATA_HOME is not UTF-8 text"));
    return path_text(to_path(*xdg) / "orvane");
  }
  auto home = environment_variable("HOME");
  if (!home || home->empty()) return fail(CoreError::config("HOME is not set"));
  if (!is_utf8(*home)) return fail(CoreError::config("HOME is not UTF-8 text"));
  return path_text(to_path(*home) / ".local" / "share" / "orvane");
}

}  // namespace orvane::files
