#include "entry/entry.hpp"

#include <fmt/format.h>

#include <exception>

#include "agent/agent_client.hpp"
#include "agent/agent_server.hpp"
#include "commands/command_spec.hpp"
#include "connectors/connectors.hpp"
#include "views/connect_lines.hpp"

namespace orvane::cli {

Backends real_backends() {
  return {
      [](const std::optional<std::string>& path) { return load_config(path); },
      [](const Config& config) { return connectors::connect(BrokerKind::Dxtrade, config); },
      [](const Config& config) { return connectors::connect(BrokerKind::Ibkr, config); },
  };
}

int dispatch(const Cli& cli, BrokerConnection& connection, HandlerContext& ctx) {
  Invocation invocation{cli, ctx, &connection};
  return cli.spec->run(cli.command, invocation);
}

int run(const Cli& cli, const Backends& backends, HandlerContext& ctx) {
  Output& output = ctx.output;
  const CommandSpec& spec = *cli.spec;
  if (spec.mistake) {
    if (auto mistake = spec.mistake(cli.command, ctx)) {
      output.err(*mistake);
      return 1;
    }
  }
  if (spec.runs == Runs::Locally || (spec.local_when && spec.local_when(cli.command))) {
    Invocation invocation{cli, ctx};
    return spec.run(cli.command, invocation);
  }
  auto config = backends.load_config(cli.config);
  if (!config) {
    output.err(fmt::format("Error loading config: {}\n", config.error().display()));
    return 1;
  }
  if (cli.broker) {
    auto kind = parse_broker_kind(*cli.broker);
    if (!kind) {
      output.err(fmt::format("Unknown broker type '{}' (expected: dxtrade, ibkr)\n", *cli.broker));
      return 1;
    }
    config->broker.broker_type = *kind;
  }
  const BrokerKind kind = config->broker.broker_type;
  if (spec.broker_mistake) {
    if (auto mistake = spec.broker_mistake(cli.command, kind)) {
      output.err(*mistake);
      return 1;
    }
  }
  ctx.allow_live = config->account.allow_live;

  // The agent of this configuration, when it is on, runs the command in its open session.
  if (spec.runs == Runs::AgentControl || spec.runs == Runs::Watch ||
      (spec.runs == Runs::InAgent && agent::wanted(cli, *config))) {
    auto path = cli.config ? Result<std::string>(*cli.config) : default_config_path();
    if (!path) {
      output.err(fmt::format("Error loading config: {}\n", path.error().display()));
      return 1;
    }
    if (spec.runs == Runs::AgentControl) {
      Invocation invocation{cli, ctx, nullptr, &*config, *path, kind};
      return spec.run(cli.command, invocation);
    }
    if (spec.runs == Runs::Watch) {
      Invocation invocation{cli,
                            ctx,
                            nullptr,
                            &*config,
                            *path,
                            kind,
                            kind == BrokerKind::Ibkr ? backends.connect_ibkr : backends.connect_dxtrade,
                            &dispatch};
      return spec.run(cli.command, invocation);
    }
    if (auto status = agent::run_in_agent(cli, *path, kind, ctx)) return *status;
  }

  output.err(connecting_line(*config));
  auto connection = kind == BrokerKind::Ibkr ? backends.connect_ibkr(*config) : backends.connect_dxtrade(*config);
  if (!connection) {
    output.err(connection_failed_lines(connection.error()));
    return 1;
  }

  // The handler releases its event stream (without joining the thread) when it returns;
  // then the snapshot, the broker handle and an unused starter go, in that order.
  const int status = dispatch(cli, *connection, ctx);
  { BrokerState released = std::move(connection->state); }
  connection->broker.reset();
  connection->start_events = EventStarter{};
  return status;
}

int main_with(const std::vector<std::string>& args, const Backends& backends, HandlerContext& ctx) {
  if (!args.empty() && args.front() == agent::kAgentProcessWord) {
    return agent::run_agent_process(std::vector<std::string>(args.begin() + 1, args.end()),
                                    {backends.connect_dxtrade, backends.connect_ibkr, &dispatch});
  }
  try {
    ParseOutcome parsed = parse_command_line(args);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
      if (!exit->out.empty()) ctx.output.out(exit->out);
      if (!exit->err.empty()) ctx.output.err(exit->err);
      return exit->status;
    }
    return run(std::get<Cli>(parsed), backends, ctx);
  } catch (const std::exception& e) {
    ctx.output.err(fmt::format("internal error: {}\n", e.what()));
  } catch (...) {
    ctx.output.err("internal error: unknown failure\n");
  }
  return 1;
}

}  // namespace orvane::cli
