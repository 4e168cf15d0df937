// The trade journal's operating system calls on POSIX systems.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "journal_file.hpp"

namespace orvane::journal_file {

namespace fs = std::filesystem;

namespace {

// Creates `dir` and its missing parents; the last one, the program's own, for its owner only.
Status make_folder(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return fail(CoreError::io(ec.message(), ErrorCode::system(ec.value())));
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return fail(CoreError::system(errno));
  return {};
}

}  // namespace

Status append_private(const fs::path& path, std::string_view line) {
  if (path.has_parent_path()) {
    if (auto made = make_folder(path.parent_path()); !made) return made;
  }
  // O_NOFOLLOW: a symbolic link put in the journal's place is not followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return fail(CoreError::system(errno));
  auto failed = [&](CoreError why) {
    ::close(fd);
    return fail(std::move(why));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(CoreError::system(errno));
  if (!S_ISREG(st.st_mode)) return failed(CoreError::io("it is not a regular file"));
  if (st.st_uid != ::geteuid()) return failed(CoreError::io("it belongs to another user"));
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    return failed(CoreError::system(errno));
  }
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(CoreError::system(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failed(CoreError::system(errno));
  if (::close(fd) != 0) return fail(CoreError::system(errno));
  return {};
}

}  // namespace orvane::journal_file
