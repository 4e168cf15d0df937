#pragma once
// The agent process: `orvane-cli --agent-process CONFIG BROKER`, started detached by the first
// command of a configuration whose [agent] is enabled. It listens on the configuration's
// private endpoint (agent_socket.hpp), keeps one broker session (agent_session.hpp) and runs
// the commands sent to it one at a time, each with its output going back to the command that
// sent it: the progress lines of the connect too, which go to the command that needs it.
//
// It ends when it has served no command for the configured idle time, when `agent stop` asks,
// when the configuration file changes (a command with another key, or its own periodic look),
// when its session cannot be kept (agent_session.hpp), and when the credentials change
// (`login` and `logout` stop every agent of the user). Its log (beside the endpoint, the
// user's alone) holds its own lines and the connector's lines written while no command runs;
// no credential, cookie or token is ever written there.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_session.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"

namespace orvane::cli::agent {

// The first argument that makes this program the agent. It is no command of the grammar, so
// no command line of a user means it.
inline constexpr std::string_view kAgentProcessWord = "--agent-process";

// What the agent is given by the program: the connect of each broker, and what runs a parsed
// command against a connection (the program's dispatch).
struct AgentParts {
  Connector connect_dxtrade;
  Connector connect_ibkr;
  std::function<int(const Cli&, BrokerConnection&, HandlerContext&)> dispatch;
};

// Runs the agent for the arguments after the word: the configuration file's absolute path and
// the broker kind ("dxtrade" or "ibkr"). Never returns when it has started: it ends the process.
// Returns 1 when it cannot start (the arguments, the configuration or the endpoint).
int run_agent_process(const std::vector<std::string>& args, const AgentParts& parts);

}  // namespace orvane::cli::agent
