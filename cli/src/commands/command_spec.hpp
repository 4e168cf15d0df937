#pragma once
// The table of commands: each command of orvane-cli is described once — its words, its
// options and the values they take, its help, where it runs and its handler — and the parser
// with its usage errors and suggestions, the agent's routing, the dispatch, the completion
// scripts and the manual page are all made from it (the model is git's command table).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "broker.hpp"
#include "commands/command_grammar.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "config.hpp"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace orvane::cli {

// Where a command runs.
enum class Runs {
  Locally,       // reads no configuration to connect, and connects to nothing
  InAgent,       // talks to the broker: in the agent of its configuration when that is on
  Cold,          // talks to the broker, always on a connection of its own
  AgentControl,  // the agent of its configuration: status, start, stop
  // The live view: on the agent's session (through its stream) when the agent is on, else on a
  // session of its own, which it opens with `connect`.
  Watch,
};

// What a handler is given. `connection` is set for the commands that talk to the broker; the
// configuration, its path and the broker kind for the agent's commands and the live view; the
// connector and the dispatch of a parsed command for the live view.
struct Invocation {
  const Cli& cli;
  HandlerContext& ctx;
  BrokerConnection* connection = nullptr;
  const Config* config = nullptr;
  std::string config_path;
  BrokerKind kind = BrokerKind::Dxtrade;
  std::function<Result<BrokerConnection>(const Config&)> connect;
  std::function<int(const Cli&, BrokerConnection&, HandlerContext&)> dispatch;
};

// Declares one command's options and arguments on the parser, bound into the command's value,
// and records each in the command's shape for the completions and the manual page.
class Declare {
 public:
  Declare(CLI::App& app, CommandShape& shape) : app_(app), shape_(shape) {}

  // An option that takes a value. `values`: the values it takes, offered by the completions and
  // (with `checked`) the only ones the parser accepts.
  CLI::Option* option(const std::string& names, std::string& into, const std::string& value_name,
                      const std::string& help, std::vector<std::string> values = {}, bool checked = true);
  CLI::Option* option(const std::string& names, std::optional<std::string>& into, const std::string& value_name,
                      const std::string& help, std::vector<std::string> values = {}, bool checked = true);
  CLI::Option* flag(const std::string& names, bool& into, const std::string& help);
  // A positional argument, required.
  CLI::Option* argument(const std::string& name, std::string& into, const std::string& help,
                        std::vector<std::string> values = {});
  // An optional positional argument.
  CLI::Option* argument(const std::string& name, std::optional<std::string>& into, const std::string& help);
  // One or more positional arguments.
  CLI::Option* arguments(const std::string& name, std::vector<std::string>& into, const std::string& help);
  // -o/--output of a view: `formats`, the first the default.
  CLI::Option* output(std::string& into, std::vector<std::string> formats = {"table", "json", "csv"});

 private:
  CLI::Option* record(CLI::Option* option, bool takes_value, std::vector<std::string> values,
                      const std::string& value_name);

  CLI::App& app_;
  CommandShape& shape_;
};

struct CommandSpec {
  std::vector<std::string> words;  // {"order", "buy"}
  std::string help;
  Runs runs = Runs::InAgent;
  // When it holds for the parsed command, the command runs locally whatever `runs` says
  // (`agent stop --all` needs no configuration).
  std::function<bool(const Command&)> local_when;
  bool trade = false;  // an order, a cancel or a close: sent once, its outcome awaited whatever happens
  // It runs until its caller stops it (events, watch): in the agent beside the other commands,
  // on the agent's one session.
  bool stream = false;
  // Declares the command's options on the parser; returns what makes the parsed command of them.
  std::function<std::function<Command()>(Declare&)> declare;
  // A usage error in the parsed command (status 2), e.g. `order cancel` with neither id nor --all.
  std::function<std::optional<std::string>(const Command&)> usage_mistake;
  // A mistake found before the configuration is read (status 1): the message line.
  std::function<std::optional<std::string>(const Command&, HandlerContext&)> mistake;
  // A mistake once the broker kind is known (status 1): the message line.
  std::function<std::optional<std::string>(const Command&, BrokerKind)> broker_mistake;
  // Why the agent whose session is on `account` does not run the command (it runs cold).
  std::function<std::optional<std::string>(const Command&, const std::optional<std::string>& account)> agent_refusal;
  std::function<int(const Command&, Invocation&)> run;

  // The words as typed: "order buy".
  std::string name() const;
};

// A word that only leads to commands ("locate", "order"), with its help.
struct CommandGroup {
  std::vector<std::string> words;
  std::string help;
  bool help_command = false;  // its help lists a `help` command of its own
};

// The commands, in the order the help lists them.
const std::vector<CommandSpec>& command_table();
// The groups, each before the commands below it.
const std::vector<CommandGroup>& command_groups();

}  // namespace orvane::cli
