#pragma once
// The command grammar as the completion scripts and the manual page need it: each command
// with its subcommands, options and positional arguments, read from the parser's own
// declarations so that neither can drift from what the program accepts.

#include <string>
#include <vector>

namespace orvane::cli {

struct OptionShape {
  std::vector<std::string> spellings;  // "--output", "-o"
  bool takes_value = false;
  std::vector<std::string> values;  // the accepted values, when the grammar fixes them
  std::string value_name;
  std::string description;
};

struct CommandShape {
  std::string path;  // "" for the program, "locate request"
  std::string description;
  std::vector<std::string> subcommands;
  std::vector<std::string> subcommand_help;  // the description of each subcommand
  std::vector<OptionShape> options;
  std::vector<std::string> positionals;  // "SYMBOLS", ...
  std::vector<std::string> positional_values;
};

// Every command of the grammar, the program itself first (path ""), each followed by its
// subcommands, depth first; `help` is left out.
std::vector<CommandShape> grammar_shapes();

}  // namespace orvane::cli
