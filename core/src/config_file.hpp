#pragma once
// The configuration file on disk: where it lives (config_file_posix.cpp and
// config_file_windows.cpp, one of them picked by the build); config_file.cpp reads it
// (files.hpp) and writes it as a private file (private_file.hpp): load_config and save_config.

#include <string>

#include "error.hpp"

namespace orvane::config_file {

// The folder that holds "orvane/config.toml", as UTF-8 text: APPDATA where it is set; on
// other systems than Windows otherwise $XDG_CONFIG_HOME (when it is an absolute path), else
// the .config folder of the home directory. Or the configuration error when there is none
// ("Cannot determine APPDATA directory" on Windows).
Result<std::string> config_home();

}  // namespace orvane::config_file
