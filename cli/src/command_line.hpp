#pragma once
// The command grammar of orvane-cli and its parsed form, Cli.
//
// Parsing is pure: it never writes or exits. A run that should end at the parser (help,
// version, usage errors) comes back as ParseExit with the texts for each stream.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::cli {

namespace command {
// `output` of the views: "table" (the default), "json" or "csv", checked by the parser.
struct Status {
  std::string output = "table";
};
struct Positions {
  std::string output = "table";
};
struct Orders {
  std::string output = "table";
};
struct Accounts {
  std::string output = "table";
};
struct ProbeHistory {};
struct OrderHistory {
  std::optional<std::string> account;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string output = "table";
};
struct Lookup {
  std::vector<std::string> symbols;  // at least one
  std::string output = "table";
};
struct LocateDestinations {
  std::string output = "table";
};
struct LocateList {
  std::string output = "table";
};
struct LocateRequest {
  std::string symbol;
  std::int64_t quantity = 0;
  std::optional<std::string> destination;
};
struct LocateAccept {
  std::string locate_id;
};
struct LocateDecline {
  std::string locate_id;
};
// The commands that never connect.
struct Login {
  std::optional<std::string> username;
  bool password_stdin = false;
};
struct Logout {};
struct ConfigInit {
  std::optional<std::string> broker;  // "dxtrade" or "ibkr", checked by the parser
  std::optional<std::string> base_url;
};
struct ConfigPath {};
struct Completions {
  std::string shell;  // "bash", "zsh", "fish" or "powershell", checked by the parser
};
}  // namespace command

using Command =
    std::variant<command::Status, command::Positions, command::Orders, command::Accounts, command::ProbeHistory,
                 command::OrderHistory, command::Lookup, command::LocateDestinations, command::LocateList,
                 command::LocateRequest, command::LocateAccept, command::LocateDecline, command::Login, command::Logout,
                 command::ConfigInit, command::ConfigPath, command::Completions>;

// Whether `command` runs without loading the configuration and connecting.
bool is_local_command(const Command& command);

struct Cli {
  std::optional<std::string> config;
  std::optional<std::string> broker;  // unchecked here; the entry point accepts "dxtrade" or "ibkr"
  Command command;
};

// The parser ended the run: help or version (status 0, text for standard output) or a
// usage error (status 2, text for standard error).
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// `args` are the arguments after the program path.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

// "orvane-cli 0.9.296 (1a2b3c4d)"
std::string version_line();

// A completion script for `shell` ("bash", "zsh", "fish" or "powershell") made from the
// command grammar: the commands, their options, the output formats and the broker names.
std::string completion_script(std::string_view shell);
// The manual page orvane-cli.1 (roff) made from the command grammar, with `sections` (title
// and body text pairs, from the README) appended.
std::string manual_page(const std::vector<std::pair<std::string, std::string>>& sections);

}  // namespace orvane::cli
