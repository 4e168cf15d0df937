// The configuration file's operating system calls on POSIX systems.
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "config_file.hpp"
#include "environment.hpp"
#include "files.hpp"
#include "numbers.hpp"

namespace orvane::config_file {

namespace fs = std::filesystem;

namespace {

// The home directory of the user the process runs as, from the user database.
std::optional<std::string> home_of_user() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::unexpected<CoreError> no_folder(std::string_view why) {
  return fail(CoreError::config(fmt::format("Cannot determine the configuration directory: {}", why)));
}

}  // namespace

Result<std::string> config_home() {
  if (auto appdata = environment_variable("APPDATA"); appdata && !appdata->empty()) {
    if (!is_utf8(*appdata)) return fail(CoreError::config("Cannot determine APPDATA directory"));
    return *appdata;
  }
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say.
  if (auto xdg = environment_variable("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    if (!is_utf8(*xdg)) return no_folder("XDG_CONFIG_HOME is not UTF-8 text");
    return *xdg;
  }
  std::optional<std::string> home = environment_variable("HOME");
  if (!home || home->empty()) home = home_of_user();
  if (!home) return no_folder("APPDATA, XDG_CONFIG_HOME and HOME are not set");
  if (!is_utf8(*home)) return no_folder("HOME is not UTF-8 text");
  return files::path_text(files::to_path(*home) / ".config");
}

namespace {

// Writes all of `text` to `fd` and flushes it to the disk; 0 or the errno of the failure.
int write_all(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) != 0 ? errno : 0;
}

// Makes a new or renamed directory entry durable; a failure no longer affects the content.
void sync_directory(const fs::path& dir) {
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

fs::path directory_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

std::expected<void, CreateFailure> create_new_file(const fs::path& target, std::string_view text) {
  // O_EXCL: fails when the name exists, also as a symbolic link, which is not followed.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected(CreateFailure{error == EEXIST, std::generic_category().message(error)});
  }
  // The creation mode passed through the umask; the file is private whatever the umask.
  int error = ::fchmod(fd, S_IRUSR | S_IWUSR) != 0 ? errno : write_all(fd, text);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(target.c_str());
    return std::unexpected(CreateFailure{false, std::generic_category().message(error)});
  }
  sync_directory(directory_of(target));
  return {};
}

Status replace_file(const fs::path& target, std::string_view text) {
  const fs::path dir = directory_of(target);
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return fail(CoreError::system(errno));
  auto fail_with = [&](int error) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return fail(CoreError::system(error));
  };
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail_with(errno);
  if (int error = write_all(fd, text); error != 0) return fail_with(error);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    return fail(CoreError::system(error));
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    return fail(CoreError::system(error));
  }
  sync_directory(dir);
  return {};
}

}  // namespace orvane::config_file
