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
  std::string output = "table";
};
struct LocateAccept {
  std::string locate_id;
  std::string output = "table";
};
struct LocateDecline {
  std::string locate_id;
  std::string output = "table";
};
struct Quote {
  std::vector<std::string> symbols;  // at least one
  std::string output = "table";
};
// order buy / order sell. The numbers stay text until they are checked, before anything
// connects.
struct OrderPlace {
  std::string side;  // "BUY" or "SELL"
  std::string symbol;
  std::string quantity;
  std::optional<std::string> limit;
  std::optional<std::string> stop;
  std::string tif = "day";  // day, gtc, ioc or fok, checked by the parser
  bool yes = false;
  bool dry_run = false;
  bool allow_far_price = false;
  std::string output = "table";
};
// order cancel ORDER_ID, or order cancel --all [--symbol S]: exactly one of the two.
struct OrderCancel {
  std::optional<std::string> order_id;
  bool all = false;
  std::optional<std::string> symbol;
  bool yes = false;
  bool dry_run = false;
  std::string output = "table";
};
// position close SYMBOL, or position close --all: exactly one of the two.
struct PositionClose {
  std::optional<std::string> symbol;
  bool all = false;
  bool yes = false;
  bool dry_run = false;
  std::string output = "table";
};
// The commands that never connect.
struct Journal {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string output = "table";
};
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
struct ConfigCheck {};
struct Completions {
  std::string shell;  // "bash", "zsh", "fish" or "powershell", checked by the parser
};
// The agent of the configuration: they read the configuration but never connect themselves.
struct AgentStatus {
  std::string output = "table";  // "table" or "json", checked by the parser
};
struct AgentStop {
  bool all = false;  // every agent of the user, whatever their configuration
};
struct AgentStart {};
// events: the changes of the account as JSON lines, as they happen.
struct Events {
  std::string types;            // comma-separated categories to write (all when empty), checked by the parser
  std::string quotes;           // comma-separated symbols whose quotes to write
  bool account_quotes = false;  // the quotes of the symbols of the positions and orders too
  bool snapshot = false;
  std::optional<std::string> count;  // end after this many lines: a positive number, checked by the parser
};
// watch: the live view of the account.
struct Watch {};
struct AgentList {
  std::string output = "table";  // "table" or "json", checked by the parser
};
}  // namespace command

using Command =
    std::variant<command::Status, command::Positions, command::Orders, command::Accounts, command::ProbeHistory,
                 command::OrderHistory, command::Lookup, command::LocateDestinations, command::LocateList,
                 command::LocateRequest, command::LocateAccept, command::LocateDecline, command::Quote,
                 command::OrderPlace, command::OrderCancel, command::PositionClose, command::Journal, command::Login,
                 command::Logout, command::ConfigInit, command::ConfigPath, command::ConfigCheck, command::Completions,
                 command::AgentStatus, command::AgentStop, command::AgentStart, command::AgentList, command::Events,
                 command::Watch>;

struct CommandSpec;

struct Cli {
  std::optional<std::string> config;
  std::optional<std::string> broker;  // unchecked here; the entry point accepts "dxtrade" or "ibkr"
  bool no_agent = false;              // --no-agent: run the command cold, without the agent
  Command command;
  const CommandSpec* spec = nullptr;  // the command's entry in the command table
  std::vector<std::string> args;      // the arguments as given, which the agent parses again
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
