#include "entry.hpp"

#include <fmt/format.h>

#include <exception>
#include <type_traits>

#include "account_views.hpp"
#include "agent_client.hpp"
#include "agent_server.hpp"
#include "completions.hpp"
#include "config_check.hpp"
#include "connect_lines.hpp"
#include "dxtrade/dxtrade.hpp"
#include "et_dates.hpp"
#include "formats.hpp"
#include "ibkr/ibkr.hpp"
#include "journal.hpp"
#include "locate.hpp"
#include "lookup.hpp"
#include "order_history.hpp"
#include "quote.hpp"
#include "setup.hpp"
#include "trading.hpp"

namespace orvane::cli {

Backends real_backends() {
  return {
      [](const std::optional<std::string>& path) { return load_config(path); },
      [](const Config& config) { return dxtrade::connect(config); },
      [](const Config& config) { return ibkr::connect(config); },
  };
}

namespace {

// The parser accepts only the format names; the table is the default.
OutputFormat view_format(const std::string& name) { return parse_output_format(name).value_or(OutputFormat::Table); }

// Mistakes in the arguments that need no connection to find, reported before the run
// loads its configuration or connects: the texts the handlers would write later.
std::optional<std::string> argument_mistake(const Command& command, HandlerContext& ctx) {
  if (const auto* history = std::get_if<command::OrderHistory>(&command)) {
    auto range = order_history_range(history->from, history->to, ctx.now());
    if (!range) return range.error().message() + "\n";
  }
  if (const auto* request = std::get_if<command::LocateRequest>(&command)) {
    if (request->quantity <= 0) return "Quantity must be a positive number.\n";
  }
  return trading_argument_mistake(command);
}

// The commands that neither load the configuration nor connect.
int run_local(const Cli& cli, HandlerContext& ctx) {
  return std::visit(
      [&](const auto& c) -> int {
        using C = std::decay_t<decltype(c)>;
        // The agents logged in with the credentials these commands replace.
        if constexpr (std::is_same_v<C, command::Login>) {
          const int status = run_login(c, ctx);
          if (status == 0) agent::stop_all_agents(ctx.output);
          return status;
        } else if constexpr (std::is_same_v<C, command::Logout>) {
          const int status = run_logout(ctx);
          if (status == 0) agent::stop_all_agents(ctx.output);
          return status;
        } else if constexpr (std::is_same_v<C, command::ConfigInit>) {
          return run_config_init(c, cli.config, ctx);
        } else if constexpr (std::is_same_v<C, command::ConfigCheck>) {
          return run_config_check(cli.config, cli.broker, ctx);
        } else if constexpr (std::is_same_v<C, command::ConfigPath>) {
          return run_config_path(cli.config, ctx);
        } else if constexpr (std::is_same_v<C, command::Completions>) {
          ctx.output.out(completion_script(c.shell));
          return 0;
        } else if constexpr (std::is_same_v<C, command::Journal>) {
          return run_journal(c, ctx);
        } else {
          return 1;  // not a local command; run() never sends one here
        }
      },
      cli.command);
}

}  // namespace

int dispatch(const Command& command, BrokerConnection& connection, HandlerContext& ctx) {
  const BrokerState& state = connection.state;
  Output& output = ctx.output;
  return std::visit(
      [&](const auto& c) -> int {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Status>) {
          const OutputFormat format = view_format(c.output);
          output.out(format == OutputFormat::Table ? render_status(state) : format_status(state, format));
        } else if constexpr (std::is_same_v<C, command::Positions>) {
          const OutputFormat format = view_format(c.output);
          output.out(format == OutputFormat::Table ? render_positions(state.positions)
                                                   : format_positions(state.positions, format));
        } else if constexpr (std::is_same_v<C, command::Orders>) {
          const OutputFormat format = view_format(c.output);
          output.out(format == OutputFormat::Table ? render_orders(state.orders) : format_orders(state.orders, format));
        } else if constexpr (std::is_same_v<C, command::Accounts>) {
          const OutputFormat format = view_format(c.output);
          output.out(format == OutputFormat::Table
                         ? render_accounts(state.accounts, state.current_account_id())
                         : format_accounts(state.accounts, state.current_account_id(), format));
        } else if constexpr (std::is_same_v<C, command::ProbeHistory>) {
          return run_probe_history(connection, ctx);
        } else if constexpr (std::is_same_v<C, command::OrderHistory>) {
          return run_order_history(c, connection, ctx);
        } else if constexpr (std::is_same_v<C, command::Lookup>) {
          return run_lookup(c, *connection.broker, ctx);
        } else if constexpr (std::is_same_v<C, command::LocateDestinations>) {
          const OutputFormat format = view_format(c.output);
          output.out(format == OutputFormat::Table
                         ? render_locate_destinations(state.short_locate_destinations)
                         : format_locate_destinations(state.short_locate_destinations, format));
        } else if constexpr (std::is_same_v<C, command::LocateList>) {
          const OutputFormat format = view_format(c.output);
          output.out(format == OutputFormat::Table ? render_locate_list(state.short_locates)
                                                   : format_locate_list(state.short_locates, format));
        } else if constexpr (std::is_same_v<C, command::LocateRequest>) {
          return run_locate_request(c, connection, ctx);
        } else if constexpr (std::is_same_v<C, command::LocateAccept>) {
          return run_locate_accept(c, *connection.broker, state, ctx);
        } else if constexpr (std::is_same_v<C, command::LocateDecline>) {
          return run_locate_decline(c, *connection.broker, state, ctx);
        } else if constexpr (std::is_same_v<C, command::Quote>) {
          return run_quote(c, connection, ctx);
        } else if constexpr (std::is_same_v<C, command::OrderPlace>) {
          return run_order(c, connection, ctx);
        } else if constexpr (std::is_same_v<C, command::OrderCancel>) {
          return run_cancel(c, connection, ctx);
        } else if constexpr (std::is_same_v<C, command::PositionClose>) {
          return run_close(c, connection, ctx);
        } else {
          // The commands that never connect are run before any connection is made.
          ctx.output.err("internal error: this command does not connect\n");
          return 1;
        }
        return 0;
      },
      command);
}

int run(const Cli& cli, const Backends& backends, HandlerContext& ctx) {
  Output& output = ctx.output;
  if (auto mistake = argument_mistake(cli.command, ctx)) {
    output.err(*mistake);
    return 1;
  }
  if (is_local_command(cli.command)) return run_local(cli, ctx);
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
  if (auto mistake = trading_broker_mistake(cli.command, kind)) {
    output.err(*mistake);
    return 1;
  }
  ctx.allow_live = config->account.allow_live;

  // The agent of this configuration, when it is on, runs the command in its open session.
  if (is_agent_command(cli.command) || (runs_in_agent(cli.command) && agent::wanted(cli, *config))) {
    auto path = cli.config ? Result<std::string>(*cli.config) : default_config_path();
    if (!path) {
      output.err(fmt::format("Error loading config: {}\n", path.error().display()));
      return 1;
    }
    if (is_agent_command(cli.command)) return agent::run_agent_command(cli, *config, *path, kind, ctx);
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
  const int status = dispatch(cli.command, *connection, ctx);
  { BrokerState released = std::move(connection->state); }
  connection->broker.reset();
  connection->start_events = EventStarter{};
  return status;
}

int main_with(const std::vector<std::string>& args, const Backends& backends, HandlerContext& ctx) {
  if (!args.empty() && args.front() == agent::kAgentProcessWord) {
    return agent::run_agent_process(std::vector<std::string>(args.begin() + 1, args.end()), backends);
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
