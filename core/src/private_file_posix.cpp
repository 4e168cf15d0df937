// Private files on POSIX systems: the mode bits of the opened file, and one creator of them.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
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

namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivate = S_IRUSR | S_IWUSR;

// The one way a private file comes to be: opened for writing with `flags` added (O_EXCL: only
// when nothing exists under the name; O_APPEND: to add to what is there), created with mode
// 0600, a symbolic link in its place not followed. The creation mode passed through the umask,
// and a file that was there already may have any mode: the file is made 0600 whatever either
// was. A file that was there is taken only when it is a regular file of this user. The
// descriptor, or the IO error; a file this call created (O_EXCL) is removed again on failure.
Result<int> open_private(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, kPrivate);
  if (fd < 0) return fail(CoreError::system(errno));
  auto failed = [&](CoreError why) {
    ::close(fd);
    if ((flags & O_EXCL) != 0) ::unlink(path.c_str());
    return fail(std::move(why));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(CoreError::system(errno));
  if (!S_ISREG(st.st_mode)) return failed(CoreError::io("it is not a regular file"));
  if (st.st_uid != ::geteuid()) return failed(CoreError::io("it belongs to another user"));
  if ((st.st_mode & 07777) != kPrivate && ::fchmod(fd, kPrivate) != 0) return failed(CoreError::system(errno));
  return fd;
}

// Writes all of `text` to `fd`, flushes it to the disk and closes `fd`; 0 or the errno of the
// first failure.
int write_and_close(int fd, std::string_view text) {
  int error = 0;
  std::size_t written = 0;
  while (error == 0 && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    written += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Makes a new or renamed directory entry durable; a failure no longer affects the content.
void sync_directory(const fs::path& dir) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

fs::path directory_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

std::string reason_of(int error) { return std::generic_category().message(error); }

}  // namespace

std::expected<void, CreateFailure> create_private_file(const fs::path& target, std::string_view text) {
  auto fd = open_private(target, O_EXCL);
  if (!fd) {
    // O_EXCL: the name exists, also as a symbolic link, which is not followed.
    const bool exists = fd.error().code() == ErrorCode::system(EEXIST);
    return std::unexpected(CreateFailure{exists, fd.error().message()});
  }
  if (const int error = write_and_close(*fd, text); error != 0) {
    ::unlink(target.c_str());
    return std::unexpected(CreateFailure{false, reason_of(error)});
  }
  sync_directory(directory_of(target));
  return {};
}

Status replace_private_file(const fs::path& target, std::string_view text) {
  const fs::path dir = directory_of(target);
  fs::path temp;
  Result<int> fd = fail(CoreError::io("cannot create a temporary file"));
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = dir / fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), attempt);
    fd = open_private(temp, O_EXCL);
    if (fd || fd.error().code() != ErrorCode::system(EEXIST)) break;
  }
  if (!fd) return fail(std::move(fd.error()));
  if (const int error = write_and_close(*fd, text); error != 0) {
    ::unlink(temp.c_str());
    return fail(CoreError::system(error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(CoreError::system(error));
  }
  sync_directory(dir);
  return {};
}

Status detail::append_to_private_file(const fs::path& path, std::string_view line) {
  auto fd = open_private(path, O_APPEND);
  if (!fd) return fail(std::move(fd.error()));
  if (const int error = write_and_close(*fd, line); error != 0) return fail(CoreError::system(error));
  return {};
}

Status make_private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return fail(CoreError::system(errno));
  return {};
}

}  // namespace orvane
