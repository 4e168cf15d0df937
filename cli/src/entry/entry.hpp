#pragma once
// One run: load the configuration, apply --broker, connect, dispatch to the command's
// handler, release the connection. Returns the process exit status.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "broker.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "config.hpp"

namespace orvane::cli {

// The steps a run takes from outside the front end; the program uses the real loader and
// connectors, tests substitute their own.
struct Backends {
  std::function<Result<Config>(const std::optional<std::string>&)> load_config;
  std::function<Result<BrokerConnection>(const Config&)> connect_dxtrade;
  std::function<Result<BrokerConnection>(const Config&)> connect_ibkr;
};

Backends real_backends();

int run(const Cli& cli, const Backends& backends, HandlerContext& ctx);

// Runs the handler of the command of `cli` against an established connection.
int dispatch(const Cli& cli, BrokerConnection& connection, HandlerContext& ctx);

// The whole program after argument splitting: parse, run, and report anything unexpected
// as "internal error: ..." with status 1. `args` exclude the program path.
int main_with(const std::vector<std::string>& args, const Backends& backends, HandlerContext& ctx);

}  // namespace orvane::cli
