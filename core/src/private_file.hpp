#pragma once
// Files only their owner may read: reading a small file that holds a secret (a password
// file) only when no other user may read it, and the one way such a file comes to be, used by
// the configuration file, the trade journal and the agent's folder: created for the owner
// alone (POSIX: mode 0600 whatever the umask; Windows: an access list that lets only the
// current user in), a symbolic link in its place never followed, written in full and flushed
// to the disk. private_file.cpp holds what every platform shares; private_file_posix.cpp and
// private_file_windows.cpp hold the operating system calls, one of them picked by the build.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace orvane {

struct PrivateFileError {
  enum class Kind {
    Unreadable,  // cannot be opened or read; `reason` is the operating system's
    Shared,      // others may read it; `reason` says who and how to change that
    TooLarge,    // longer than the limit
  };
  Kind kind;
  std::string reason;
};

// The whole content of the file at `path` (UTF-8 text), at most `limit` bytes. The
// permission test is made on the opened file itself, so the file read is the file tested:
// on POSIX its mode must give group and others no read access; on Windows its access list
// may let only the current user, SYSTEM and the Administrators read it.
std::expected<std::string, PrivateFileError> read_private_file(const std::string& path, std::size_t limit);

// Why create_private_file failed: something already exists under the name (a file, a folder,
// a symbolic link, even a dangling one), or the operating system's reason.
struct CreateFailure {
  bool exists = false;
  std::string reason;
};

// Creates `target` holding `text` when nothing exists under that name. The existence test is
// the creation itself (O_EXCL, CREATE_NEW), so a file that appears in the meantime is never
// replaced. A file left incomplete by a failed write is removed again.
std::expected<void, CreateFailure> create_private_file(const std::filesystem::path& target, std::string_view text);

// Replaces `target` with `text` so that a crash leaves either the old or the new file: the text
// goes to a new private file beside it, which is then renamed over it. Failures are IO errors
// with the operating system's reason and number.
Status replace_private_file(const std::filesystem::path& target, std::string_view text);

// Appends `line` (which carries its own line end) to the file at `path` in one write and
// flushes it to the disk. The file is created when missing; on POSIX one that is there already
// is made private again when others may read it, and refused when it is not a regular file or
// belongs to another user. Its folder is created when missing (make_private_folder, with the
// folders above it as the system makes them). Or why not: an IO error, with the operating
// system's error number where a system call failed.
Status append_private_file(const std::filesystem::path& path, std::string_view line);

// Creates the folder `dir` when it is missing; its parent must exist. On POSIX it is made for
// its owner only (mode 0700); on Windows it takes the access list of its parent (the user's
// own profile folders). A folder that exists is left as it is. Or the IO error, with the
// operating system's error number.
Status make_private_folder(const std::filesystem::path& dir);

namespace detail {

// append_private_file once the folder is there: the operating system's part.
Status append_to_private_file(const std::filesystem::path& path, std::string_view line);

}  // namespace detail

}  // namespace orvane
