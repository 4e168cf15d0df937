#include "entry.hpp"

#include <fmt/format.h>

#include <exception>
#include <type_traits>

#include "account_views.hpp"
#include "dxtrade/dxtrade.hpp"
#include "ibkr/ibkr.hpp"
#include "locate.hpp"
#include "lookup.hpp"
#include "order_history.hpp"

namespace orvane::cli {

Backends real_backends() {
  return {
      [](const std::optional<std::string>& path) { return load_config(path); },
      [](const Config& config) { return dxtrade::connect(config); },
      [](const Config& config) { return ibkr::connect(config); },
  };
}

int dispatch(const Command& command, BrokerConnection& connection, HandlerContext& ctx) {
  const BrokerState& state = connection.state;
  Output& output = ctx.output;
  return std::visit(
      [&](const auto& c) -> int {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Status>) {
          output.out(render_status(state));
        } else if constexpr (std::is_same_v<C, command::Positions>) {
          output.out(render_positions(state.positions));
        } else if constexpr (std::is_same_v<C, command::Orders>) {
          output.out(render_orders(state.orders));
        } else if constexpr (std::is_same_v<C, command::Accounts>) {
          output.out(render_accounts(state.accounts, state.current_account_id()));
        } else if constexpr (std::is_same_v<C, command::ProbeHistory>) {
          return run_probe_history(connection, ctx);
        } else if constexpr (std::is_same_v<C, command::OrderHistory>) {
          return run_order_history(c, connection, ctx);
        } else if constexpr (std::is_same_v<C, command::Lookup>) {
          return run_lookup(c, *connection.broker, ctx);
        } else if constexpr (std::is_same_v<C, command::LocateDestinations>) {
          output.out(render_locate_destinations(state.short_locate_destinations));
        } else if constexpr (std::is_same_v<C, command::LocateList>) {
          output.out(render_locate_list(state.short_locates));
        } else if constexpr (std::is_same_v<C, command::LocateRequest>) {
          return run_locate_request(c, connection, ctx);
        } else if constexpr (std::is_same_v<C, command::LocateAccept>) {
          return run_locate_accept(c, *connection.broker, ctx);
        } else {
          static_assert(std::is_same_v<C, command::LocateDecline>);
          return run_locate_decline(c, *connection.broker, ctx);
        }
        return 0;
      },
      command);
}

int run(const Cli& cli, const Backends& backends, HandlerContext& ctx) {
  Output& output = ctx.output;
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
  ctx.allow_live = config->account.allow_live;
  output.err(fmt::format("Connecting to {} ({})...\n", config->broker.base_url, broker_kind_debug(kind)));

  auto connection = kind == BrokerKind::Ibkr ? backends.connect_ibkr(*config) : backends.connect_dxtrade(*config);
  if (!connection) {
    output.err(fmt::format("Connection failed: {}\n", connection.error().display()));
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
