#pragma once
// The command grammar of orvane-cli and its parsed form, Cli.
//
// Parsing is pure: it never writes or exits. A run that should end at the parser (help,
// version, usage errors) comes back as ParseExit with the texts for each stream.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::cli {

namespace command {
struct Status {};
struct Positions {};
struct Orders {};
struct Accounts {};
struct ProbeHistory {};
struct OrderHistory {
  std::optional<std::string> account;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string output = "table";
};
struct Lookup {
  std::vector<std::string> symbols;  // at least one
};
struct LocateDestinations {};
struct LocateList {};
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
}  // namespace command

using Command =
    std::variant<command::Status, command::Positions, command::Orders, command::Accounts, command::ProbeHistory,
                 command::OrderHistory, command::Lookup, command::LocateDestinations, command::LocateList,
                 command::LocateRequest, command::LocateAccept, command::LocateDecline>;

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

}  // namespace orvane::cli
