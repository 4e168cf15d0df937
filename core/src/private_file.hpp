#pragma once
// Reading a small file that holds a secret, such as a password file, only when no other
// user may read it. private_file_posix.cpp and private_file_windows.cpp hold the operating
// system calls, one of them picked by the build.

#include <cstddef>
#include <expected>
#include <string>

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

}  // namespace orvane
