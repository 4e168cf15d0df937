#pragma once
// Files and folders the program reads and keeps its data in, whatever they are for: paths as
// UTF-8 text, reading a file whole, the program's data folder. files_posix.cpp and
// files_windows.cpp hold the operating system calls, one of them picked by the build. Files
// that only their owner may read: private_file.hpp.

#include <filesystem>
#include <string>

#include "error.hpp"

namespace orvane::files {

// Paths travel as UTF-8 text; the filesystem layer gets them in its native form.
inline std::filesystem::path to_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_text(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The whole file as bytes, or an IO error with the operating system's reason and number.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The folder of this program's data (the trade journal, the agent's files on Windows), as
// UTF-8 text: on Windows %LOCALAPPDATA%\orvane; on other systems $XDG_DATA_HOME/orvane (when
// it is an absolute path), else ~/.local/share/orvane. Or why there is none (configuration
// kind: the environment does not name one).
Result<std::string> data_folder();

}  // namespace orvane::files
