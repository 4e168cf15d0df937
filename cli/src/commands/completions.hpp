#pragma once
// Shell completion scripts made from the command grammar.

#include <string>
#include <string_view>

namespace orvane::cli {

// A completion script for `shell` ("bash", "zsh", "fish" or "powershell") made from the
// command grammar: the commands, their options, the output formats and the broker names.
std::string completion_script(std::string_view shell);

}  // namespace orvane::cli
