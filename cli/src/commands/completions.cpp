#include "commands/completions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/command_grammar.hpp"

namespace orvane::cli {

namespace {

std::string joined(const std::vector<std::string>& words) { return fmt::format("{}", fmt::join(words, " ")); }

// Every word that may follow the command `shape`: its subcommands and its options.
std::vector<std::string> next_words(const CommandShape& shape) {
  std::vector<std::string> words = shape.subcommands;
  for (const OptionShape& o : shape.options) words.insert(words.end(), o.spellings.begin(), o.spellings.end());
  words.insert(words.end(), shape.positional_values.begin(), shape.positional_values.end());
  return words;
}

// The words the shell scripts complete at one command: option spellings apart from the rest.
std::vector<std::string> option_words(const CommandShape& shape) {
  std::vector<std::string> words;
  for (const OptionShape& o : shape.options) words.insert(words.end(), o.spellings.begin(), o.spellings.end());
  return words;
}

std::vector<std::string> argument_words(const CommandShape& shape) {
  std::vector<std::string> words = shape.subcommands;
  words.insert(words.end(), shape.positional_values.begin(), shape.positional_values.end());
  return words;
}

// An option with a fixed set of values at one command: the same spelling may offer other
// values at another command (`-o` of `agent status` has no csv).
struct FixedValues {
  std::vector<std::string> patterns;  // "path|spelling" for each spelling, quoted for the shell
  std::vector<std::string> values;
};

// The options that take a value, by kind of value. Whether an option takes a value, and a
// path or a free value, is the same wherever its spelling appears, so those are listed by
// spelling once; fixed values are listed per command.
struct ValueOptions {
  std::vector<std::string> files;                                      // a path
  std::vector<FixedValues> fixed;                                      // by command
  std::vector<std::pair<std::vector<std::string>, std::string>> free;  // spellings, value name
  std::vector<std::string> all;                                        // every spelling of the above
};

ValueOptions value_options(const std::vector<CommandShape>& shapes) {
  ValueOptions out;
  for (const CommandShape& shape : shapes) {
    for (const OptionShape& o : shape.options) {
      if (!o.takes_value) continue;
      if (!o.values.empty() && o.value_name != "CONFIG") {
        FixedValues fixed{{}, o.values};
        for (const std::string& s : o.spellings) fixed.patterns.push_back(fmt::format("'{}|{}'", shape.path, s));
        out.fixed.push_back(std::move(fixed));
      }
      if (std::find(out.all.begin(), out.all.end(), o.spellings.front()) != out.all.end()) continue;
      out.all.insert(out.all.end(), o.spellings.begin(), o.spellings.end());
      if (o.value_name == "CONFIG") {
        out.files.insert(out.files.end(), o.spellings.begin(), o.spellings.end());
      } else if (o.values.empty()) {
        out.free.emplace_back(o.spellings, o.value_name);
      }
    }
  }
  return out;
}

// The words after the program name up to the one being completed name a command path; the
// value of an option that takes one is skipped. Each case line moves the path (the shell
// variable `variable`) one command on; `open` starts a pattern (zsh writes "(").
std::string path_cases(const std::vector<CommandShape>& shapes, std::string_view open, std::string_view variable) {
  std::string out;
  for (const CommandShape& shape : shapes) {
    for (const std::string& sub : shape.subcommands) {
      const std::string next = shape.path.empty() ? sub : shape.path + " " + sub;
      out += fmt::format("      {}'{}|{}') {}='{}' ;;\n", open, shape.path, sub, variable, next);
    }
  }
  return out;
}

std::string bash_script(const std::vector<CommandShape>& shapes) {
  const ValueOptions values = value_options(shapes);
  std::string out =
      "# bash completion for orvane-cli\n"
      "_orvane_cli() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" path=\"\" word skip=\"\" i\n"
      "  for (( i = 1; i < COMP_CWORD; i++ )); do\n"
      "    word=\"${COMP_WORDS[i]}\"\n"
      "    if [[ -n $skip ]]; then skip=\"\"; continue; fi\n"
      "    case \"$word\" in\n";
  out += fmt::format("      {}) skip=1; continue ;;\n", fmt::join(values.all, "|"));
  out +=
      "    esac\n"
      "    case \"$path|$word\" in\n";
  out += path_cases(shapes, "", "path");
  out +=
      "    esac\n"
      "  done\n"
      "  (( COMP_CWORD > 1 )) && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  case \"$path|$prev\" in\n";
  for (const FixedValues& fixed : values.fixed) {
    out += fmt::format("    {}) COMPREPLY=($(compgen -W '{}' -- \"$cur\")); return ;;\n",
                       fmt::join(fixed.patterns, "|"), joined(fixed.values));
  }
  out +=
      "  esac\n"
      "  case \"$prev\" in\n";
  out += fmt::format(
      "    {}) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return ;;\n",
      fmt::join(values.files, "|"));
  for (const auto& [spellings, name] : values.free) {
    out += fmt::format("    {}) COMPREPLY=(); return ;;\n", fmt::join(spellings, "|"));
  }
  out +=
      "  esac\n"
      "  local words\n"
      "  if [[ $cur == -* ]]; then\n"
      "    case \"$path\" in\n";
  for (const CommandShape& shape : shapes) {
    out += fmt::format("      '{}') words='{}' ;;\n", shape.path, joined(option_words(shape)));
  }
  out +=
      "    esac\n"
      "  else\n"
      "    case \"$path\" in\n";
  for (const CommandShape& shape : shapes) {
    out += fmt::format("      '{}') words='{}' ;;\n", shape.path, joined(argument_words(shape)));
  }
  out +=
      "    esac\n"
      "  fi\n"
      "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "}\n"
      "complete -F _orvane_cli orvane-cli\n";
  return out;
}

// `text` in single quotes for zsh.
std::string zsh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// "name:description" items for zsh's _describe (a colon in the name is escaped).
std::string zsh_items(const std::vector<std::string>& names, const std::vector<std::string>& help) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string name;
    for (char c : names[i]) {
      if (c == ':' || c == '\\') name += '\\';
      name += c;
    }
    items.push_back(zsh_quote(name + ":" + help[i]));
  }
  return fmt::format("{}", fmt::join(items, " "));
}

// A native zsh completion function (no bash emulation): autoloaded from a folder on $fpath
// as _orvane-cli, or sourced after compinit. The command path is `path_`: zsh ties `path`
// to PATH.
std::string zsh_script(const std::vector<CommandShape>& shapes) {
  const ValueOptions values = value_options(shapes);
  std::string out =
      "#compdef orvane-cli\n"
      "# zsh completion for orvane-cli: save as _orvane-cli in a folder on $fpath, or source it after compinit.\n"
      "_orvane-cli() {\n"
      "  local path_='' word skip=''\n"
      "  local -i i\n"
      "  for (( i = 2; i < CURRENT; i++ )); do\n"
      "    word=${words[i]}\n"
      "    if [[ -n $skip ]]; then skip=''; continue; fi\n"
      "    case $word in\n";
  out += fmt::format("      ({}) skip=1; continue ;;\n", fmt::join(values.all, "|"));
  out +=
      "    esac\n"
      "    case \"$path_|$word\" in\n";
  out += path_cases(shapes, "(", "path_");
  out +=
      "    esac\n"
      "  done\n"
      "  case \"$path_|${words[CURRENT-1]}\" in\n";
  for (const FixedValues& fixed : values.fixed) {
    out += fmt::format("    ({}) compadd -- {}; return ;;\n", fmt::join(fixed.patterns, "|"), joined(fixed.values));
  }
  out +=
      "  esac\n"
      "  case ${words[CURRENT-1]} in\n";
  out += fmt::format("    ({}) _files; return ;;\n", fmt::join(values.files, "|"));
  for (const auto& [spellings, name] : values.free) {
    out += fmt::format("    ({}) _message {}; return ;;\n", fmt::join(spellings, "|"), zsh_quote(name));
  }
  out +=
      "  esac\n"
      "  local -a commands options arguments\n"
      "  case $path_ in\n";
  for (const CommandShape& shape : shapes) {
    std::vector<std::string> option_names;
    std::vector<std::string> option_help;
    for (const OptionShape& o : shape.options) {
      for (const std::string& spelling : o.spellings) {
        option_names.push_back(spelling);
        option_help.push_back(o.description);
      }
    }
    out += fmt::format("    ({})\n", zsh_quote(shape.path));
    out += fmt::format("      commands=({})\n", zsh_items(shape.subcommands, shape.subcommand_help));
    out += fmt::format("      options=({})\n", zsh_items(option_names, option_help));
    out += fmt::format("      arguments=({})\n", joined(shape.positional_values));
    out += "      ;;\n";
  }
  out +=
      "  esac\n"
      "  local ret=1\n"
      "  if [[ $PREFIX == -* ]]; then\n"
      "    _describe -t options option options && ret=0\n"
      "  else\n"
      "    (( $#commands )) && _describe -t commands command commands && ret=0\n"
      "    (( $#arguments )) && compadd -- $arguments && ret=0\n"
      "  fi\n"
      "  return ret\n"
      "}\n"
      "if [[ $funcstack[1] == _orvane-cli ]]; then\n"
      "  _orvane-cli \"$@\"\n"
      "else\n"
      "  compdef _orvane-cli orvane-cli\n"
      "fi\n";
  return out;
}

std::string fish_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Conditions name the command path that the words typed so far reach, found by a function of
// the script's own: fish's __fish_seen_subcommand_from would take a symbol or an option's
// value ("lookup status", "-c status") for a command.
std::string fish_script(const std::vector<CommandShape>& shapes) {
  const ValueOptions values = value_options(shapes);
  std::string out =
      "# fish completion for orvane-cli\n"
      "function __orvane_cli_at --argument-names expected\n"
      "    set -l words (commandline -opc)\n"
      "    set -e words[1]\n"
      "    set -l path ''\n"
      "    set -l skip 0\n"
      "    for word in $words\n"
      "        if test $skip = 1\n"
      "            set skip 0\n"
      "            continue\n"
      "        end\n"
      "        switch $word\n";
  out += fmt::format("            case {}\n", joined(values.all));
  out +=
      "                set skip 1\n"
      "                continue\n"
      "        end\n"
      "        switch \"$path|$word\"\n";
  for (const CommandShape& shape : shapes) {
    for (const std::string& sub : shape.subcommands) {
      const std::string next = shape.path.empty() ? sub : shape.path + " " + sub;
      out += fmt::format("            case '{}|{}'\n                set path '{}'\n", shape.path, sub, next);
    }
  }
  out +=
      "        end\n"
      "    end\n"
      "    test \"$path\" = \"$expected\"\n"
      "end\n"
      "complete -c orvane-cli -f\n";
  for (const CommandShape& shape : shapes) {
    const std::string condition = fish_quote(fmt::format("__orvane_cli_at \"{}\"", shape.path));
    for (std::size_t i = 0; i < shape.subcommands.size(); ++i) {
      out += fmt::format("complete -c orvane-cli -n {} -a {} -d {}\n", condition, shape.subcommands[i],
                         fish_quote(shape.subcommand_help[i]));
    }
    for (const OptionShape& o : shape.options) {
      std::string line = fmt::format("complete -c orvane-cli -n {}", condition);
      for (const std::string& s : o.spellings) {
        line += s.starts_with("--") ? fmt::format(" -l {}", s.substr(2)) : fmt::format(" -s {}", s.substr(1));
      }
      if (o.takes_value) {
        // A value: file names only for the configuration's path (they are off for the rest).
        if (o.value_name == "CONFIG") {
          line += " -rF";
        } else {
          line += o.values.empty() ? " -x" : fmt::format(" -xa {}", fish_quote(joined(o.values)));
        }
      }
      line += fmt::format(" -d {}\n", fish_quote(o.description));
      out += line;
    }
    if (!shape.positional_values.empty()) {
      out +=
          fmt::format("complete -c orvane-cli -n {} -a {}\n", condition, fish_quote(joined(shape.positional_values)));
    }
  }
  return out;
}

std::string powershell_script(const std::vector<CommandShape>& shapes) {
  std::string out =
      "# PowerShell completion for orvane-cli\n"
      "Register-ArgumentCompleter -Native -CommandName 'orvane-cli', 'orvane-cli.exe' -ScriptBlock {\n"
      "  param($wordToComplete, $commandAst, $cursorPosition)\n"
      "  $next = @{\n";
  for (const CommandShape& shape : shapes) {
    out += fmt::format("    '{}' = @({})\n", shape.path, [&] {
      std::vector<std::string> quoted;
      for (const std::string& w : next_words(shape)) quoted.push_back("'" + w + "'");
      return fmt::format("{}", fmt::join(quoted, ", "));
    }());
  }
  // The values of an option, by "path|spelling": a spelling may offer other values at another command.
  out += "  }\n  $values = @{\n";
  for (const FixedValues& fixed : value_options(shapes).fixed) {
    std::vector<std::string> quoted;
    quoted.reserve(fixed.values.size());
    for (const std::string& v : fixed.values) quoted.push_back("'" + v + "'");
    for (const std::string& pattern : fixed.patterns) {
      out += fmt::format("    {} = @({})\n", pattern, fmt::join(quoted, ", "));
    }
  }
  out +=
      "  }\n"
      "  $path = ''\n"
      "  $words = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { $_.ToString() })\n"
      "  if ($wordToComplete -ne '' -and $words.Count -gt 0) { $words = $words[0..($words.Count - 2)] }\n"
      "  $prev = ''\n"
      "  foreach ($word in $words) {\n"
      "    $candidate = if ($path -eq '') { $word } else { \"$path $word\" }\n"
      "    if ($next.ContainsKey($candidate)) { $path = $candidate }\n"
      "    $prev = $word\n"
      "  }\n"
      "  $choices = if ($values.ContainsKey(\"$path|$prev\")) { $values[\"$path|$prev\"] } else { $next[$path] }\n"
      "  $choices | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
      "    [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
      "  }\n"
      "}\n";
  return out;
}

}  // namespace

std::string completion_script(std::string_view shell) {
  const std::vector<CommandShape> shapes = grammar_shapes();
  if (shell == "bash") return bash_script(shapes);
  if (shell == "zsh") return zsh_script(shapes);
  if (shell == "fish") return fish_script(shapes);
  return powershell_script(shapes);
}

}  // namespace orvane::cli
