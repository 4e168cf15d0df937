// The configuration file's operating system calls on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "config_file.hpp"

namespace orvane::config_file {

namespace fs = std::filesystem;

std::optional<std::string> appdata_directory() {
  const char* value = std::getenv("APPDATA");
  if (value == nullptr || !is_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::expected<std::string, std::string> read_file_bytes(const fs::path& path) {
  std::string data;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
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
      return std::unexpected(std::generic_category().message(error));
    }
  }
  ::close(fd);
  return data;
}

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view text) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  auto fail_with = [&](int error) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return std::unexpected(std::generic_category().message(error));
  };
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail_with(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail_with(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    return std::unexpected(std::generic_category().message(error));
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    return std::unexpected(std::generic_category().message(error));
  }
  // Make the rename itself durable; a failure here no longer affects the file's content.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace orvane::config_file
