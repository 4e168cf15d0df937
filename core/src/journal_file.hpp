#pragma once
// The trade journal on disk: appending one line at a time to a file that only the user may
// read (the folder it lives in: files::data_folder). journal_file_posix.cpp and journal_file_windows.cpp hold
// the operating system calls, one of them picked by the build.

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace orvane::journal_file {

// Appends `line` (which carries its own line end) to the file at `path` in one write and
// flushes it to the disk. The folder is created when missing (readable by the user only), and
// the file too: on POSIX with mode 0600 (a file found readable by others is made private
// again; one that is not a regular file, or belongs to another user, is refused), on Windows
// with an access list that lets only the current user in. Or why not: an IO error, with the
// operating system's error number where a system call failed.
Status append_private(const std::filesystem::path& path, std::string_view line);

}  // namespace orvane::journal_file
