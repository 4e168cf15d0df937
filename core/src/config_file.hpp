#pragma once
// The configuration file on disk: where it lives, reading it whole, and replacing it
// atomically. config_file.cpp holds what every platform shares (load_config and
// save_config); config_file_posix.cpp and config_file_windows.cpp hold the operating
// system calls, one of them picked by the build.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::config_file {

// Paths travel as UTF-8 text; the filesystem layer gets them in its native form.
inline std::filesystem::path to_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_text(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool is_utf8(std::string_view text);

// The APPDATA environment variable as UTF-8 text, or nothing when it is unset or not
// valid Unicode.
std::optional<std::string> appdata_directory();

// The whole file as bytes, or the operating system's reason.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// Replaces `target` with `text` so that a crash leaves either the old or the new file:
// the text goes to a private temporary file beside it, which is then renamed over it.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view text);

}  // namespace orvane::config_file
