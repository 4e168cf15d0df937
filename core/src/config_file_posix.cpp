// Where the configuration file lives on POSIX systems.
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "config_file.hpp"
#include "environment.hpp"
#include "files.hpp"
#include "numbers.hpp"

namespace orvane::config_file {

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

}  // namespace orvane::config_file
