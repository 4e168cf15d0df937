// The command table of orvane-cli: every command, its options, where it runs and its handler.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <type_traits>
#include <utility>

#include "agent/agent_client.hpp"
#include "commands/command_spec.hpp"
#include "commands/completions.hpp"
#include "entry/config_check.hpp"
#include "entry/setup.hpp"
#include "numbers.hpp"
#include "trading/journal.hpp"
#include "trading/locate.hpp"
#include "trading/order_preview.hpp"
#include "trading/quote.hpp"
#include "trading/trading.hpp"
#include "views/account_views.hpp"
#include "views/et_dates.hpp"
#include "views/event_stream.hpp"
#include "views/formats.hpp"
#include "views/lookup.hpp"
#include "views/order_history.hpp"
#include "watch/watch_run.hpp"

namespace orvane::cli {

namespace {

// --- The typed form of one command ---------------------------------------------------------------

// One command of type C: its description and its typed parts, made into a CommandSpec.
template <class C>
class Def {
 public:
  Def(std::vector<std::string> words, std::string help, Runs runs) {
    spec_.words = std::move(words);
    spec_.help = std::move(help);
    spec_.runs = runs;
  }

  // How the command's options bind into its value (which starts as `initial`). `declare` may
  // return what completes the value once it is parsed (a number read from its text).
  template <class F>
  Def& options(const F& declare, const C& initial = C{}) {
    spec_.declare = [declare, initial](Declare& d) -> std::function<Command()> {
      auto value = std::make_shared<C>(initial);
      if constexpr (std::is_void_v<std::invoke_result_t<F, Declare&, C&>>) {
        declare(d, *value);
        return [value] { return Command(*value); };
      } else {
        auto complete = declare(d, *value);
        return [value, complete] {
          C made = *value;
          complete(made);
          return Command(std::move(made));
        };
      }
    };
    return *this;
  }
  template <class F>
  Def& run(F handler) {
    spec_.run = [handler](const Command& c, Invocation& in) { return handler(std::get<C>(c), in); };
    return *this;
  }
  template <class F>
  Def& usage_mistake(F check) {
    spec_.usage_mistake = [check](const Command& c) { return check(std::get<C>(c)); };
    return *this;
  }
  template <class F>
  Def& mistake(F check) {
    spec_.mistake = [check](const Command& c, HandlerContext& ctx) { return check(std::get<C>(c), ctx); };
    return *this;
  }
  template <class F>
  Def& broker_mistake(F check) {
    spec_.broker_mistake = [check](const Command& c, BrokerKind kind) { return check(std::get<C>(c), kind); };
    return *this;
  }
  template <class F>
  Def& agent_refusal(F check) {
    spec_.agent_refusal = [check](const Command& c, const std::optional<std::string>& account) {
      return check(std::get<C>(c), account);
    };
    return *this;
  }
  Def& trade() {
    spec_.trade = true;
    return *this;
  }
  Def& stream() {
    spec_.stream = true;
    return *this;
  }
  template <class F>
  Def& local_when(F check) {
    spec_.local_when = [check](const Command& c) { return check(std::get<C>(c)); };
    return *this;
  }

  operator CommandSpec() const {  // NOLINT(google-explicit-constructor): the table lists Defs
    CommandSpec spec = spec_;
    if (!spec.declare) spec.declare = [](Declare&) -> std::function<Command()> { return [] { return Command(C{}); }; };
    return spec;
  }

 private:
  CommandSpec spec_;
};

// The parser accepts only the format names; the table is the default.
OutputFormat view_format(const std::string& name) { return parse_output_format(name).value_or(OutputFormat::Table); }

const BrokerState& state_of(const Invocation& in) { return in.connection->state; }

// A view of the session's state, in the format asked for.
template <class C, class Table, class Formatted>
Def<C> view(std::string word, std::string help, Table table, Formatted formatted) {
  return Def<C>({std::move(word)}, std::move(help), Runs::InAgent)
      .options([](Declare& d, C& c) { d.output(c.output); })
      .run([table, formatted](const C& c, Invocation& in) {
        const OutputFormat format = view_format(c.output);
        in.ctx.output.out(format == OutputFormat::Table ? table(state_of(in)) : formatted(state_of(in), format));
        return 0;
      });
}

std::optional<std::string> symbols_mistake(const std::vector<std::string>& symbols) {
  for (const std::string& symbol : symbols) {
    if (auto mistake = symbol_mistake(symbol)) return *mistake + "\n";
  }
  return std::nullopt;
}

std::optional<std::string> one_symbol_mistake(const std::string& symbol) {
  if (auto mistake = symbol_mistake(symbol)) return *mistake + "\n";
  return std::nullopt;
}

// order buy / order sell, which take the same arguments.
Def<command::OrderPlace> order_side(const std::string& word, const std::string& help, const std::string& side) {
  command::OrderPlace initial;
  initial.side = side;
  return Def<command::OrderPlace>({"order", word}, help, Runs::InAgent)
      .options(
          [](Declare& d, command::OrderPlace& c) {
            d.argument("SYMBOL", c.symbol, "Symbol to trade");
            d.argument("QUANTITY", c.quantity, "Number of shares");
            d.option("--limit", c.limit, "PRICE", "Limit price (a limit order; with --stop a stop-limit order)");
            d.option("--stop", c.stop, "PRICE", "Stop price (a stop order; with --limit a stop-limit order)");
            d.option("--tif", c.tif, "TIF", "Time in force: day (default), gtc, ioc, fok",
                     {"day", "gtc", "ioc", "fok"});
            d.flag("-y,--yes", c.yes, "Send without asking (needed when not at a terminal)");
            d.flag("--dry-run", c.dry_run, "Show the preview and send nothing");
            d.flag("--allow-far-price", c.allow_far_price, "With --yes: send an order despite its price warnings");
            d.output(c.output);
          },
          initial)
      .mistake([](const command::OrderPlace& c, HandlerContext&) { return order_argument_mistake(c); })
      .broker_mistake([](const command::OrderPlace& c, BrokerKind kind) { return order_broker_mistake(c, kind); })
      .run([](const command::OrderPlace& c, Invocation& in) { return run_order(c, *in.connection, in.ctx); })
      .trade();
}

// The agents logged in with the credentials login and logout replace.
int stopping_agents_after(int status, HandlerContext& ctx) {
  if (status == 0) agent::stop_all_agents(ctx.output);
  return status;
}

std::vector<CommandSpec> make_table() {
  using namespace command;
  const std::vector<std::string> agent_formats = {"table", "json"};
  return {
      view<Status>(
          "status", "Connect and show account status", [](const BrokerState& s) { return render_status(s); },
          [](const BrokerState& s, OutputFormat f) { return format_status(s, f); }),
      view<Positions>(
          "positions", "Connect and show open positions",
          [](const BrokerState& s) { return render_positions(s.positions); },
          [](const BrokerState& s, OutputFormat f) { return format_positions(s.positions, f); }),
      view<Orders>(
          "orders", "Connect and show pending orders", [](const BrokerState& s) { return render_orders(s.orders); },
          [](const BrokerState& s, OutputFormat f) { return format_orders(s.orders, f); }),
      view<Accounts>(
          "accounts", "Show accounts",
          [](const BrokerState& s) { return render_accounts(s.accounts, s.current_account_id()); },
          [](const BrokerState& s, OutputFormat f) { return format_accounts(s.accounts, s.current_account_id(), f); }),
      Def<ProbeHistory>({"probe-history"}, "Probe trade journal and trade history endpoints (dumps raw JSON)",
                        Runs::InAgent)
          .run([](const ProbeHistory&, Invocation& in) { return run_probe_history(*in.connection, in.ctx); }),
      Def<OrderHistory>({"order-history"}, "Dump order history for a date range", Runs::InAgent)
          .options([](Declare& d, OrderHistory& c) {
            d.option("-a,--account", c.account, "ACCOUNT", "Account ID (if omitted, uses the default from config)");
            d.option("-f,--from", c.from, "FROM", "Start date (YYYY-MM-DD). Defaults to today");
            d.option("-t,--to", c.to, "TO", "End date (YYYY-MM-DD). Defaults to today");
            // Any text: what it does not know prints the table, after a warning.
            d.option("-o,--output", c.output, "OUTPUT", "Output format: table (default), csv, json",
                     {"table", "csv", "json"}, false);
          })
          .mistake([](const OrderHistory& c, HandlerContext& ctx) -> std::optional<std::string> {
            auto range = order_history_range(c.from, c.to, ctx.now());
            if (!range) return range.error().message() + "\n";
            return std::nullopt;
          })
          .agent_refusal(
              [](const OrderHistory& c, const std::optional<std::string>& account) -> std::optional<std::string> {
                if (!c.account) return std::nullopt;
                if (!account) return "the agent's account is not known before it connects";
                if (*c.account != *account) return "it selects another account than the agent's";
                return std::nullopt;
              })
          .run([](const OrderHistory& c, Invocation& in) { return run_order_history(c, *in.connection, in.ctx); }),
      Def<Lookup>({"lookup"}, "Look up a symbol and show instrument info (including ETB/HTB borrow status)",
                  Runs::InAgent)
          .options([](Declare& d, Lookup& c) {
            d.arguments("SYMBOLS", c.symbols, "Symbol(s) to look up");
            d.output(c.output);
          })
          .run([](const Lookup& c, Invocation& in) { return run_lookup(c, *in.connection->broker, in.ctx); }),
      Def<LocateDestinations>({"locate", "destinations"}, "Show available short locate destinations", Runs::InAgent)
          .options([](Declare& d, LocateDestinations& c) { d.output(c.output); })
          .run([](const LocateDestinations& c, Invocation& in) {
            const auto& destinations = state_of(in).short_locate_destinations;
            const OutputFormat format = view_format(c.output);
            in.ctx.output.out(format == OutputFormat::Table ? render_locate_destinations(destinations)
                                                            : format_locate_destinations(destinations, format));
            return 0;
          }),
      Def<LocateList>({"locate", "list"}, "Show current short locate requests", Runs::InAgent)
          .options([](Declare& d, LocateList& c) { d.output(c.output); })
          .run([](const LocateList& c, Invocation& in) {
            const auto& locates = state_of(in).short_locates;
            const OutputFormat format = view_format(c.output);
            in.ctx.output.out(format == OutputFormat::Table ? render_locate_list(locates)
                                                            : format_locate_list(locates, format));
            return 0;
          }),
      Def<LocateRequest>({"locate", "request"}, "Request a short locate quote", Runs::InAgent)
          .options([](Declare& d, LocateRequest& c) {
            d.argument("SYMBOL", c.symbol, "Symbol to locate");
            auto quantity = std::make_shared<std::string>();
            d.argument("QUANTITY", *quantity, "Quantity of shares")
                ->check(CLI::Validator(
                    [](std::string& text) -> std::string {
                      if (parse_int64(text)) return {};
                      return fmt::format("'{}' is not a signed 64-bit integer", text);
                    },
                    "", "INT64"));
            d.option("-d,--destination", c.destination, "DESTINATION",
                     "Destination (use 'locate destinations' to see options). If omitted, uses first available");
            d.output(c.output);
            return [quantity](LocateRequest& made) { made.quantity = parse_int64(*quantity).value_or(0); };
          })
          .mistake([](const LocateRequest& c, HandlerContext&) -> std::optional<std::string> {
            if (c.quantity <= 0) return "Quantity must be a positive number.\n";
            return std::nullopt;
          })
          .run([](const LocateRequest& c, Invocation& in) { return run_locate_request(c, *in.connection, in.ctx); }),
      Def<LocateAccept>({"locate", "accept"}, "Accept a quoted short locate", Runs::InAgent)
          .options([](Declare& d, LocateAccept& c) {
            d.argument("LOCATE_ID", c.locate_id, "Locate request ID");
            d.output(c.output);
          })
          .run([](const LocateAccept& c, Invocation& in) {
            return run_locate_accept(c, *in.connection->broker, state_of(in), in.ctx);
          }),
      Def<LocateDecline>({"locate", "decline"}, "Decline a quoted short locate", Runs::InAgent)
          .options([](Declare& d, LocateDecline& c) {
            d.argument("LOCATE_ID", c.locate_id, "Locate request ID");
            d.output(c.output);
          })
          .run([](const LocateDecline& c, Invocation& in) {
            return run_locate_decline(c, *in.connection->broker, state_of(in), in.ctx);
          }),
      Def<Quote>({"quote"}, "Show bid, ask, last and sizes of symbols", Runs::InAgent)
          .options([](Declare& d, Quote& c) {
            d.arguments("SYMBOLS", c.symbols, "Symbol(s) to quote");
            d.output(c.output);
          })
          .mistake([](const Quote& c, HandlerContext&) { return symbols_mistake(c.symbols); })
          .run([](const Quote& c, Invocation& in) { return run_quote(c, *in.connection, in.ctx); }),
      Def<Watch>({"watch"}, "Watch the account live: positions, quotes and orders, with order hotkeys", Runs::Watch)
          .run([](const Watch&, Invocation& in) {
            return run_watch({in.cli, in.ctx, *in.config, in.config_path, in.kind, in.connect, in.dispatch});
          }),
      Def<Events>({"events"}, "Write the account's changes as JSON lines as they happen", Runs::InAgent)
          .options([](Declare& d, Events& c) {
            d.option("--types", c.types, "TYPES",
                     "The lines to write, comma-separated: account, positions, orders, fills, quotes, locates, "
                     "rejections, connection, heartbeat (default: all)");
            d.option("--quotes", c.quotes, "SYMBOLS", "Write the quotes of these symbols too, comma-separated");
            d.flag("--account-quotes", c.account_quotes,
                   "Write the quotes of the symbols of the positions and orders too");
            d.flag("--snapshot", c.snapshot, "First write the current state, a line a record, then snapshot_end");
            d.option("--count", c.count, "N", "End after N lines");
          })
          .usage_mistake([](const Events& c) { return events_usage_mistake(c); })
          .run([](const Events& c, Invocation& in) { return run_events(c, *in.connection, in.ctx); })
          .stream(),
      order_side("buy", "Buy shares", "BUY"),
      order_side("sell", "Sell shares", "SELL"),
      Def<OrderCancel>({"order", "cancel"}, "Cancel an order, or all open orders", Runs::InAgent)
          .options([](Declare& d, OrderCancel& c) {
            CLI::Option* id = d.argument("ORDER_ID", c.order_id, "Order chain id (the ID column of 'orders')");
            CLI::Option* all = d.flag("--all", c.all, "Cancel every open order of the account");
            CLI::Option* symbol =
                d.option("--symbol", c.symbol, "SYMBOL", "With --all: only the orders of this symbol");
            id->excludes(all);
            symbol->needs(all);
            d.flag("-y,--yes", c.yes, "Send without asking (needed when not at a terminal)");
            d.flag("--dry-run", c.dry_run, "Show the preview and send nothing");
            d.output(c.output);
          })
          .usage_mistake([](const OrderCancel& c) -> std::optional<std::string> {
            if (!c.order_id && !c.all) return "order cancel needs an ORDER_ID or --all";
            return std::nullopt;
          })
          .mistake([](const OrderCancel& c, HandlerContext&) -> std::optional<std::string> {
            return c.symbol ? one_symbol_mistake(*c.symbol) : std::nullopt;
          })
          .run([](const OrderCancel& c, Invocation& in) { return run_cancel(c, *in.connection, in.ctx); })
          .trade(),
      Def<PositionClose>({"position", "close"}, "Close a whole position, or every position", Runs::InAgent)
          .options([](Declare& d, PositionClose& c) {
            CLI::Option* symbol = d.argument("SYMBOL", c.symbol, "Symbol of the position");
            CLI::Option* all = d.flag("--all", c.all, "Close every position of the account");
            symbol->excludes(all);
            d.flag("-y,--yes", c.yes, "Send without asking (needed when not at a terminal)");
            d.flag("--dry-run", c.dry_run, "Show the preview and send nothing");
            d.output(c.output);
          })
          .usage_mistake([](const PositionClose& c) -> std::optional<std::string> {
            if (!c.symbol && !c.all) return "position close needs a SYMBOL or --all";
            return std::nullopt;
          })
          .mistake([](const PositionClose& c, HandlerContext&) -> std::optional<std::string> {
            return c.symbol ? one_symbol_mistake(*c.symbol) : std::nullopt;
          })
          .run([](const PositionClose& c, Invocation& in) { return run_close(c, *in.connection, in.ctx); })
          .trade(),
      Def<Journal>({"journal"}, "List the journal of trade requests and their outcomes", Runs::Locally)
          .options([](Declare& d, Journal& c) {
            d.option("-f,--from", c.from, "FROM", "Start date (YYYY-MM-DD, New York)");
            d.option("-t,--to", c.to, "TO", "End date (YYYY-MM-DD, New York)");
            d.output(c.output);
          })
          .run([](const Journal& c, Invocation& in) { return run_journal(c, in.ctx); }),
      Def<Login>({"login"}, "Store the broker user name and password in the credential store", Runs::Locally)
          .options([](Declare& d, Login& c) {
            d.option("-u,--username", c.username, "USERNAME", "User name (asked for when omitted)");
            d.flag("--password-stdin", c.password_stdin, "Read the password from standard input");
          })
          .run([](const Login& c, Invocation& in) { return stopping_agents_after(run_login(c, in.ctx), in.ctx); }),
      Def<Logout>({"logout"}, "Remove the stored user name and password", Runs::Locally)
          .run([](const Logout&, Invocation& in) { return stopping_agents_after(run_logout(in.ctx), in.ctx); }),
      Def<ConfigInit>({"config", "init"}, "Write a commented starting configuration file", Runs::Locally)
          .options([](Declare& d, ConfigInit& c) {
            d.option("-b,--broker", c.broker, "BROKER", "Broker type: dxtrade (default) or ibkr", {"dxtrade", "ibkr"});
            d.option("--base-url", c.base_url, "URL", "Platform address, e.g. https://trade.example.com");
          })
          .run([](const ConfigInit& c, Invocation& in) { return run_config_init(c, in.cli.config, in.ctx); }),
      Def<ConfigPath>({"config", "path"}, "Print the path of the configuration file", Runs::Locally)
          .run([](const ConfigPath&, Invocation& in) { return run_config_path(in.cli.config, in.ctx); }),
      Def<ConfigCheck>({"config", "check"},
                       "Show what a run would use, and what would make it fail, without connecting", Runs::Locally)
          .run([](const ConfigCheck&, Invocation& in) {
            return run_config_check(in.cli.config, in.cli.broker, in.ctx);
          }),
      Def<Completions>({"completions"}, "Print a shell completion script", Runs::Locally)
          .options([](Declare& d, Completions& c) {
            d.argument("SHELL", c.shell, "bash, zsh, fish or powershell", {"bash", "zsh", "fish", "powershell"});
          })
          .run([](const Completions& c, Invocation& in) {
            in.ctx.output.out(completion_script(c.shell));
            return 0;
          }),
      Def<AgentStatus>({"agent", "status"}, "Show whether an agent runs and what it holds", Runs::AgentControl)
          .options([agent_formats](Declare& d, AgentStatus& c) { d.output(c.output, agent_formats); })
          .run([](const AgentStatus&, Invocation& in) {
            return agent::run_agent_command(in.cli, *in.config, in.config_path, in.kind, in.ctx);
          }),
      Def<AgentStop>({"agent", "stop"}, "Stop the agent of this configuration", Runs::AgentControl)
          .options([](Declare& d, AgentStop& c) {
            d.flag("--all", c.all, "Stop every agent of this user, whatever their configuration");
          })
          .local_when([](const AgentStop& c) { return c.all; })
          .run([](const AgentStop& c, Invocation& in) {
            if (c.all) return agent::run_agent_stop_all(in.ctx);
            return agent::run_agent_command(in.cli, *in.config, in.config_path, in.kind, in.ctx);
          }),
      Def<AgentStart>({"agent", "start"}, "Start the agent and connect now", Runs::AgentControl)
          .run([](const AgentStart&, Invocation& in) {
            return agent::run_agent_command(in.cli, *in.config, in.config_path, in.kind, in.ctx);
          }),
      Def<AgentList>({"agent", "list"}, "Show every agent of this user: configuration, broker, account, pid",
                     Runs::Locally)
          .options([agent_formats](Declare& d, AgentList& c) { d.output(c.output, agent_formats); })
          .run([](const AgentList& c, Invocation& in) { return agent::run_agent_list(c.output == "json", in.ctx); }),
  };
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

const std::vector<CommandGroup>& command_groups() {
  static const std::vector<CommandGroup> groups = {
      {{"locate"}, "Short locate operations", true},
      {{"order"}, "Send or cancel orders (a preview is shown and confirmed first)"},
      {{"position"}, "Act on open positions"},
      {{"config"}, "Configuration file"},
      {{"agent"}, "The per-user agent that keeps the session between commands"},
  };
  return groups;
}

}  // namespace orvane::cli
