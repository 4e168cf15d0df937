#include "commands/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_spec.hpp"
#include "manual_page.hpp"
#include "support/regex.hpp"

namespace orvane::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

Cli parse_ok(const std::vector<std::string>& args) {
  auto outcome = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << "parser ended the run: " << exit->status << "\n" << exit->out << exit->err;
    return {};
  }
  return std::get<Cli>(outcome);
}

ParseExit parse_exit(const std::vector<std::string>& args) {
  auto outcome = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
  ADD_FAILURE() << "parser accepted the arguments";
  return {};
}

TEST(CommandLine, TopLevelOptionsBeforeTheCommandWord) {
  Cli cli = parse_ok({"-c", "my.toml", "--broker", "IBKR", "status"});
  EXPECT_EQ(cli.config, "my.toml");
  EXPECT_EQ(cli.broker, "IBKR");  // checked later, case-sensitively
  EXPECT_TRUE(std::holds_alternative<command::Status>(cli.command));

  Cli bare = parse_ok({"accounts"});
  EXPECT_EQ(bare.config, std::nullopt);
  EXPECT_EQ(bare.broker, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<command::Accounts>(bare.command));
}

// The program's own options are taken after the command's words too.
TEST(CommandLine, TopLevelOptionsAfterTheCommandWords) {
  Cli cli = parse_ok({"order", "buy", "AAPL", "10", "--no-agent", "-c", "my.toml", "--limit", "1", "-b", "ibkr"});
  EXPECT_EQ(cli.config, "my.toml");
  EXPECT_EQ(cli.broker, "ibkr");
  EXPECT_TRUE(cli.no_agent);
  EXPECT_EQ(std::get<command::OrderPlace>(cli.command).limit, "1");
  EXPECT_EQ(parse_ok({"status", "--config", "x"}).config, "x");
  // config init has a --broker of its own: the broker type it writes.
  Cli init = parse_ok({"config", "init", "-b", "ibkr"});
  EXPECT_EQ(init.broker, std::nullopt);
  EXPECT_EQ(std::get<command::ConfigInit>(init.command).broker, "ibkr");
}

TEST(CommandLine, EveryCommandWordSelectsItsCommand) {
  EXPECT_TRUE(std::holds_alternative<command::Positions>(parse_ok({"positions"}).command));
  EXPECT_TRUE(std::holds_alternative<command::Orders>(parse_ok({"orders"}).command));
  EXPECT_TRUE(std::holds_alternative<command::ProbeHistory>(parse_ok({"probe-history"}).command));
  EXPECT_TRUE(std::holds_alternative<command::LocateDestinations>(parse_ok({"locate", "destinations"}).command));
  EXPECT_TRUE(std::holds_alternative<command::LocateList>(parse_ok({"locate", "list"}).command));
  auto accept = std::get<command::LocateAccept>(parse_ok({"locate", "accept", "L-1"}).command);
  EXPECT_EQ(accept.locate_id, "L-1");
  auto decline = std::get<command::LocateDecline>(parse_ok({"locate", "decline", "L-2"}).command);
  EXPECT_EQ(decline.locate_id, "L-2");
}

TEST(CommandLine, TradingCommands) {
  auto buy = std::get<command::OrderPlace>(
      parse_ok({"order", "buy", "AAPL", "10", "--limit", "189.5", "--tif", "gtc", "--yes", "-o", "json"}).command);
  EXPECT_EQ(buy.side, "BUY");
  EXPECT_EQ(buy.symbol, "AAPL");
  EXPECT_EQ(buy.quantity, "10");
  EXPECT_EQ(buy.limit, "189.5");
  EXPECT_EQ(buy.stop, std::nullopt);
  EXPECT_EQ(buy.tif, "gtc");
  EXPECT_TRUE(buy.yes);
  EXPECT_FALSE(buy.dry_run);
  EXPECT_EQ(buy.output, "json");
  auto sell =
      std::get<command::OrderPlace>(parse_ok({"order", "sell", "MSFT", "3", "--stop", "400", "--dry-run"}).command);
  EXPECT_EQ(sell.side, "SELL");
  EXPECT_EQ(sell.stop, "400");
  EXPECT_EQ(sell.limit, std::nullopt);
  EXPECT_EQ(sell.tif, "day");
  EXPECT_TRUE(sell.dry_run);

  auto one = std::get<command::OrderCancel>(parse_ok({"order", "cancel", "5550001"}).command);
  EXPECT_EQ(one.order_id, "5550001");
  EXPECT_FALSE(one.all);
  auto all = std::get<command::OrderCancel>(parse_ok({"order", "cancel", "--all", "--symbol", "GME", "-y"}).command);
  EXPECT_EQ(all.order_id, std::nullopt);
  EXPECT_TRUE(all.all);
  EXPECT_EQ(all.symbol, "GME");
  EXPECT_TRUE(all.yes);
  auto close = std::get<command::PositionClose>(parse_ok({"position", "close", "TSLA"}).command);
  EXPECT_EQ(close.symbol, "TSLA");
  EXPECT_FALSE(close.all);
  auto close_all = std::get<command::PositionClose>(parse_ok({"position", "close", "--all", "--dry-run"}).command);
  EXPECT_EQ(close_all.symbol, std::nullopt);
  EXPECT_TRUE(close_all.all);
  EXPECT_TRUE(close_all.dry_run);
  EXPECT_THAT(parse_exit({"position", "close"}).err, StartsWith("position close needs a SYMBOL or --all\n"));
  EXPECT_EQ(std::get<command::Quote>(parse_ok({"quote", "AAPL", "MSFT"}).command).symbols,
            (std::vector<std::string>{"AAPL", "MSFT"}));
  auto journal = std::get<command::Journal>(parse_ok({"journal", "-f", "2024-03-01"}).command);
  EXPECT_EQ(journal.from, "2024-03-01");
  EXPECT_EQ(parse_ok({"journal"}).spec->runs, Runs::Locally);
  EXPECT_EQ(parse_ok({"quote", "AAPL"}).spec->runs, Runs::InAgent);

  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"order", "cancel"},
                                             {"order", "cancel", "1", "--all"},
                                             {"order", "cancel", "--symbol", "GME"},
                                             {"order", "buy", "AAPL"},
                                             {"order", "buy", "AAPL", "1", "--tif", "week"},
                                             {"position", "close"},
                                             {"position", "close", "TSLA", "--all"},
                                             {"quote"}}) {
    EXPECT_EQ(parse_exit(wrong).status, 2) << wrong.back();
  }
}

TEST(CommandLine, OrderHistoryOptions) {
  auto defaults = std::get<command::OrderHistory>(parse_ok({"order-history"}).command);
  EXPECT_EQ(defaults.output, "table");
  EXPECT_EQ(defaults.account, std::nullopt);
  EXPECT_EQ(defaults.from, std::nullopt);
  EXPECT_EQ(defaults.to, std::nullopt);

  auto given = std::get<command::OrderHistory>(
      parse_ok({"order-history", "-a", "A1", "--from", "2024-13-01", "-t", "x", "--output", "JSON"}).command);
  EXPECT_EQ(given.account, "A1");
  EXPECT_EQ(given.from, "2024-13-01");  // dates are checked by the handler
  EXPECT_EQ(given.to, "x");
  EXPECT_EQ(given.output, "JSON");
}

TEST(CommandLine, LookupKeepsSymbolsInOrderAndUnchanged) {
  auto lookup = std::get<command::Lookup>(parse_ok({"lookup", "msft", "aapl"}).command);
  EXPECT_EQ(lookup.symbols, (std::vector<std::string>{"msft", "aapl"}));
}

TEST(CommandLine, LocateRequestQuantities) {
  struct Case {
    std::vector<std::string> args;
    std::int64_t quantity;
  };
  for (const Case& c : std::vector<Case>{
           {{"locate", "request", "aapl", "100"}, 100},
           {{"locate", "request", "aapl", "0"}, 0},
           {{"locate", "request", "aapl", "+7"}, 7},
           {{"locate", "request", "aapl", "--", "-5"}, -5},
           {{"locate", "request", "aapl", "-5"}, -5},  // a whole number here is the quantity
           {{"locate", "request", "aapl", "9223372036854775807"}, INT64_MAX},
           {{"locate", "request", "aapl", "--", "-9223372036854775808"}, INT64_MIN},
       }) {
    auto request = std::get<command::LocateRequest>(parse_ok(c.args).command);
    EXPECT_EQ(request.symbol, "aapl");
    EXPECT_EQ(request.quantity, c.quantity) << c.args.back();
    EXPECT_EQ(request.destination, std::nullopt);
  }
  auto with_destination =
      std::get<command::LocateRequest>(parse_ok({"locate", "request", "-d", "LOCATE1", "GME", "5"}).command);
  EXPECT_EQ(with_destination.destination, "LOCATE1");
  EXPECT_EQ(with_destination.symbol, "GME");
}

TEST(CommandLine, LocateOperationsTakeAnOutputFormat) {
  EXPECT_EQ(std::get<command::LocateRequest>(parse_ok({"locate", "request", "GME", "5"}).command).output, "table");
  EXPECT_EQ(std::get<command::LocateRequest>(parse_ok({"locate", "request", "GME", "-5", "-o", "json"}).command).output,
            "json");
  EXPECT_EQ(std::get<command::LocateAccept>(parse_ok({"locate", "accept", "-o", "csv", "L1"}).command).output, "csv");
  auto decline = std::get<command::LocateDecline>(parse_ok({"locate", "decline", "L2", "--output", "json"}).command);
  EXPECT_EQ(decline.locate_id, "L2");
  EXPECT_EQ(decline.output, "json");
  EXPECT_EQ(parse_exit({"locate", "accept", "L1", "-o", "xml"}).status, 2);
}

TEST(CommandLine, UsageErrorsEndWithStatusTwoOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {"--config", "x"},                     // no command word
      {"bogus"},                             // unknown command
      {"locate", "bogus"},                   // unknown locate subcommand
      {"lookup"},                            // missing SYMBOLS
      {"locate", "request", "AAPL"},         // missing QUANTITY
      {"locate", "request", "AAPL", "1.5"},  // not an integer
      {"locate", "request", "AAPL", "10x"},
      {"locate", "request", "AAPL", "9223372036854775808"},  // out of range
      {"locate", "request", "AAPL", "-5x"},                  // taken for an option
      {"status", "-5"},                                      // a number is no quantity here
      {"status", "-o", "xml"},                               // unknown output format
      {"locate", "accept"},
      {"status", "--bogus"},
      {"order-history", "--from"},  // option without value
      {"status", "extra"},          // a word the command does not take
      {"help", "bogus"},
  };
  for (const auto& args : cases) {
    ParseExit exit = parse_exit(args);
    EXPECT_EQ(exit.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(exit.out, "") << ::testing::PrintToString(args);
    EXPECT_THAT(exit.err, HasSubstr("Run with --help for more information.")) << ::testing::PrintToString(args);
  }
}

TEST(CommandLine, ViewsTakeAnOutputFormat) {
  auto output_of = [](const std::vector<std::string>& args) {
    return std::visit(
        [](const auto& c) -> std::string {
          if constexpr (requires { c.output; }) {
            return c.output;
          } else {
            return "none";
          }
        },
        parse_ok(args).command);
  };
  EXPECT_EQ(output_of({"status"}), "table");
  EXPECT_EQ(output_of({"status", "-o", "json"}), "json");
  EXPECT_EQ(output_of({"positions", "--output", "csv"}), "csv");
  EXPECT_EQ(output_of({"orders", "-o", "table"}), "table");
  EXPECT_EQ(output_of({"accounts", "-o", "csv"}), "csv");
  EXPECT_EQ(output_of({"lookup", "AAPL", "MSFT", "-o", "json"}), "json");
  EXPECT_EQ(output_of({"locate", "destinations", "-o", "json"}), "json");
  EXPECT_EQ(output_of({"locate", "list", "-o", "csv"}), "csv");
  // order-history keeps its own option: any text, the table for what it does not know.
  EXPECT_EQ(output_of({"order-history", "-o", "xml"}), "xml");
}

TEST(CommandLine, CommandsThatNeverConnect) {
  auto login = std::get<command::Login>(parse_ok({"login", "-u", "me", "--password-stdin"}).command);
  EXPECT_EQ(login.username, "me");
  EXPECT_TRUE(login.password_stdin);
  EXPECT_TRUE(std::holds_alternative<command::Logout>(parse_ok({"logout"}).command));
  auto init = std::get<command::ConfigInit>(parse_ok({"config", "init", "--broker", "ibkr"}).command);
  EXPECT_EQ(init.broker, "ibkr");
  EXPECT_EQ(init.base_url, std::nullopt);
  Cli path = parse_ok({"-c", "x.toml", "config", "path"});
  EXPECT_TRUE(std::holds_alternative<command::ConfigPath>(path.command));
  EXPECT_EQ(path.config, "x.toml");
  EXPECT_EQ(std::get<command::Completions>(parse_ok({"completions", "fish"}).command).shell, "fish");
  for (const Cli& local : {parse_ok({"logout"}), path}) EXPECT_EQ(local.spec->runs, Runs::Locally);
  EXPECT_EQ(parse_ok({"status"}).spec->runs, Runs::InAgent);
  EXPECT_EQ(parse_exit({"config", "init", "--broker", "other"}).status, 2);
  EXPECT_EQ(parse_exit({"completions", "tcsh"}).status, 2);
  EXPECT_EQ(parse_exit({"config"}).status, 2);
}

TEST(CommandLine, UnknownWordsNameTheNearestKnownOne) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"positons"}, "did you mean 'positions'?"},
      {{"locate", "lsit"}, "did you mean 'list'?"},
      {{"order-history", "--form", "2024-01-01"}, "did you mean '--from'?"},
      {{"lookup", "AAPL", "--outptu", "json"}, "did you mean '--output'?"},
  };
  for (const auto& [args, hint] : cases) {
    ParseExit exit = parse_exit(args);
    EXPECT_EQ(exit.status, 2);
    EXPECT_THAT(exit.err, HasSubstr("\n" + hint + "\nRun with --help")) << ::testing::PrintToString(args);
  }
  // Nothing near enough: no hint.
  EXPECT_THAT(parse_exit({"frobnicate"}).err, ::testing::Not(HasSubstr("did you mean")));
}

TEST(CommandLine, ManualPageHasEveryCommandAndTheGivenSections) {
  const std::string page = manual_page({{"Description", "What it does."},
                                        {"Exit status", "- 0: done\n- 2: usage\n"},
                                        {"Environment", ".dot `APPDATA` \u2014 caf\u00e9"}});
  // The first section is the description, after the synopsis; the others follow the commands.
  EXPECT_LT(page.find(".SH SYNOPSIS\n"), page.find(".SH DESCRIPTION\nWhat it does.\n"));
  EXPECT_LT(page.find(".SH DESCRIPTION\n"), page.find(".SH OPTIONS\n"));
  EXPECT_LT(page.find(".SH COMMANDS\n"), page.find(".SH EXIT STATUS\n"));
  EXPECT_THAT(page, StartsWith(".TH ORVANE\\-CLI 1"));
  for (const char* command : {"\n.B status\n", "\n.B locate request SYMBOL QUANTITY\n", "\n.B config init\n",
                              "\n.B completions SHELL\n", "\n.B login\n"}) {
    EXPECT_THAT(page, HasSubstr(command));
  }
  EXPECT_THAT(page, HasSubstr(".SH EXIT STATUS\n.IP \\(bu 2\n0: done\n"));
  // A leading dot is no request; beyond ASCII, characters are named.
  EXPECT_THAT(page, HasSubstr(".SH ENVIRONMENT\n\\&.dot APPDATA \\[u2014] caf\\[u00E9]\n"));
}

TEST(CommandLine, UsageErrorsNameWhatIsWrong) {
  EXPECT_THAT(parse_exit({"lookup"}).err, HasSubstr("SYMBOLS is required"));
  EXPECT_THAT(parse_exit({"locate", "request", "AAPL"}).err, HasSubstr("QUANTITY is required"));
  EXPECT_THAT(parse_exit({"locate", "request", "AAPL", "1.5"}).err, HasSubstr("'1.5' is not a signed 64-bit integer"));
  EXPECT_THAT(parse_exit({"status", "-5"}).err, HasSubstr("not expected: -5"));
  EXPECT_THAT(parse_exit({"status", "-o", "xml"}).err, HasSubstr("xml not in {table,json,csv}"));
  EXPECT_THAT(parse_exit({"bogus"}).err, HasSubstr("unrecognized subcommand 'bogus'"));
  EXPECT_THAT(parse_exit({"--config", "x"}).err, HasSubstr("A subcommand is required"));
}

TEST(CommandLine, NoArgumentsOrBareLocatePrintHelpAsAnError) {
  ParseExit none = parse_exit({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_THAT(none.err, StartsWith("Sablewick Trader CLI\nUsage: orvane-cli"));

  ParseExit locate = parse_exit({"locate"});
  EXPECT_EQ(locate.status, 2);
  EXPECT_THAT(locate.err, StartsWith("Short locate operations\nUsage: orvane-cli locate"));
  EXPECT_THAT(locate.err, HasSubstr("Show current short locate requests"));
}

TEST(CommandLine, RequestedHelpGoesToStandardOutput) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
    ParseExit exit = parse_exit(args);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.err, "");
    EXPECT_THAT(exit.out, StartsWith("Sablewick Trader CLI\nUsage: orvane-cli"));
  }
  const std::string top = parse_exit({"help"}).out;
  // Every command with its help text, in order, and the help command last.
  const std::vector<std::string> commands = {
      "status                      Connect and show account status",
      "positions                   Connect and show open positions",
      "orders                      Connect and show pending orders",
      "accounts                    Show accounts",
      "probe-history               Probe trade journal and trade history endpoints (dumps raw JSON)",
      "order-history               Dump order history for a date range",
      "lookup                      Look up a symbol and show instrument info (including ETB/HTB borrow status)",
      "locate                      Short locate operations",
      "help                        Print this message or the help of the given subcommand(s)",
  };
  std::size_t at = 0;
  for (const auto& line : commands) {
    auto found = top.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
  EXPECT_THAT(top, HasSubstr("-c,--config CONFIG          Path to config file"));
  EXPECT_THAT(top, HasSubstr("-b,--broker BROKER          Override broker type (dxtrade or ibkr)"));

  ParseExit request = parse_exit({"help", "locate", "request"});
  EXPECT_EQ(request.status, 0);
  EXPECT_THAT(request.out, StartsWith("Request a short locate quote\nUsage: orvane-cli locate request"));
  EXPECT_THAT(request.out, HasSubstr("Quantity of shares"));
  EXPECT_THAT(request.out,
              HasSubstr("Destination (use 'locate destinations' to see options). If omitted, uses first available"));
  EXPECT_EQ(parse_exit({"locate", "help", "request"}).out, request.out);
  EXPECT_EQ(parse_exit({"locate", "request", "--help"}).out, request.out);

  ParseExit history = parse_exit({"order-history", "-h"});
  EXPECT_EQ(history.status, 0);
  EXPECT_THAT(history.out, HasSubstr("-o,--output OUTPUT          Output format: table (default), csv, json"));
  EXPECT_THAT(history.out, HasSubstr("-f,--from FROM              Start date (YYYY-MM-DD). Defaults to today"));
  EXPECT_THAT(parse_exit({"help", "locate"}).out, HasSubstr("help                        Print this message"));
}

TEST(CommandLine, VersionLine) {
  ParseExit exit = parse_exit({"--version"});
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.err, "");
  EXPECT_THAT(exit.out, test_support::MatchesFully("orvane-cli 0\\.9\\.296 \\([0-9a-f]{8}\\)\n"));
  EXPECT_EQ(parse_exit({"-V"}).out, exit.out);
  // The same answer when the grammar gives it.
  EXPECT_EQ(parse_exit({"-c", "other.toml", "--version"}).out, exit.out);
  EXPECT_EQ(parse_exit({"-b", "ibkr", "-V"}).out, exit.out);
}

}  // namespace
}  // namespace orvane::cli
