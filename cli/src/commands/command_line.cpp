#include "commands/command_line.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "commands/command_grammar.hpp"
#include "commands/command_spec.hpp"
#include "numbers.hpp"
#include "revision.hpp"
#include "spelling.hpp"

namespace orvane::cli {

namespace {

constexpr const char* kHelpCommandText = "Print this message or the help of the given subcommand(s)";
constexpr const char* kRunWithHelp = "Run with --help for more information.\n";

// The parser made from the command table: the program's own options, a subcommand for every
// group and command, and for each command what makes its parsed value. Every shape it records
// is what the completions and the manual page show.
struct Grammar {
  CLI::App app{"Sablewick Trader CLI", "orvane-cli"};
  std::optional<std::string> config;
  std::optional<std::string> broker;
  bool no_agent = false;
  std::vector<std::string> help_names;
  // The apps of the groups and commands by their words ("" for the program).
  std::map<std::string, CLI::App*> apps;
  std::map<std::string, CommandShape> shapes;
  std::vector<std::string> order;  // the paths in the order the help lists them
  struct Leaf {
    const CLI::App* app;
    const CommandSpec* spec;
    std::function<Command()> make;
  };
  std::vector<Leaf> leaves;
  // The groups whose help lists a `help` command (its names) beside their commands.
  std::vector<std::pair<CLI::App*, std::unique_ptr<std::vector<std::string>>>> help_commands;

  Grammar() {
    app.set_version_flag("-V,--version", version_line(), "Print version");
    CommandShape& root = shape_of("", app.get_description());
    Declare top(app, root);
    top.option("-c,--config", config, "CONFIG", "Path to config file");
    // Checked by the entry point, which names the broker types.
    top.option("-b,--broker", broker, "BROKER", "Override broker type (dxtrade or ibkr)", {"dxtrade", "ibkr"}, false);
    top.flag("--no-agent", no_agent, "Run the command without the agent: log in afresh for this run only");
    app.require_subcommand(1);
    apps[""] = &app;
    for (const CommandSpec& spec : command_table()) {
      CLI::App* parent = group_app(spec.words);
      CLI::App* command = parent->add_subcommand(spec.words.back(), spec.help);
      // The program's own options are taken after the command word too.
      command->fallthrough();
      const std::string path = spec.name();
      apps[path] = command;
      add_subcommand_shape(path_of(spec.words, spec.words.size() - 1), spec.words.back(), spec.help);
      Declare declare(*command, shape_of(path, spec.help));
      leaves.push_back({command, &spec, spec.declare(declare)});
    }
    for (const CommandGroup& group : command_groups()) {
      if (group.help_command) add_help(apps.at(path_of(group.words, group.words.size())));
    }
    add_help(&app);
  }

  static std::string path_of(const std::vector<std::string>& words, std::size_t n) {
    return fmt::format("{}", fmt::join(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n), " "));
  }

  CommandShape& shape_of(const std::string& path, const std::string& description) {
    auto [it, added] = shapes.try_emplace(path);
    if (added) {
      it->second.path = path;
      it->second.description = description;
      // Every command takes -h,--help (the parser adds it), the program -V,--version too.
      it->second.options.push_back({{"--help", "-h"}, false, {}, "", "Print this help message and exit"});
      if (path.empty()) it->second.options.push_back({{"--version", "-V"}, false, {}, "", "Print version"});
      order.push_back(path);
    }
    return it->second;
  }

  void add_subcommand_shape(const std::string& parent, const std::string& name, const std::string& help) {
    CommandShape& shape = shape_of(parent, "");
    shape.subcommands.push_back(name);
    shape.subcommand_help.push_back(help);
  }

  // The app of the words before the last, making the groups on the way when they are new.
  CLI::App* group_app(const std::vector<std::string>& words) {
    CLI::App* parent = &app;
    for (std::size_t n = 1; n < words.size(); ++n) {
      const std::string path = path_of(words, n);
      auto it = apps.find(path);
      if (it == apps.end()) {
        const CommandGroup* group = nullptr;
        for (const CommandGroup& g : command_groups()) {
          if (path_of(g.words, g.words.size()) == path) group = &g;
        }
        const std::string help = group ? group->help : std::string();
        CLI::App* made = parent->add_subcommand(words[n - 1], help);
        made->require_subcommand(1);
        made->fallthrough();
        add_subcommand_shape(path_of(words, n - 1), words[n - 1], help);
        shape_of(path, help);
        it = apps.emplace(path, made).first;
      }
      parent = it->second;
    }
    return parent;
  }

  void add_help(CLI::App* at) {
    auto names = std::make_unique<std::vector<std::string>>();
    CLI::App* help = at->add_subcommand("help", kHelpCommandText);
    help->add_option("SUBCOMMAND", *names, "Subcommand to show the help of")->expected(0, -1)->type_name("");
    help_commands.emplace_back(help, std::move(names));
  }

  // The shapes in the order the help lists them, the program first.
  std::vector<CommandShape> listed_shapes() const {
    std::vector<CommandShape> out;
    // Depth first: each command followed by the ones below it.
    std::function<void(const std::string&)> visit = [&](const std::string& path) {
      const CommandShape& shape = shapes.at(path);
      out.push_back(shape);
      for (const std::string& sub : shape.subcommands) visit(path.empty() ? sub : fmt::format("{} {}", path, sub));
    };
    visit("");
    return out;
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

}  // namespace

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
      // A missing command word: name an unknown one, or show a group's help when nothing follows it.
      CLI::App* level = &g.app;
      for (const CommandGroup& group : command_groups()) {
        CLI::App* at = g.apps.at(Grammar::path_of(group.words, group.words.size()));
        if (at->parsed()) level = at;
      }
      if (level->get_subcommands().empty()) {
        // What the group did not take falls through to the program.
        auto rest = level->remaining().empty() ? g.app.remaining() : level->remaining();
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

  for (const auto& [help, names] : g.help_commands) {
    if (help->parsed()) return help_of(help->get_parent(), *names);
  }

  Cli cli;
  cli.config = g.config;
  cli.broker = g.broker;
  cli.no_agent = g.no_agent;
  cli.args = args;
  // The grammar requires a command, so the parser cannot succeed without entering one.
  auto leaf = std::find_if(g.leaves.begin(), g.leaves.end(), [](const Grammar::Leaf& l) { return l.app->parsed(); });
  if (leaf == g.leaves.end()) return usage_error("A subcommand is required");
  cli.spec = leaf->spec;
  cli.command = leaf->make();
  if (leaf->spec->usage_mistake) {
    if (auto mistake = leaf->spec->usage_mistake(cli.command)) return usage_error(*mistake);
  }
  return cli;
}

std::vector<CommandShape> grammar_shapes() { return Grammar().listed_shapes(); }

}  // namespace orvane::cli
