// Private files on POSIX systems: the mode bits of the opened file.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "private_file.hpp"

namespace orvane {

namespace {

std::unexpected<PrivateFileError> failure(PrivateFileError::Kind kind, std::string reason) {
  return std::unexpected(PrivateFileError{kind, std::move(reason)});
}

std::unexpected<PrivateFileError> unreadable(int error) {
  return failure(PrivateFileError::Kind::Unreadable, std::generic_category().message(error));
}

}  // namespace

std::expected<std::string, PrivateFileError> read_private_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return unreadable(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return unreadable(error);
  }
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    ::close(fd);
    return failure(PrivateFileError::Kind::Shared,
                   fmt::format("other users can read it (mode {:04o}); make it readable by you only: chmod 600 {}",
                               st.st_mode & 07777, path));
  }
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return unreadable(error);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > limit) {
      ::close(fd);
      return failure(PrivateFileError::Kind::TooLarge, fmt::format("longer than {} bytes", limit));
    }
  }
  ::close(fd);
  return data;
}

}  // namespace orvane
