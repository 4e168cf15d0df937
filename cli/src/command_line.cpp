#include "command_line.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <sstream>

#include "command_grammar.hpp"
#include "formats.hpp"
#include "numbers.hpp"
#include "revision.hpp"
#include "spelling.hpp"

namespace orvane::cli {

namespace {

constexpr const char* kHelpCommandText = "Print this message or the help of the given subcommand(s)";
constexpr const char* kRunWithHelp = "Run with --help for more information.\n";

// Where the parser keeps the values while CLI11 fills them in.
struct Values {
  std::string config;
  std::string broker;
  std::string account;
  std::string from;
  std::string to;
  std::string output = "table";       // order-history's, unchecked
  std::string view_output = "table";  // the other views', one of kOutputFormatNames
  std::vector<std::string> symbols;
  std::string symbol;
  std::string quantity;
  std::string destination;
  std::string locate_id;
  std::vector<std::string> help_names;
  std::vector<std::string> locate_help_names;
  std::string username;
  bool password_stdin = false;
  std::string init_broker;
  std::string base_url;
  std::string shell;
  bool no_agent = false;
  std::string agent_output = "table";
  // Trading.
  std::string limit;
  std::string stop;
  std::string tif = "day";
  bool yes = false;
  bool dry_run = false;
  bool allow_far_price = false;
  std::string order_id;
  bool all = false;
  std::string cancel_symbol;
};

// The commands a run can select, one for each leaf of the grammar.
enum class Word {
  Status,
  Positions,
  Orders,
  Accounts,
  ProbeHistory,
  OrderHistory,
  Lookup,
  LocateDestinations,
  LocateList,
  LocateRequest,
  LocateAccept,
  LocateDecline,
  Quote,
  OrderBuy,
  OrderSell,
  OrderCancel,
  PositionClose,
  Journal,
  Login,
  Logout,
  ConfigInit,
  ConfigPath,
  ConfigCheck,
  Completions,
  AgentStatus,
  AgentStop,
  AgentStart,
};

struct Grammar {
  CLI::App app{"Sablewick Trader CLI", "orvane-cli"};
  Values v;
  CLI::Option* config = nullptr;
  CLI::Option* broker = nullptr;
  CLI::App* status = nullptr;
  CLI::App* positions = nullptr;
  CLI::App* orders = nullptr;
  CLI::App* accounts = nullptr;
  CLI::App* probe_history = nullptr;
  CLI::App* order_history = nullptr;
  CLI::Option* account = nullptr;
  CLI::Option* from = nullptr;
  CLI::Option* to = nullptr;
  CLI::App* lookup = nullptr;
  CLI::App* locate = nullptr;
  CLI::App* destinations = nullptr;
  CLI::App* list = nullptr;
  CLI::App* request = nullptr;
  CLI::Option* destination = nullptr;
  CLI::App* accept = nullptr;
  CLI::App* decline = nullptr;
  CLI::App* help = nullptr;
  CLI::App* locate_help = nullptr;
  CLI::App* login = nullptr;
  CLI::Option* username = nullptr;
  CLI::App* logout = nullptr;
  CLI::App* config_command = nullptr;
  CLI::App* config_init = nullptr;
  CLI::Option* init_broker = nullptr;
  CLI::Option* base_url = nullptr;
  CLI::App* config_path = nullptr;
  CLI::App* completions = nullptr;
  CLI::App* agent = nullptr;
  CLI::App* quote = nullptr;
  CLI::App* order = nullptr;
  CLI::App* buy = nullptr;
  CLI::App* sell = nullptr;
  CLI::Option* buy_limit = nullptr;
  CLI::Option* buy_stop = nullptr;
  CLI::Option* sell_limit = nullptr;
  CLI::Option* sell_stop = nullptr;
  CLI::App* cancel = nullptr;
  CLI::Option* cancel_id = nullptr;
  CLI::Option* cancel_symbol = nullptr;
  CLI::App* position = nullptr;
  CLI::App* close = nullptr;
  CLI::App* journal = nullptr;
  CLI::Option* journal_from = nullptr;
  CLI::Option* journal_to = nullptr;
  // Every command that runs, with its word; the parser enters at most one of them.
  std::vector<std::pair<const CLI::App*, Word>> leaves;

  CLI::App* leaf(CLI::App* parent, Word word, std::string name, std::string description) {
    CLI::App* command = parent->add_subcommand(std::move(name), std::move(description));
    leaves.emplace_back(command, word);
    return command;
  }

  // -o/--output of a view; one value shared by all, since only one command runs.
  void add_view_output(CLI::App* view) {
    view->add_option("-o,--output", v.view_output, "Output format: table (default), json, csv")
        ->type_name("OUTPUT")
        ->check(CLI::IsMember(std::vector<std::string>(std::begin(kOutputFormatNames), std::end(kOutputFormatNames))));
  }

  // The confirmation switches of every command that sends a trade request.
  void add_confirmation(CLI::App* command) {
    command->add_flag("-y,--yes", v.yes, "Send without asking (needed when not at a terminal)");
    command->add_flag("--dry-run", v.dry_run, "Show the preview and send nothing");
  }

  // order buy / order sell, which take the same arguments.
  CLI::App* add_order_side(Word word, const std::string& name, const std::string& description, CLI::Option*& limit,
                           CLI::Option*& stop) {
    CLI::App* side = leaf(order, word, name, description);
    side->add_option("SYMBOL", v.symbol, "Symbol to trade")->required()->type_name("");
    side->add_option("QUANTITY", v.quantity, "Number of shares")->required()->type_name("");
    limit = side->add_option("--limit", v.limit, "Limit price (a limit order; with --stop a stop-limit order)")
                ->type_name("PRICE");
    stop = side->add_option("--stop", v.stop, "Stop price (a stop order; with --limit a stop-limit order)")
               ->type_name("PRICE");
    side->add_option("--tif", v.tif, "Time in force: day (default), gtc, ioc, fok")
        ->type_name("TIF")
        ->check(CLI::IsMember({"day", "gtc", "ioc", "fok"}));
    add_confirmation(side);
    side->add_flag("--allow-far-price", v.allow_far_price, "With --yes: send an order despite its price warnings");
    add_view_output(side);
    return side;
  }

  Grammar() {
    app.set_version_flag("-V,--version", version_line(), "Print version");
    config = app.add_option("-c,--config", v.config, "Path to config file")->type_name("CONFIG");
    broker = app.add_option("-b,--broker", v.broker, "Override broker type (dxtrade or ibkr)")->type_name("BROKER");
    app.add_flag("--no-agent", v.no_agent, "Run the command without the agent: log in afresh for this run only");
    app.require_subcommand(1);

    status = leaf(&app, Word::Status, "status", "Connect and show account status");
    add_view_output(status);
    positions = leaf(&app, Word::Positions, "positions", "Connect and show open positions");
    add_view_output(positions);
    orders = leaf(&app, Word::Orders, "orders", "Connect and show pending orders");
    add_view_output(orders);
    accounts = leaf(&app, Word::Accounts, "accounts", "Show accounts");
    add_view_output(accounts);
    probe_history = leaf(&app, Word::ProbeHistory, "probe-history",
                         "Probe trade journal and trade history endpoints (dumps raw JSON)");

    order_history = leaf(&app, Word::OrderHistory, "order-history", "Dump order history for a date range");
    account =
        order_history->add_option("-a,--account", v.account, "Account ID (if omitted, uses the default from config)")
            ->type_name("ACCOUNT");
    from =
        order_history->add_option("-f,--from", v.from, "Start date (YYYY-MM-DD). Defaults to today")->type_name("FROM");
    to = order_history->add_option("-t,--to", v.to, "End date (YYYY-MM-DD). Defaults to today")->type_name("TO");
    order_history->add_option("-o,--output", v.output, "Output format: table (default), csv, json")
        ->type_name("OUTPUT");

    lookup = leaf(&app, Word::Lookup, "lookup",
                  "Look up a symbol and show instrument info (including ETB/HTB borrow status)");
    lookup->add_option("SYMBOLS", v.symbols, "Symbol(s) to look up")->required()->expected(1, -1)->type_name("");
    add_view_output(lookup);

    locate = app.add_subcommand("locate", "Short locate operations");
    locate->require_subcommand(1);
    destinations = leaf(locate, Word::LocateDestinations, "destinations", "Show available short locate destinations");
    add_view_output(destinations);
    list = leaf(locate, Word::LocateList, "list", "Show current short locate requests");
    add_view_output(list);
    request = leaf(locate, Word::LocateRequest, "request", "Request a short locate quote");
    request->add_option("SYMBOL", v.symbol, "Symbol to locate")->required()->type_name("");
    request->add_option("QUANTITY", v.quantity, "Quantity of shares")
        ->required()
        ->type_name("")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              if (parse_int64(text)) return {};
              return fmt::format("'{}' is not a signed 64-bit integer", text);
            },
            "", "INT64"));
    destination = request
                      ->add_option("-d,--destination", v.destination,
                                   "Destination (use 'locate destinations' to see options). If omitted, uses first "
                                   "available")
                      ->type_name("DESTINATION");
    add_view_output(request);
    accept = leaf(locate, Word::LocateAccept, "accept", "Accept a quoted short locate");
    accept->add_option("LOCATE_ID", v.locate_id, "Locate request ID")->required()->type_name("");
    add_view_output(accept);
    decline = leaf(locate, Word::LocateDecline, "decline", "Decline a quoted short locate");
    decline->add_option("LOCATE_ID", v.locate_id, "Locate request ID")->required()->type_name("");
    add_view_output(decline);
    locate_help = locate->add_subcommand("help", kHelpCommandText);
    locate_help->add_option("SUBCOMMAND", v.locate_help_names, "Subcommand to show the help of")
        ->expected(0, -1)
        ->type_name("");

    quote = leaf(&app, Word::Quote, "quote", "Show bid, ask, last and sizes of symbols");
    quote->add_option("SYMBOLS", v.symbols, "Symbol(s) to quote")->required()->expected(1, -1)->type_name("");
    add_view_output(quote);

    order = app.add_subcommand("order", "Send or cancel orders (a preview is shown and confirmed first)");
    order->require_subcommand(1);
    buy = add_order_side(Word::OrderBuy, "buy", "Buy shares", buy_limit, buy_stop);
    sell = add_order_side(Word::OrderSell, "sell", "Sell shares", sell_limit, sell_stop);
    cancel = leaf(order, Word::OrderCancel, "cancel", "Cancel an order, or all open orders");
    cancel_id = cancel->add_option("ORDER_ID", v.order_id, "Order chain id (the ID column of 'orders')")->type_name("");
    CLI::Option* all = cancel->add_flag("--all", v.all, "Cancel every open order of the account");
    cancel_symbol = cancel->add_option("--symbol", v.cancel_symbol, "With --all: only the orders of this symbol")
                        ->type_name("SYMBOL");
    cancel_id->excludes(all);
    cancel_symbol->needs(all);
    add_confirmation(cancel);
    add_view_output(cancel);

    position = app.add_subcommand("position", "Act on open positions");
    position->require_subcommand(1);
    close = leaf(position, Word::PositionClose, "close", "Close a whole position");
    close->add_option("SYMBOL", v.symbol, "Symbol of the position")->required()->type_name("");
    add_confirmation(close);
    add_view_output(close);

    journal = leaf(&app, Word::Journal, "journal", "List the journal of trade requests and their outcomes");
    journal_from = journal->add_option("-f,--from", v.from, "Start date (YYYY-MM-DD, New York)")->type_name("FROM");
    journal_to = journal->add_option("-t,--to", v.to, "End date (YYYY-MM-DD, New York)")->type_name("TO");
    add_view_output(journal);

    login = leaf(&app, Word::Login, "login", "Store the broker user name and password in the credential store");
    username =
        login->add_option("-u,--username", v.username, "User name (asked for when omitted)")->type_name("USERNAME");
    login->add_flag("--password-stdin", v.password_stdin, "Read the password from standard input");
    logout = leaf(&app, Word::Logout, "logout", "Remove the stored user name and password");
    config_command = app.add_subcommand("config", "Configuration file");
    config_command->require_subcommand(1);
    config_init = leaf(config_command, Word::ConfigInit, "init", "Write a commented starting configuration file");
    init_broker = config_init->add_option("-b,--broker", v.init_broker, "Broker type: dxtrade (default) or ibkr")
                      ->type_name("BROKER")
                      ->check(CLI::IsMember({"dxtrade", "ibkr"}));
    base_url = config_init->add_option("--base-url", v.base_url, "Platform address, e.g. https://trade.example.com")
                   ->type_name("URL");
    config_path = leaf(config_command, Word::ConfigPath, "path", "Print the path of the configuration file");
    leaf(config_command, Word::ConfigCheck, "check",
         "Show what a run would use, and what would make it fail, without connecting");
    completions = leaf(&app, Word::Completions, "completions", "Print a shell completion script");
    completions->add_option("SHELL", v.shell, "bash, zsh, fish or powershell")
        ->required()
        ->type_name("")
        ->check(CLI::IsMember({"bash", "zsh", "fish", "powershell"}));
    agent = app.add_subcommand("agent", "The per-user agent that keeps the session between commands");
    agent->require_subcommand(1);
    CLI::App* agent_status = leaf(agent, Word::AgentStatus, "status", "Show whether an agent runs and what it holds");
    agent_status->add_option("-o,--output", v.agent_output, "Output format: table (default), json")
        ->type_name("OUTPUT")
        ->check(CLI::IsMember({"table", "json"}));
    leaf(agent, Word::AgentStop, "stop", "Stop the agent of this configuration");
    leaf(agent, Word::AgentStart, "start", "Start the agent and connect now");

    help = app.add_subcommand("help", kHelpCommandText);
    help->add_option("SUBCOMMAND", v.help_names, "Subcommand to show the help of")->expected(0, -1)->type_name("");
  }
};

// The help of `app`, its usage line naming the whole command path ("orvane-cli locate request").
std::string help_text(const CLI::App* app) {
  std::string path;
  for (const CLI::App* parent = app->get_parent(); parent; parent = parent->get_parent()) {
    path = path.empty() ? parent->get_name() : fmt::format("{} {}", parent->get_name(), path);
  }
  const std::string name = path.empty() ? app->get_name() : path + " " + app->get_name();
  return app->get_formatter()->make_help(app, name, CLI::AppFormatMode::Normal);
}

ParseExit usage_error(std::string message) { return {2, {}, std::move(message) + "\n" + kRunWithHelp}; }

// The candidate nearest to `word`, when it is near enough to be what was meant: at most a
// third of the word's letters (and at least one) changed.
std::optional<std::string> nearest(std::string_view word, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  std::size_t best_distance = std::max<std::size_t>(1, word.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t d = edit_distance(word, candidate);
    if (d < best_distance) {
      best_distance = d;
      best = candidate;
    }
  }
  return best;
}

// A usage error naming an unknown `word`, with the nearest of `candidates` as a hint.
ParseExit unknown_word_error(std::string message, std::string_view word, const std::vector<std::string>& candidates) {
  if (auto hint = nearest(word, candidates)) message += fmt::format("\ndid you mean '{}'?", *hint);
  return usage_error(std::move(message));
}

std::vector<std::string> subcommand_names(const CLI::App* app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app->get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

// The options `app` and the commands above it accept, spelled as on the command line.
std::vector<std::string> option_spellings(const CLI::App* app) {
  std::vector<std::string> names;
  for (; app; app = app->get_parent()) {
    for (const CLI::Option* option : app->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
      for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
  }
  return names;
}

// The deepest command the parser entered.
const CLI::App* innermost(const CLI::App* app) {
  for (const CLI::App* sub : app->get_subcommands()) return innermost(sub);
  return app;
}

// The first word of `args` that looks like an option and that `app` does not know.
std::optional<std::string> unknown_option(const std::vector<std::string>& args, const CLI::App* app) {
  const std::vector<std::string> known = option_spellings(app);
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    std::string name = arg.substr(0, arg.find('='));
    if (std::find(known.begin(), known.end(), name) == known.end()) return name;
  }
  return std::nullopt;
}

// `help [names...]` starting at `base`: the help of the named (sub)command on standard output.
ParseExit help_of(CLI::App* base, const std::vector<std::string>& names) {
  CLI::App* target = base;
  for (const auto& name : names) {
    CLI::App* next = nullptr;
    for (CLI::App* sub : target->get_subcommands({})) {
      if (sub->get_name() == name) next = sub;
    }
    if (!next) return usage_error(fmt::format("unrecognized subcommand '{}'", name));
    target = next;
  }
  return {0, help_text(target), {}};
}

// A value beginning with "-" is an option unless it follows "--"; CLI11 would take "-5" as
// a positional value, so such words are refused up front. The one exception is a whole
// number after `locate request`: the quantity, which the run then refuses as not positive.
std::optional<std::string> negative_number_word(const std::vector<std::string>& args) {
  bool after_locate = false;
  bool after_request = false;
  for (const auto& arg : args) {
    if (arg == "--") return std::nullopt;
    if (arg.size() > 1 && arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1]))) {
      if (after_request && parse_int64(arg)) continue;
      return arg;
    }
    after_request = after_request || (after_locate && arg == "request");
    after_locate = after_locate || arg == "locate";
  }
  return std::nullopt;
}

std::optional<std::string> optional_value(const CLI::Option* option, const std::string& value) {
  if (option->count() == 0) return std::nullopt;
  return value;
}

// The command the parser entered; absent when it entered none that runs.
std::optional<Word> selected_word(const Grammar& g) {
  for (const auto& [command, word] : g.leaves) {
    if (command->parsed()) return word;
  }
  return std::nullopt;
}

// Every word has its case, so a command added to the grammar without one does not compile
// (-Wswitch).
Command selected_command(const Grammar& g, Word word) {
  const Values& v = g.v;
  switch (word) {
    case Word::Status:
      return command::Status{v.view_output};
    case Word::Positions:
      return command::Positions{v.view_output};
    case Word::Orders:
      return command::Orders{v.view_output};
    case Word::Accounts:
      return command::Accounts{v.view_output};
    case Word::ProbeHistory:
      return command::ProbeHistory{};
    case Word::OrderHistory:
      return command::OrderHistory{optional_value(g.account, v.account), optional_value(g.from, v.from),
                                   optional_value(g.to, v.to), v.output};
    case Word::Lookup:
      return command::Lookup{v.symbols, v.view_output};
    case Word::LocateDestinations:
      return command::LocateDestinations{v.view_output};
    case Word::LocateList:
      return command::LocateList{v.view_output};
    case Word::LocateRequest:
      return command::LocateRequest{v.symbol, *parse_int64(v.quantity), optional_value(g.destination, v.destination),
                                    v.view_output};
    case Word::LocateAccept:
      return command::LocateAccept{v.locate_id, v.view_output};
    case Word::LocateDecline:
      return command::LocateDecline{v.locate_id, v.view_output};
    case Word::Quote:
      return command::Quote{v.symbols, v.view_output};
    case Word::OrderBuy:
    case Word::OrderSell: {
      const bool buy = word == Word::OrderBuy;
      command::OrderPlace order;
      order.side = buy ? "BUY" : "SELL";
      order.symbol = v.symbol;
      order.quantity = v.quantity;
      order.limit = optional_value(buy ? g.buy_limit : g.sell_limit, v.limit);
      order.stop = optional_value(buy ? g.buy_stop : g.sell_stop, v.stop);
      order.tif = v.tif;
      order.yes = v.yes;
      order.dry_run = v.dry_run;
      order.allow_far_price = v.allow_far_price;
      order.output = v.view_output;
      return order;
    }
    case Word::OrderCancel:
      return command::OrderCancel{optional_value(g.cancel_id, v.order_id),
                                  v.all,
                                  optional_value(g.cancel_symbol, v.cancel_symbol),
                                  v.yes,
                                  v.dry_run,
                                  v.view_output};
    case Word::PositionClose:
      return command::PositionClose{v.symbol, v.yes, v.dry_run, v.view_output};
    case Word::Journal:
      return command::Journal{optional_value(g.journal_from, v.from), optional_value(g.journal_to, v.to),
                              v.view_output};
    case Word::Login:
      return command::Login{optional_value(g.username, v.username), v.password_stdin};
    case Word::Logout:
      return command::Logout{};
    case Word::ConfigInit:
      return command::ConfigInit{optional_value(g.init_broker, v.init_broker), optional_value(g.base_url, v.base_url)};
    case Word::ConfigPath:
      return command::ConfigPath{};
    case Word::ConfigCheck:
      return command::ConfigCheck{};
    case Word::Completions:
      return command::Completions{v.shell};
    case Word::AgentStatus:
      return command::AgentStatus{v.agent_output};
    case Word::AgentStop:
      return command::AgentStop{};
    case Word::AgentStart:
      return command::AgentStart{};
  }
  return command::Status{v.view_output};  // not reached: every word returns above
}

}  // namespace

bool is_local_command(const Command& command) {
  return std::holds_alternative<command::Journal>(command) || std::holds_alternative<command::Login>(command) ||
         std::holds_alternative<command::Logout>(command) || std::holds_alternative<command::ConfigInit>(command) ||
         std::holds_alternative<command::ConfigPath>(command) ||
         std::holds_alternative<command::ConfigCheck>(command) || std::holds_alternative<command::Completions>(command);
}

bool is_agent_command(const Command& command) {
  return std::holds_alternative<command::AgentStatus>(command) || std::holds_alternative<command::AgentStop>(command) ||
         std::holds_alternative<command::AgentStart>(command);
}

bool runs_in_agent(const Command& command) { return !is_local_command(command) && !is_agent_command(command); }

bool is_trade(const Command& command) {
  return std::holds_alternative<command::OrderPlace>(command) ||
         std::holds_alternative<command::OrderCancel>(command) ||
         std::holds_alternative<command::PositionClose>(command);
}

std::string command_name(const Command& command) {
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Status>) return "status";
        if constexpr (std::is_same_v<C, command::Positions>) return "positions";
        if constexpr (std::is_same_v<C, command::Orders>) return "orders";
        if constexpr (std::is_same_v<C, command::Accounts>) return "accounts";
        if constexpr (std::is_same_v<C, command::ProbeHistory>) return "probe-history";
        if constexpr (std::is_same_v<C, command::OrderHistory>) return "order-history";
        if constexpr (std::is_same_v<C, command::Lookup>) return "lookup";
        if constexpr (std::is_same_v<C, command::LocateDestinations>) return "locate destinations";
        if constexpr (std::is_same_v<C, command::LocateList>) return "locate list";
        if constexpr (std::is_same_v<C, command::LocateRequest>) return "locate request";
        if constexpr (std::is_same_v<C, command::LocateAccept>) return "locate accept";
        if constexpr (std::is_same_v<C, command::LocateDecline>) return "locate decline";
        if constexpr (std::is_same_v<C, command::Quote>) return "quote";
        if constexpr (std::is_same_v<C, command::OrderPlace>) return c.side == "BUY" ? "order buy" : "order sell";
        if constexpr (std::is_same_v<C, command::OrderCancel>) return "order cancel";
        if constexpr (std::is_same_v<C, command::PositionClose>) return "position close";
        if constexpr (std::is_same_v<C, command::Journal>) return "journal";
        if constexpr (std::is_same_v<C, command::Login>) return "login";
        if constexpr (std::is_same_v<C, command::Logout>) return "logout";
        if constexpr (std::is_same_v<C, command::ConfigInit>) return "config init";
        if constexpr (std::is_same_v<C, command::ConfigPath>) return "config path";
        if constexpr (std::is_same_v<C, command::ConfigCheck>) return "config check";
        if constexpr (std::is_same_v<C, command::Completions>) return "completions";
        if constexpr (std::is_same_v<C, command::AgentStatus>) return "agent status";
        if constexpr (std::is_same_v<C, command::AgentStop>) return "agent stop";
        if constexpr (std::is_same_v<C, command::AgentStart>) return "agent start";
        return std::string();
      },
      command);
}

std::string version_line() { return fmt::format("orvane-cli {} ({})", ORVANE_VERSION_NUMBER, ORVANE_SOURCE_REVISION); }

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  Grammar g;
  if (args.empty()) return ParseExit{2, {}, help_text(&g.app)};
  if (auto word = negative_number_word(args)) {
    return usage_error(fmt::format("The following argument was not expected: {}", *word));
  }

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    g.app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
      // A missing command word: name an unknown one, or show `locate`'s help when nothing follows it.
      CLI::App* level = &g.app;
      for (CLI::App* group : {g.locate, g.config_command, g.agent, g.order, g.position}) {
        if (group->parsed()) level = group;
      }
      if (level->get_subcommands().empty()) {
        auto rest = level->remaining();
        if (!rest.empty()) {
          if (rest.front().starts_with("-")) {
            const std::string message = CLI::ExtrasError(std::vector<std::string>(rest.rbegin(), rest.rend())).what();
            return unknown_word_error(message, rest.front(), option_spellings(level));
          }
          return unknown_word_error(fmt::format("unrecognized subcommand '{}'", rest.front()), rest.front(),
                                    subcommand_names(level));
        }
        if (level != &g.app) return ParseExit{2, {}, help_text(level)};
      }
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
      const CLI::App* where = innermost(&g.app);
      if (auto word = unknown_option(args, where)) {
        return unknown_word_error(e.what(), *word, option_spellings(where));
      }
    }
    std::ostringstream out;
    std::ostringstream err;
    g.app.exit(e, out, err);
    const std::string name = e.get_name();
    const bool requested = name == "CallForHelp" || name == "CallForAllHelp" || name == "CallForVersion";
    return ParseExit{requested ? 0 : 2, out.str(), err.str()};
  }

  if (g.help->parsed()) return help_of(&g.app, g.v.help_names);
  if (g.locate_help->parsed()) return help_of(g.locate, g.v.locate_help_names);

  Cli cli;
  cli.config = optional_value(g.config, g.v.config);
  cli.broker = optional_value(g.broker, g.v.broker);
  cli.no_agent = g.v.no_agent;
  cli.args = args;
  const std::optional<Word> word = selected_word(g);
  // The grammar requires a command, so the parser cannot succeed without entering one.
  if (!word) return usage_error("A subcommand is required");
  cli.command = selected_command(g, *word);
  if (const auto* cancel = std::get_if<command::OrderCancel>(&cli.command);
      cancel && !cancel->order_id && !cancel->all) {
    return usage_error("order cancel needs an ORDER_ID or --all");
  }
  return cli;
}

namespace {

// Values an option or positional accepts, by its name in the grammar.
std::vector<std::string> fixed_values(const std::string& name, const std::string& path) {
  if (name == "output" && path == "agent status") return {"table", "json"};
  if (name == "output") return {std::begin(kOutputFormatNames), std::end(kOutputFormatNames)};
  if (name == "broker") return {"dxtrade", "ibkr"};
  if (name == "SHELL") return {"bash", "zsh", "fish", "powershell"};
  if (name == "tif") return {"day", "gtc", "ioc", "fok"};
  return {};
}

void collect(const CLI::App* app, const std::string& path, std::vector<CommandShape>& out) {
  CommandShape shape;
  shape.path = path;
  shape.description = app->get_description();
  for (const CLI::App* sub : app->get_subcommands({})) {
    if (sub->get_name() == "help") continue;
    shape.subcommands.push_back(sub->get_name());
    shape.subcommand_help.push_back(sub->get_description());
  }
  for (const CLI::Option* option : app->get_options()) {
    if (option->get_lnames().empty() && option->get_snames().empty()) {
      shape.positionals.push_back(option->get_name());
      auto values = fixed_values(option->get_name(), path);
      shape.positional_values.insert(shape.positional_values.end(), values.begin(), values.end());
      continue;
    }
    OptionShape o;
    for (const std::string& name : option->get_lnames()) o.spellings.push_back("--" + name);
    for (const std::string& name : option->get_snames()) o.spellings.push_back("-" + name);
    o.takes_value = option->get_type_size() != 0;
    if (!option->get_lnames().empty()) o.values = fixed_values(option->get_lnames().front(), path);
    o.value_name = option->get_type_name();
    o.description = option->get_description();
    shape.options.push_back(std::move(o));
  }
  out.push_back(std::move(shape));
  for (const CLI::App* sub : app->get_subcommands({})) {
    if (sub->get_name() == "help") continue;
    collect(sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), out);
  }
}

}  // namespace

std::vector<CommandShape> grammar_shapes() {
  Grammar g;
  std::vector<CommandShape> shapes;
  collect(&g.app, "", shapes);
  return shapes;
}

}  // namespace orvane::cli
