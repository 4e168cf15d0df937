#pragma once
// The configuration file on disk: where it lives, creating it, and replacing it atomically
// (general file helpers: files.hpp). config_file.cpp holds what every platform shares (load_config and
// save_config); config_file_posix.cpp and config_file_windows.cpp hold the operating
// system calls, one of them picked by the build.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace orvane::config_file {

// The folder that holds "orvane/config.toml", as UTF-8 text: APPDATA where it is set; on
// other systems than Windows otherwise $XDG_CONFIG_HOME (when it is an absolute path), else
// the .config folder of the home directory. Or the configuration error when there is none
// ("Cannot determine APPDATA directory" on Windows).
Result<std::string> config_home();

// Replaces `target` with `text` so that a crash leaves either the old or the new file:
// the text goes to a private temporary file beside it, which is then renamed over it.
// Failures are IO errors with the operating system's reason and number.
Status replace_file(const std::filesystem::path& target, std::string_view text);

// Why create_new_file failed: something already exists under the name (a file, a folder,
// a symbolic link, even a dangling one), or the operating system's reason.
struct CreateFailure {
  bool exists = false;
  std::string reason;
};

// Creates `target` holding `text`, readable and writable by its owner only, when nothing
// exists under that name. The existence test is the creation itself (O_EXCL, CREATE_NEW),
// so a file that appears in the meantime is never replaced. A file left incomplete by a
// failed write is removed again.
std::expected<void, CreateFailure> create_new_file(const std::filesystem::path& target, std::string_view text);

}  // namespace orvane::config_file
