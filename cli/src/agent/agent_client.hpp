#pragma once
// A command's side of the agent: sending a broker command to the agent of its configuration
// (starting the agent when none runs), `agent status|stop|start`, and stopping the agents when
// the stored credentials change.

#include <optional>
#include <string>
#include <vector>

#include "agent_channel/agent_identity.hpp"
#include "agent_channel/agent_wire.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "config.hpp"

namespace orvane::cli::agent {

// The identity of the agent of `kind` for the configuration at `config_path`, for this version
// of the program.
Result<Identity> identify(const std::string& config_path, BrokerKind kind);

// Whether `cli` goes to the agent: [agent] enabled, neither --no-agent nor ORVANE_NO_AGENT
// (set, not empty and not "0"), no debug lines asked for (ORVANE_DEBUG: a cold run writes them
// all, from the login on), no credentials in the environment (an agent would have to hold them
// in its own) or in the configuration file (a cold run moves them into the credential store),
// and arguments and TZ that are UTF-8 text.
bool wanted(const Cli& cli, const Config& config);

// Runs the broker command `cli` in the agent of the configuration at `config_path` for the
// broker kind `kind`, starting the agent when none runs; the agent's answer is written to
// ctx.output as it comes. Returns the command's exit status, or nothing when the command is to
// run cold instead: the agent could not be reached (said on standard error) or does not run
// this command. Once the agent has taken the command it is never run again, whatever happens.
std::optional<int> run_in_agent(const Cli& cli, const std::string& config_path, BrokerKind kind, HandlerContext& ctx);

// agent status, agent stop, agent start: the exit status.
int run_agent_command(const Cli& cli, const Config& config, const std::string& config_path, BrokerKind kind,
                      HandlerContext& ctx);

// agent list: every agent of this user that answers (configuration, broker, account, pid,
// since, idle), as a table or (json) an array of the records of `agent status -o json`.
int run_agent_list(bool json, HandlerContext& ctx);
// agent stop --all: stops every agent of this user, one line each on standard output.
int run_agent_stop_all(HandlerContext& ctx);
// The table of `agent list`; "No agent runs." when there is none.
std::string render_agent_list(const std::vector<AgentStatus>& agents);

// Stops every agent of this user, after `login` or `logout` changed the credentials they
// logged in with; says so on standard error for each.
void stop_all_agents(Output& output);

}  // namespace orvane::cli::agent
