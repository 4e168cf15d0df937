#include "command_line.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <sstream>

#include "formats.hpp"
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

  // -o/--output of a view; one value shared by all, since only one command runs.
  void add_view_output(CLI::App* view) {
    view->add_option("-o,--output", v.view_output, "Output format: table (default), json, csv")
        ->type_name("OUTPUT")
        ->check(CLI::IsMember(std::vector<std::string>(std::begin(kOutputFormatNames), std::end(kOutputFormatNames))));
  }

  Grammar() {
    app.set_version_flag("-V,--version", version_line(), "Print version");
    config = app.add_option("-c,--config", v.config, "Path to config file")->type_name("CONFIG");
    broker = app.add_option("-b,--broker", v.broker, "Override broker type (dxtrade or ibkr)")->type_name("BROKER");
    app.require_subcommand(1);

    status = app.add_subcommand("status", "Connect and show account status");
    add_view_output(status);
    positions = app.add_subcommand("positions", "Connect and show open positions");
    add_view_output(positions);
    orders = app.add_subcommand("orders", "Connect and show pending orders");
    add_view_output(orders);
    accounts = app.add_subcommand("accounts", "Show accounts");
    add_view_output(accounts);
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
    add_view_output(lookup);

    locate = app.add_subcommand("locate", "Short locate operations");
    locate->require_subcommand(1);
    destinations = locate->add_subcommand("destinations", "Show available short locate destinations");
    add_view_output(destinations);
    list = locate->add_subcommand("list", "Show current short locate requests");
    add_view_output(list);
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

    login = app.add_subcommand("login", "Store the broker user name and password in the credential store");
    username =
        login->add_option("-u,--username", v.username, "User name (asked for when omitted)")->type_name("USERNAME");
    login->add_flag("--password-stdin", v.password_stdin, "Read the password from standard input");
    logout = app.add_subcommand("logout", "Remove the stored user name and password");
    config_command = app.add_subcommand("config", "Configuration file");
    config_command->require_subcommand(1);
    config_init = config_command->add_subcommand("init", "Write a commented starting configuration file");
    init_broker = config_init->add_option("-b,--broker", v.init_broker, "Broker type: dxtrade (default) or ibkr")
                      ->type_name("BROKER")
                      ->check(CLI::IsMember({"dxtrade", "ibkr"}));
    base_url = config_init->add_option("--base-url", v.base_url, "Platform address, e.g. https://trade.example.com")
                   ->type_name("URL");
    config_path = config_command->add_subcommand("path", "Print the path of the configuration file");
    completions = app.add_subcommand("completions", "Print a shell completion script");
    completions->add_option("SHELL", v.shell, "bash, zsh, fish or powershell")
        ->required()
        ->type_name("")
        ->check(CLI::IsMember({"bash", "zsh", "fish", "powershell"}));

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

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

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
    const std::string name = arg.substr(0, arg.find('='));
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

Command selected_command(const Grammar& g) {
  const Values& v = g.v;
  if (g.status->parsed()) return command::Status{v.view_output};
  if (g.positions->parsed()) return command::Positions{v.view_output};
  if (g.orders->parsed()) return command::Orders{v.view_output};
  if (g.accounts->parsed()) return command::Accounts{v.view_output};
  if (g.probe_history->parsed()) return command::ProbeHistory{};
  if (g.order_history->parsed()) {
    return command::OrderHistory{optional_value(g.account, v.account), optional_value(g.from, v.from),
                                 optional_value(g.to, v.to), v.output};
  }
  if (g.lookup->parsed()) return command::Lookup{v.symbols, v.view_output};
  if (g.destinations->parsed()) return command::LocateDestinations{v.view_output};
  if (g.list->parsed()) return command::LocateList{v.view_output};
  if (g.request->parsed()) {
    return command::LocateRequest{v.symbol, *parse_int64(v.quantity), optional_value(g.destination, v.destination)};
  }
  if (g.accept->parsed()) return command::LocateAccept{v.locate_id};
  if (g.login->parsed()) return command::Login{optional_value(g.username, v.username), v.password_stdin};
  if (g.logout->parsed()) return command::Logout{};
  if (g.config_init->parsed()) {
    return command::ConfigInit{optional_value(g.init_broker, v.init_broker), optional_value(g.base_url, v.base_url)};
  }
  if (g.config_path->parsed()) return command::ConfigPath{};
  if (g.completions->parsed()) return command::Completions{v.shell};
  return command::LocateDecline{v.locate_id};
}

}  // namespace

bool is_local_command(const Command& command) {
  return std::holds_alternative<command::Login>(command) || std::holds_alternative<command::Logout>(command) ||
         std::holds_alternative<command::ConfigInit>(command) || std::holds_alternative<command::ConfigPath>(command) ||
         std::holds_alternative<command::Completions>(command);
}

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
      CLI::App* level = g.locate->parsed() ? g.locate : g.config_command->parsed() ? g.config_command : &g.app;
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
  cli.command = selected_command(g);
  return cli;
}

}  // namespace orvane::cli

namespace orvane::cli {

namespace {

// The grammar as the completion scripts and the manual need it.
struct OptionShape {
  std::vector<std::string> spellings;  // "--output", "-o"
  bool takes_value = false;
  std::vector<std::string> values;  // the accepted values, when the grammar fixes them
  std::string value_name;
  std::string description;
};

struct CommandShape {
  std::string path;  // "" for the program, "locate request"
  std::string description;
  std::vector<std::string> subcommands;
  std::vector<OptionShape> options;
  std::vector<std::string> positionals;  // "SYMBOLS", ...
  std::vector<std::string> positional_values;
};

// Values an option or positional accepts, by its name in the grammar.
std::vector<std::string> fixed_values(const std::string& name) {
  if (name == "output") return {std::begin(kOutputFormatNames), std::end(kOutputFormatNames)};
  if (name == "broker") return {"dxtrade", "ibkr"};
  if (name == "SHELL") return {"bash", "zsh", "fish", "powershell"};
  return {};
}

void collect(const CLI::App* app, const std::string& path, std::vector<CommandShape>& out) {
  CommandShape shape;
  shape.path = path;
  shape.description = app->get_description();
  for (const CLI::App* sub : app->get_subcommands({})) {
    if (sub->get_name() != "help") shape.subcommands.push_back(sub->get_name());
  }
  for (const CLI::Option* option : app->get_options()) {
    if (option->get_lnames().empty() && option->get_snames().empty()) {
      shape.positionals.push_back(option->get_name());
      auto values = fixed_values(option->get_name());
      shape.positional_values.insert(shape.positional_values.end(), values.begin(), values.end());
      continue;
    }
    OptionShape o;
    for (const std::string& name : option->get_lnames()) o.spellings.push_back("--" + name);
    for (const std::string& name : option->get_snames()) o.spellings.push_back("-" + name);
    o.takes_value = option->get_type_size() != 0;
    if (!option->get_lnames().empty()) o.values = fixed_values(option->get_lnames().front());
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

std::vector<CommandShape> grammar_shapes() {
  Grammar g;
  std::vector<CommandShape> shapes;
  collect(&g.app, "", shapes);
  return shapes;
}

std::string joined(const std::vector<std::string>& words) { return fmt::format("{}", fmt::join(words, " ")); }

// Every word that may follow the command `shape`: its subcommands and its options.
std::vector<std::string> next_words(const CommandShape& shape) {
  std::vector<std::string> words = shape.subcommands;
  for (const OptionShape& o : shape.options) words.insert(words.end(), o.spellings.begin(), o.spellings.end());
  words.insert(words.end(), shape.positional_values.begin(), shape.positional_values.end());
  return words;
}

std::string bash_script(const std::vector<CommandShape>& shapes) {
  std::string out =
      "# bash completion for orvane-cli\n"
      "_orvane_cli() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" path=\"\" word\n"
      "  for word in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
      "    case \"$path|$word\" in\n";
  for (const CommandShape& shape : shapes) {
    for (const std::string& sub : shape.subcommands) {
      const std::string next = shape.path.empty() ? sub : shape.path + " " + sub;
      out += fmt::format("      '{}|{}') path='{}' ;;\n", shape.path, sub, next);
    }
  }
  out +=
      "    esac\n"
      "  done\n"
      "  case \"$prev\" in\n"
      "    -c|--config) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  std::vector<std::string> seen;
  for (const CommandShape& shape : shapes) {
    for (const OptionShape& o : shape.options) {
      if (o.values.empty() || std::find(seen.begin(), seen.end(), o.spellings.front()) != seen.end()) continue;
      seen.push_back(o.spellings.front());
      out += fmt::format("    {}) COMPREPLY=($(compgen -W '{}' -- \"$cur\")); return ;;\n", fmt::join(o.spellings, "|"),
                         joined(o.values));
    }
  }
  out +=
      "  esac\n"
      "  case \"$path\" in\n";
  for (const CommandShape& shape : shapes) {
    out +=
        fmt::format("    '{}') COMPREPLY=($(compgen -W '{}' -- \"$cur\")) ;;\n", shape.path, joined(next_words(shape)));
  }
  out +=
      "  esac\n"
      "}\n"
      "complete -F _orvane_cli orvane-cli\n";
  return out;
}

std::string fish_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string fish_script(const std::vector<CommandShape>& shapes) {
  std::string out = "# fish completion for orvane-cli\ncomplete -c orvane-cli -f\n";
  for (const CommandShape& shape : shapes) {
    // The condition: the words of the path given, and none of its subcommands yet.
    std::string condition;
    if (shape.path.empty()) {
      condition = "__fish_use_subcommand";
    } else {
      std::vector<std::string> tests;
      std::string_view rest = shape.path;
      while (!rest.empty()) {
        const auto space = rest.find(' ');
        tests.push_back(fmt::format("__fish_seen_subcommand_from {}", rest.substr(0, space)));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
      }
      if (!shape.subcommands.empty()) {
        tests.push_back(fmt::format("not __fish_seen_subcommand_from {}", joined(shape.subcommands)));
      }
      condition = fmt::format("{}", fmt::join(tests, "; and "));
    }
    for (const std::string& sub : shape.subcommands) {
      out += fmt::format("complete -c orvane-cli -n {} -a {}\n", fish_quote(condition), sub);
    }
    for (const OptionShape& o : shape.options) {
      std::string line = fmt::format("complete -c orvane-cli -n {}", fish_quote(condition));
      for (const std::string& s : o.spellings) {
        line += s.starts_with("--") ? fmt::format(" -l {}", s.substr(2)) : fmt::format(" -s {}", s.substr(1));
      }
      if (o.takes_value) line += o.values.empty() ? " -r" : fmt::format(" -xa {}", fish_quote(joined(o.values)));
      line += fmt::format(" -d {}\n", fish_quote(o.description));
      out += line;
    }
    if (!shape.positional_values.empty()) {
      out += fmt::format("complete -c orvane-cli -n {} -a {}\n", fish_quote(condition),
                         fish_quote(joined(shape.positional_values)));
    }
  }
  return out;
}

std::string powershell_script(const std::vector<CommandShape>& shapes) {
  std::string out =
      "# PowerShell completion for orvane-cli\n"
      "Register-ArgumentCompleter -Native -CommandName 'orvane-cli', 'orvane-cli.exe' -ScriptBlock {\n"
      "  param($wordToComplete, $commandAst, $cursorPosition)\n"
      "  $next = @{\n";
  for (const CommandShape& shape : shapes) {
    out += fmt::format("    '{}' = @({})\n", shape.path, [&] {
      std::vector<std::string> quoted;
      for (const std::string& w : next_words(shape)) quoted.push_back("'" + w + "'");
      return fmt::format("{}", fmt::join(quoted, ", "));
    }());
  }
  out += "  }\n  $values = @{\n";
  std::vector<std::string> seen;
  for (const CommandShape& shape : shapes) {
    for (const OptionShape& o : shape.options) {
      if (o.values.empty()) continue;
      for (const std::string& s : o.spellings) {
        if (std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
        seen.push_back(s);
        std::vector<std::string> quoted;
        for (const std::string& v : o.values) quoted.push_back("'" + v + "'");
        out += fmt::format("    '{}' = @({})\n", s, fmt::join(quoted, ", "));
      }
    }
  }
  out +=
      "  }\n"
      "  $path = ''\n"
      "  $words = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { $_.ToString() })\n"
      "  if ($wordToComplete -ne '' -and $words.Count -gt 0) { $words = $words[0..($words.Count - 2)] }\n"
      "  $prev = ''\n"
      "  foreach ($word in $words) {\n"
      "    $candidate = if ($path -eq '') { $word } else { \"$path $word\" }\n"
      "    if ($next.ContainsKey($candidate)) { $path = $candidate }\n"
      "    $prev = $word\n"
      "  }\n"
      "  $choices = if ($values.ContainsKey($prev)) { $values[$prev] } else { $next[$path] }\n"
      "  $choices | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
      "    [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
      "  }\n"
      "}\n";
  return out;
}

// roff text: backslashes doubled, and a leading dot or quote kept from being a request.
std::string roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// Markdown inline marks taken out: code ticks, bold stars, and links reduced to their text.
std::string plain_text(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '`') continue;
    if (c == '*' && i + 1 < line.size() && line[i + 1] == '*') {
      ++i;
      continue;
    }
    if (c == ']' && i + 1 < line.size() && line[i + 1] == '(') {
      const auto close = line.find(')', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    if (c == '[' && line.find("](", i) != std::string_view::npos) continue;
    out += c;
  }
  return out;
}

}  // namespace

std::string completion_script(std::string_view shell) {
  const std::vector<CommandShape> shapes = grammar_shapes();
  if (shell == "bash") return bash_script(shapes);
  // zsh runs the bash script through its bash completion layer.
  if (shell == "zsh") return "#compdef orvane-cli\nautoload -U +X bashcompinit && bashcompinit\n" + bash_script(shapes);
  if (shell == "fish") return fish_script(shapes);
  return powershell_script(shapes);
}

std::string manual_page(const std::vector<std::pair<std::string, std::string>>& sections) {
  const std::vector<CommandShape> shapes = grammar_shapes();
  std::string out = fmt::format(".TH ORVANE\\-CLI 1 \"\" \"orvane-cli {}\" \"User Commands\"\n", ORVANE_VERSION_NUMBER);
  out += ".SH NAME\norvane\\-cli \\- " + roff(shapes.front().description) + "\n";
  out += ".SH SYNOPSIS\n.B orvane\\-cli\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n";
  out += ".SH OPTIONS\n";
  for (const OptionShape& o : shapes.front().options) {
    out += fmt::format(".TP\n.B {}{}\n{}\n", roff(fmt::format("{}", fmt::join(o.spellings, ", "))),
                       o.takes_value ? " " + roff(o.value_name) : "", roff(o.description));
  }
  out += ".SH COMMANDS\n";
  for (std::size_t i = 1; i < shapes.size(); ++i) {
    const CommandShape& shape = shapes[i];
    std::string usage = shape.path;
    for (const std::string& p : shape.positionals) usage += " " + p;
    out += fmt::format(".TP\n.B {}\n{}\n", roff(usage), roff(shape.description));
    for (const OptionShape& o : shape.options) {
      if (o.spellings.front() == "--help") continue;
      out += fmt::format(".br\n{}{} \\- {}\n", roff(fmt::format("{}", fmt::join(o.spellings, ", "))),
                         o.takes_value ? " " + roff(o.value_name) : "", roff(o.description));
    }
  }
  for (const auto& [title, body] : sections) {
    std::string upper;
    for (char c : title) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    out += ".SH " + roff(upper) + "\n";
    // Paragraphs stay paragraphs; code blocks keep their lines.
    bool code = false;
    std::string_view rest = body;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.starts_with("```")) {
        out += code ? ".fi\n" : ".nf\n";
        code = !code;
        continue;
      }
      if (code) {
        out += roff(line) + "\n";
        continue;
      }
      if (line.empty()) {
        out += ".PP\n";
        continue;
      }
      // List items become indented paragraphs; their continuation lines join them.
      if (line.starts_with("- ")) {
        out += ".IP \\(bu 2\n";
        line.remove_prefix(2);
      }
      while (line.starts_with(" ")) line.remove_prefix(1);
      out += roff(plain_text(line)) + "\n";
    }
    if (code) out += ".fi\n";
  }
  return out;
}

}  // namespace orvane::cli
