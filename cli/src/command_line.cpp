#include "command_line.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <sstream>

#include "numbers.hpp"
#include "revision.hpp"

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
  std::string output = "table";
  std::vector<std::string> symbols;
  std::string symbol;
  std::string quantity;
  std::string destination;
  std::string locate_id;
  std::vector<std::string> help_names;
  std::vector<std::string> locate_help_names;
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

  Grammar() {
    app.set_version_flag("-V,--version", version_line(), "Print version");
    config = app.add_option("-c,--config", v.config, "Path to config file")->type_name("CONFIG");
    broker = app.add_option("-b,--broker", v.broker, "Override broker type (dxtrade or ibkr)")->type_name("BROKER");
    app.require_subcommand(1);

    status = app.add_subcommand("status", "Connect and show account status");
    positions = app.add_subcommand("positions", "Connect and show open positions");
    orders = app.add_subcommand("orders", "Connect and show pending orders");
    accounts = app.add_subcommand("accounts", "Show accounts");
    probe_history =
        app.add_subcommand("probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)");

    order_history = app.add_subcommand("order-history", "Dump order history for a date range");
    account =
        order_history->add_option("-a,--account", v.account, "Account ID (if omitted, uses the default from config)")
            ->type_name("ACCOUNT");
    from =
        order_history->add_option("-f,--from", v.from, "Start date (YYYY-MM-DD). Defaults to today")->type_name("FROM");
    to = order_history->add_option("-t,--to", v.to, "End date (YYYY-MM-DD). Defaults to today")->type_name("TO");
    order_history->add_option("-o,--output", v.output, "Output format: table (default), csv, json")
        ->type_name("OUTPUT");

    lookup =
        app.add_subcommand("lookup", "Look up a symbol and show instrument info (including ETB/HTB borrow status)");
    lookup->add_option("SYMBOLS", v.symbols, "Symbol(s) to look up")->required()->expected(1, -1)->type_name("");

    locate = app.add_subcommand("locate", "Short locate operations");
    locate->require_subcommand(1);
    destinations = locate->add_subcommand("destinations", "Show available short locate destinations");
    list = locate->add_subcommand("list", "Show current short locate requests");
    request = locate->add_subcommand("request", "Request a short locate quote");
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
    accept = locate->add_subcommand("accept", "Accept a quoted short locate");
    accept->add_option("LOCATE_ID", v.locate_id, "Locate request ID")->required()->type_name("");
    decline = locate->add_subcommand("decline", "Decline a quoted short locate");
    decline->add_option("LOCATE_ID", v.locate_id, "Locate request ID")->required()->type_name("");
    locate_help = locate->add_subcommand("help", kHelpCommandText);
    locate_help->add_option("SUBCOMMAND", v.locate_help_names, "Subcommand to show the help of")
        ->expected(0, -1)
        ->type_name("");

    help = app.add_subcommand("help", kHelpCommandText);
    help->add_option("SUBCOMMAND", v.help_names, "Subcommand to show the help of")->expected(0, -1)->type_name("");
  }
};

// The help of `app`, its usage line naming the whole command path ("orvane-cli locate request").
std::string help_text(const CLI::App* app) {
  std::string path;
  for (const CLI::App* parent = app->get_parent(); parent; parent = parent->get_parent()) {
    path = path.empty() ? parent->get_name() : parent->get_name() + " " + path;
  }
  const std::string name = path.empty() ? app->get_name() : path + " " + app->get_name();
  return app->get_formatter()->make_help(app, name, CLI::AppFormatMode::Normal);
}

ParseExit usage_error(std::string message) { return {2, {}, std::move(message) + "\n" + kRunWithHelp}; }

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
// a positional value, so such words are refused up front.
std::optional<std::string> negative_number_word(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") return std::nullopt;
    if (arg.size() > 1 && arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1]))) return arg;
  }
  return std::nullopt;
}

std::optional<std::string> optional_value(const CLI::Option* option, const std::string& value) {
  if (option->count() == 0) return std::nullopt;
  return value;
}

Command selected_command(const Grammar& g) {
  const Values& v = g.v;
  if (g.status->parsed()) return command::Status{};
  if (g.positions->parsed()) return command::Positions{};
  if (g.orders->parsed()) return command::Orders{};
  if (g.accounts->parsed()) return command::Accounts{};
  if (g.probe_history->parsed()) return command::ProbeHistory{};
  if (g.order_history->parsed()) {
    return command::OrderHistory{optional_value(g.account, v.account), optional_value(g.from, v.from),
                                 optional_value(g.to, v.to), v.output};
  }
  if (g.lookup->parsed()) return command::Lookup{v.symbols};
  if (g.destinations->parsed()) return command::LocateDestinations{};
  if (g.list->parsed()) return command::LocateList{};
  if (g.request->parsed()) {
    return command::LocateRequest{v.symbol, *parse_int64(v.quantity), optional_value(g.destination, v.destination)};
  }
  if (g.accept->parsed()) return command::LocateAccept{v.locate_id};
  return command::LocateDecline{v.locate_id};
}

}  // namespace

std::string version_line() { return fmt::format("orvane-cli {} ({})", ORVANE_VERSION_NUMBER, ORVANE_SOURCE_REVISION); }

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  // Scripts probe the tool with the version alone: answered before the grammar is built, it
  // costs no more than starting the program.
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) return ParseExit{0, version_line() + "\n", {}};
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
      CLI::App* level = g.locate->parsed() ? g.locate : &g.app;
      if (level->get_subcommands().empty()) {
        auto rest = level->remaining();
        if (!rest.empty()) {
          if (rest.front().starts_with("-")) {
            return usage_error(CLI::ExtrasError(std::vector<std::string>(rest.rbegin(), rest.rend())).what());
          }
          return usage_error(fmt::format("unrecognized subcommand '{}'", rest.front()));
        }
        if (level == g.locate) return ParseExit{2, {}, help_text(g.locate)};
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
  cli.command = selected_command(g);
  return cli;
}

}  // namespace orvane::cli
