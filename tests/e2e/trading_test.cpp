// The trading commands through the real binary against both simulated brokers: quotes,
// the preview and its confirmation (at a pseudo-terminal, with --yes, --dry-run, and without
// a terminal), the live-account guard and prompt, the far-price confirmation, fills,
// rejections, cancels, closes, the unknown outcome of a request whose connection dropped
// (sent exactly once, exit 3), and the journal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>

#include "e2e/support/sandbox_session.hpp"
#include "e2e/support/terminal_session.hpp"
#include "scenario.hpp"
#include "support/os.hpp"
#include "tws_gateway/gateway.hpp"
#include "tws_gateway/scenario.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::vector<nlohmann::json> journal_lines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(test_support::read_text(path));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class DxTrading : public SandboxSession {
 protected:
  std::size_t order_requests() { return platform->requests_to("/api/orders/single").size(); }
  std::string journal_path() const { return home.path() + "/data/orvane/journal.jsonl"; }

  // Runs orvane-cli at a pseudo-terminal, answers its question with `answer`, and returns the
  // transcript once `until` shows.
  std::string at_terminal(const std::vector<std::string>& args, const std::string& config, const std::string& answer,
                          const std::string& until) {
    start_platform();
    std::vector<std::string> argv = {ORVANE_CLI_PATH, "-c", config};
    argv.insert(argv.end(), args.begin(), args.end());
    CliEnv env;
    env.changes = {{"XDG_DATA_HOME", home.path() + "/data"}, {"ORVANE_DEBUG", std::nullopt}};
    TerminalSession terminal(argv, env);
    auto shows = [&](const std::string& text) { return terminal.transcript().find(text) != std::string::npos; };
    EXPECT_TRUE(terminal.read_until([&] { return shows("? [y/N] ") || shows(" to send this order: "); },
                                    std::chrono::seconds(30)))
        << terminal.transcript();
    EXPECT_TRUE(terminal.read_until([&] { return shows("Type its id") || shows("[y/N] "); }, std::chrono::seconds(5)));
    terminal.type(answer + "\r");
    EXPECT_TRUE(terminal.read_until([&] { return shows(until); }, std::chrono::seconds(30))) << terminal.transcript();
    return terminal.transcript();
  }
};

// The quote's subscription and its wait through the binary; its documents are tested
// in-process (tests/cli/quote_test.cpp) against the quotes this platform pushes.
TEST_F(DxTrading, QuoteWaitsForEachSymbol) {
  CliRun table = run({"quote", "aapl", "ZZZZ"});
  EXPECT_EQ(table.status, 0) << table.err;
  // The platform does not know ZZZZ: said at once, with no quote wait.
  EXPECT_THAT(table.err, HasSubstr("No quote for 'ZZZZ': the platform does not know this instrument\n"));
  // Prices with the decimals of the instrument's price increment (0.01).
  EXPECT_TRUE(std::regex_search(
      table.out, std::regex("^Symbol +Bid +Bid Size +Ask +Ask Size +Last +Time\n-+\nAAPL +189\\.10 +100 +189\\.12 +100 "
                            "+189\\.11  [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z\n$")))
      << table.out;
}

TEST_F(DxTrading, YesSendsOnceAndJournalsRequestAndOutcome) {
  CliRun r = run({"order", "buy", "AAPL", "10", "--limit", "189", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Order [0-9]+: WORKING\n"))) << r.out;
  EXPECT_THAT(r.err, HasSubstr("=== Order preview ===\nAccount:        DX-PAPER-1001 (Paper)\nSymbol:         AAPL\n"
                               "Side:           BUY\nQuantity:       10\nType:           LIMIT\n"
                               "Limit price:    189\nTime in force:  DAY\n"));
  EXPECT_THAT(r.err, HasSubstr("Buying power:   347111.60 after the order (-1890.00), pattern day trader: no\n"));
  EXPECT_EQ(platform->requests_to("/api/prospectiveMetrics/orders/single").size(), 1u);
  ASSERT_EQ(order_requests(), 1u);
  const std::string sent = platform->requests_to("/api/orders/single")[0].body;

  auto lines = journal_lines(journal_path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["kind"], "request");
  EXPECT_EQ(lines[0]["account"], "DX-PAPER-1001");
  EXPECT_EQ(lines[0]["command"], "order buy AAPL 10 --limit 189 --tif day");
  EXPECT_EQ(lines[0]["sent"], nlohmann::json::parse(sent));
  EXPECT_EQ(lines[0]["requestId"], nlohmann::json::parse(sent)["requestId"]);
  EXPECT_EQ(lines[1]["kind"], "outcome");
  EXPECT_EQ(lines[1]["status"], "WORKING");
  EXPECT_THAT(test_support::read_text(journal_path()), Not(HasSubstr("demo-password")));
  struct stat st {};
  ASSERT_EQ(::stat(journal_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  CliRun listed = run({"journal", "-o", "json"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(nlohmann::json::parse(listed.out).size(), 2u);
}

TEST_F(DxTrading, NothingIsSentWithoutConfirmation) {
  CliRun dry = run({"order", "sell", "AAPL", "5", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_THAT(dry.err, HasSubstr("Dry run: nothing sent.\n"));

  CliRun piped = run({"order", "sell", "AAPL", "5"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_THAT(piped.err, HasSubstr("Not sent: confirm with --yes when not at a terminal\n"));

  CliRun far = run({"order", "buy", "AAPL", "5", "--limit", "250", "--yes"});
  EXPECT_EQ(far.status, 1);
  EXPECT_THAT(far.err, HasSubstr("The limit price 250 is 32.2 % above the last price 189.11"));

  CliRun bad = run({"order", "buy", "AAPL", "0"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Quantity must be a positive number: '0'\n");  // before connecting

  EXPECT_EQ(order_requests(), 0u);
  EXPECT_EQ(test_support::read_text(journal_path()), "");
}

TEST_F(DxTrading, PromptAtATerminal) {
  start_platform();
  std::string t = at_terminal({"order", "buy", "AAPL", "10", "--limit", "189"}, config_path, "y", "WORKING");
  EXPECT_THAT(t, HasSubstr("Send this order? [y/N] "));
  EXPECT_EQ(order_requests(), 1u);

  t = at_terminal({"order", "buy", "AAPL", "10", "--limit", "189"}, config_path, "n", "Not sent.");
  EXPECT_EQ(order_requests(), 1u);

  // A far limit price is confirmed a second time.
  t = at_terminal({"order", "buy", "AAPL", "10", "--limit", "250"}, config_path, "y", "all the same? [y/N] ");
  EXPECT_THAT(t, HasSubstr("Warning: The limit price 250 is 32.2 % above the last price 189.11"));
  EXPECT_EQ(order_requests(), 1u);
}

TEST_F(DxTrading, LiveAccountGuardAndLivePrompt) {
  start_platform();
  const std::string live = home.write(
      "live.toml", "[broker]\nbase_url = \"" + platform->base_url() + "\"\n\n[account]\nid = \"DX-LIVE-3003\"\n");
  CliEnv env;
  env.changes = {{"XDG_DATA_HOME", home.path() + "/data"}, {"ORVANE_DEBUG", std::nullopt}};
  CliRun guarded = run_cli({"-c", live, "order", "buy", "AAPL", "1", "--limit", "189", "--yes"}, env);
  EXPECT_EQ(guarded.status, 1);
  EXPECT_THAT(guarded.err, HasSubstr("live account guard: account DX-LIVE-3003 is not a paper account"));

  const std::string allowed =
      home.write("allowed.toml", "[broker]\nbase_url = \"" + platform->base_url() +
                                     "\"\n\n[account]\nid = \"DX-LIVE-3003\"\nallow_live = true\n");
  std::string t = at_terminal({"order", "buy", "AAPL", "1", "--limit", "189"}, allowed, "y", "Not sent.");
  EXPECT_THAT(t, HasSubstr("=== LIVE Order preview: real money ==="));
  EXPECT_THAT(t, HasSubstr("This is a LIVE account. Type its id (DX-LIVE-3003) to send this order: "));
  EXPECT_EQ(order_requests(), 0u);
  t = at_terminal({"order", "buy", "AAPL", "1", "--limit", "189"}, allowed, "DX-LIVE-3003", "WORKING");
  EXPECT_EQ(order_requests(), 1u);
}

TEST_F(DxTrading, FillRejectionCancelAndClose) {
  scenario.rest.order_rejects["GME"] = "Short sale not allowed";
  CliRun filled = run({"order", "buy", "AAPL", "5", "--yes", "-o", "json"});
  EXPECT_EQ(filled.status, 0) << filled.err;
  auto order = nlohmann::json::parse(filled.out);
  EXPECT_EQ(order["status"], "COMPLETED");
  EXPECT_EQ(order["averagePrice"], 189.11);

  CliRun rejected = run({"order", "sell", "GME", "10", "--limit", "24.9", "--yes"});
  EXPECT_EQ(rejected.status, 1) << rejected.err;
  EXPECT_TRUE(std::regex_match(rejected.out, std::regex("Order [0-9]+: REJECTED: Short sale not allowed\n")))
      << rejected.out;

  CliRun cancelled = run({"order", "cancel", "5550001", "--yes"});
  EXPECT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, "Order 5550001: CANCELLED\n");

  CliRun closed = run({"position", "close", "AAPL", "--yes"});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(closed.out, "Position AAPL: CLOSED\n");
  ASSERT_EQ(platform->requests_to("/api/positions/close").size(), 1u);

  auto lines = journal_lines(journal_path());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3]["status"], "REJECTED");
  EXPECT_EQ(lines[5]["status"], "CANCELLED");
  EXPECT_EQ(lines[7]["status"], "CLOSED");
}

TEST_F(DxTrading, CancelAllAnswersWithOneDocument) {
  CliRun placed = run({"order", "buy", "AAPL", "10", "--limit", "189", "--yes"});
  ASSERT_EQ(placed.status, 0) << placed.err;

  // The demo's two working orders and the one just placed: one header, a row each.
  CliRun cancelled = run({"order", "cancel", "--all", "--yes", "-o", "csv"});
  EXPECT_EQ(cancelled.status, 0) << cancelled.err;
  std::vector<std::string> lines;
  std::istringstream rows(cancelled.out);
  for (std::string line; std::getline(rows, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << cancelled.out;
  EXPECT_EQ(lines[0], "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id");
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(",CANCELED,")) << lines[i];
  EXPECT_THAT(cancelled.out, HasSubstr(",5550001\n"));
  EXPECT_EQ(platform->requests_to("/api/orders/cancel").size(), 3u);

  // Nothing left to cancel is still a document.
  CliRun none = run({"order", "cancel", "--all", "--yes", "-o", "json"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_THAT(none.err, HasSubstr("No open orders to cancel\n"));
}

// A stop-limit's limit is checked against its stop, not the last price; the pre-check's
// negative buying power is named; a close that the demo's working stop-limit order makes
// already is refused before anything is sent.
TEST_F(DxTrading, StopLimitBuyingPowerAndADoubledClose) {
  CliRun stop_limit = run({"order", "sell", "AAPL", "10", "--stop", "170", "--limit", "169", "--yes"});
  EXPECT_EQ(stop_limit.status, 0) << stop_limit.err;
  EXPECT_TRUE(std::regex_match(stop_limit.out, std::regex("Order [0-9]+: WORKING\n"))) << stop_limit.out;
  EXPECT_THAT(stop_limit.err, Not(HasSubstr("Warning")));
  ASSERT_EQ(order_requests(), 1u);
  auto sent = nlohmann::json::parse(platform->requests_to("/api/orders/single")[0].body);
  EXPECT_EQ(sent["orderType"], "STOP_LIMIT");
  EXPECT_EQ(sent["stopPrice"], 170.0);
  EXPECT_EQ(sent["limitPrice"], 169.0);

  CliRun big = run({"order", "buy", "AAPL", "2000", "--limit", "189", "--dry-run"});
  EXPECT_EQ(big.status, 0) << big.err;
  EXPECT_THAT(big.err, HasSubstr("Buying power:   -28998.40 after the order (-378000.00), pattern day trader: no\n"));
  EXPECT_THAT(big.err, HasSubstr("Warning: The buying power after the order would be negative: -28998.40\n"
                                 "Dry run: nothing sent.\n"));

  CliRun close = run({"position", "close", "MSFT", "--yes"});
  EXPECT_EQ(close.status, 1);
  EXPECT_THAT(close.err, ::testing::EndsWith("A closing order is already working: Order 5550002 SELL 40 MSFT "
                                             "STOP_LIMIT 405; cancel it first with orvane-cli order cancel "
                                             "5550002\n"));
  EXPECT_EQ(platform->requests_to("/api/positions/close").size(), 0u);
  EXPECT_EQ(journal_lines(journal_path()).size(), 2u);  // the stop-limit order's two lines alone
}

// What a dry run would send, as a document a script reads; the short sale of a hard-to-borrow
// stock named with its borrow verdict and the locates of it; a market that is closed.
TEST_F(DxTrading, DryRunDocumentsAndTheShortSalePreview) {
  CliRun json = run({"order", "sell", "GME", "10", "--limit", "24.9", "--dry-run", "-o", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_THAT(json.err, HasSubstr("SHORT SALE:     opens a short position of 10; borrow: HTB (Hard to Borrow)\n"
                                  "Locate:         880001 Quoted: 500 shares via LOCA\n"));
  EXPECT_THAT(json.err, HasSubstr("Dry run: nothing sent.\n"));
  const auto sent = nlohmann::json::parse(json.out);
  EXPECT_EQ(sent["account"], "DX-PAPER-1001");
  EXPECT_EQ(sent["symbol"], "GME");
  EXPECT_EQ(sent["side"], "SELL");
  EXPECT_EQ(sent["type"], "LIMIT");
  EXPECT_EQ(sent["quantity"], 10.0);
  EXPECT_EQ(sent["limitPrice"], 24.9);
  EXPECT_EQ(sent["stopPrice"], nullptr);
  EXPECT_EQ(sent["timeInForce"], "DAY");
  EXPECT_THAT(sent["requestId"].get<std::string>(), StartsWith("gwt-uid-"));
  EXPECT_EQ(sent["request"]["requestId"], sent["requestId"]);
  EXPECT_EQ(sent["request"]["limitPrice"], 24.9);
  EXPECT_TRUE(sent["precheck"]["resultingBuyingPower"].is_number()) << sent.dump();
  EXPECT_EQ(sent["shortSale"], true);
  EXPECT_EQ(sent["shortQuantity"], 10.0);
  EXPECT_EQ(sent["borrow"]["status"], "HTB");
  EXPECT_EQ(sent["marketOpen"], true);

  // The open TSLA short is added to: its accepted locate is named, and no warning asks.
  CliRun csv = run({"order", "sell", "TSLA", "5", "--dry-run", "-o", "csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_THAT(csv.err, HasSubstr("SHORT SALE:     adds 5 to the short position of 25; borrow: HTB (Hard to Borrow)\n"
                                 "Locate:         880002 Accepted: 100 shares via LOCB\n"));
  EXPECT_THAT(csv.out,
              StartsWith("account,live,symbol,side,type,quantity,limitPrice,stopPrice,timeInForce,requestId,"));
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 2) << csv.out;
  EXPECT_THAT(csv.out, HasSubstr("\nDX-PAPER-1001,false,TSLA,SELL,MARKET,5.0,,,DAY,gwt-uid-"));

  // A buy of the TSLA short covers it; AMC's market is closed.
  CliRun cover = run({"order", "buy", "TSLA", "30", "--limit", "178", "--dry-run"});
  EXPECT_THAT(cover.err,
              HasSubstr("Covers short:   buys back the short position of 25 and opens a long position of 5\n"));
  EXPECT_EQ(cover.out, "");
  CliRun closed = run({"order", "buy", "AMC", "10", "--limit", "4.5", "--dry-run"});
  EXPECT_THAT(closed.err, HasSubstr("Market closed: the order waits for the open\n"));

  EXPECT_EQ(order_requests(), 0u);
  EXPECT_EQ(test_support::read_text(journal_path()), "");
}

// position close --all: one preview and one question for every position, the one that a
// working order closes already left out and named, each close journalled and sent once, and
// one document of every outcome.
TEST_F(DxTrading, CloseAllPositions) {
  CliRun dry = run({"position", "close", "--all", "--dry-run", "-o", "json"});
  EXPECT_EQ(dry.status, 1) << dry.err;  // one position is left out
  EXPECT_THAT(dry.err, HasSubstr("=== Close all positions preview ===\nAccount:        DX-PAPER-1001 (Paper)\n"
                                 "Position:       AAPL 150\nClosed by:      the platform's position close\n"
                                 "Request id:     gwt-uid-"));
  EXPECT_THAT(dry.err, HasSubstr("Left out:       MSFT 40: A closing order is already working: Order 5550002 SELL 40 "
                                 "MSFT STOP_LIMIT 405; cancel it first with orvane-cli order cancel 5550002\n"
                                 "Position:       TSLA -25\n"));
  const auto would = nlohmann::json::parse(dry.out);
  ASSERT_EQ(would.size(), 2u) << dry.out;
  EXPECT_EQ(would[0]["symbol"], "AAPL");
  EXPECT_EQ(would[0]["closedBy"], "POSITION_CLOSE");
  EXPECT_EQ(would[1]["symbol"], "TSLA");
  EXPECT_EQ(would[1]["request"]["positionKey"]["positionCode"], "PC-TSLA-1");

  CliRun piped = run({"position", "close", "--all"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_THAT(piped.err, HasSubstr("Not sent: confirm with --yes when not at a terminal\n"));
  EXPECT_EQ(platform->requests_to("/api/positions/close").size(), 0u);

  CliRun closed = run({"position", "close", "--all", "--yes", "-o", "json"});
  EXPECT_EQ(closed.status, 1) << closed.err;
  const auto report = nlohmann::json::parse(closed.out);
  ASSERT_EQ(report.size(), 3u) << closed.out;
  EXPECT_EQ(report[0]["symbol"], "AAPL");
  EXPECT_EQ(report[0]["status"], "CLOSED");
  EXPECT_EQ(report[1]["symbol"], "TSLA");
  EXPECT_EQ(report[1]["status"], "CLOSED");
  EXPECT_EQ(report[2]["symbol"], "MSFT");
  EXPECT_EQ(report[2]["status"], "LEFT_OUT");
  EXPECT_EQ(report[2]["requestId"], nullptr);
  const auto closes = platform->requests_to("/api/positions/close");
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(closes[0].body)["positionKey"]["positionCode"], "PC-AAPL-1");
  EXPECT_EQ(nlohmann::json::parse(closes[1].body)["positionKey"]["positionCode"], "PC-TSLA-1");
  auto lines = journal_lines(journal_path());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["command"], "position close --all");
  EXPECT_EQ(lines[0]["requestId"], report[0]["requestId"]);
  EXPECT_EQ(lines[1]["requestId"], report[1]["requestId"]);
  EXPECT_EQ(lines[2]["status"], "CLOSED");
  EXPECT_EQ(lines[3]["status"], "CLOSED");
}

TEST_F(DxTrading, DroppedConnectionAfterTheOrderIsAnUnknownOutcomeSentOnce) {
  sandbox::Reaction drop;
  drop.close_connection = true;
  drop.pass_through = true;
  scenario.reactions["POST /api/orders/single"] = drop;
  CliRun r = run({"order", "buy", "AAPL", "10", "--limit", "189", "--yes"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unknown outcome of request gwt-uid-"));
  EXPECT_THAT(r.err, HasSubstr("check with 'orvane-cli orders' before sending it again"));
  EXPECT_EQ(order_requests(), 1u);
  auto lines = journal_lines(journal_path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["status"], "UNKNOWN");
}

class IbkrTrading : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tws = demo_tws_scenario();
    ASSERT_TRUE(tws) << tws.error();
    tws->quotes.push_back({"AAPL", 189.1, 189.12, 189.11, 300, 200, 51234000, 0});
    tws->order_rejects.push_back({"TSLA", 201, "Order rejected - reason: No shares to borrow"});
    tws_scenario = std::move(*tws);
  }
  void TearDown() override {
    if (gateway) gateway->stop();
  }

  CliRun run(const std::vector<std::string>& args) {
    if (!gateway) {
      gateway.emplace(tws_scenario);
      EXPECT_TRUE(gateway->start());
      config = home.write("config.toml", "[broker]\nbase_url = \"https://dx.example.test\"\ngateway_address = \"" +
                                             gateway->address() + "\"\n");
    }
    std::vector<std::string> full = {"-c", config, "--broker", "ibkr"};
    full.insert(full.end(), args.begin(), args.end());
    CliEnv env;
    env.changes = {{"APPDATA", home.path()}, {"XDG_DATA_HOME", home.path() + "/data"}, {"ORVANE_DEBUG", std::nullopt}};
    return run_cli(full, env);
  }

  TempDir home;
  std::string config;
  sandbox::tws::Scenario tws_scenario;
  std::optional<sandbox::tws::Gateway> gateway;
};

TEST_F(IbkrTrading, QuoteOrdersAndRefusals) {
  CliRun quote = run({"quote", "AAPL", "-o", "csv"});
  EXPECT_EQ(quote.status, 0) << quote.err;
  EXPECT_THAT(quote.out,
              StartsWith("symbol,bid,bidSize,ask,askSize,last,volume,time\nAAPL,189.1,300,189.12,200,189.11,"));

  CliRun stop = run({"order", "buy", "AAPL", "1", "--stop", "180", "--yes"});
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err, "IBKR takes market and limit orders only: --stop is not offered for IBKR\n");

  CliRun limit = run({"order", "buy", "AAPL", "10", "--limit", "189", "--yes"});
  EXPECT_EQ(limit.status, 0) << limit.err;
  EXPECT_TRUE(std::regex_match(limit.out, std::regex("Order [0-9]+: WORKING\n"))) << limit.out;
  // A later run cancels it: the order is known from that run's snapshot, not from its own placing.
  const std::string limit_id = limit.out.substr(6, limit.out.find(':') - 6);
  CliRun cancelled = run({"order", "cancel", limit_id, "--yes"});
  EXPECT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, "Order " + limit_id + ": CANCELLED\n");

  CliRun market = run({"order", "sell", "AAPL", "10", "--yes"});
  EXPECT_EQ(market.status, 0) << market.err;
  EXPECT_TRUE(std::regex_match(market.out, std::regex("Order [0-9]+: FILLED 10 @ 189.11\n"))) << market.out;

  // No quote for TSLA: its limit price cannot be checked, and --yes alone does not send it.
  CliRun unchecked = run({"order", "buy", "TSLA", "1", "--limit", "178.8", "--yes"});
  EXPECT_EQ(unchecked.status, 1) << unchecked.err;
  EXPECT_THAT(unchecked.err, HasSubstr("Warning: The limit price 178.8 cannot be checked: no last price within 5 s\n"
                                       "Not sent: The limit price 178.8 cannot be checked: no last price within 5 s; "
                                       "add --allow-far-price to send it with --yes\n"));
  EXPECT_EQ(gateway->placed_orders().size(), 2u);

  CliRun rejected = run({"order", "buy", "TSLA", "1", "--limit", "178.8", "--yes", "--allow-far-price"});
  EXPECT_EQ(rejected.status, 1) << rejected.err;
  EXPECT_THAT(rejected.out, HasSubstr("REJECTED: Order rejected - reason: No shares to borrow"));

  // A whole position (150 less the 10 sold above) closes with a market order opposite to it.
  CliRun closed = run({"position", "close", "AAPL", "--yes"});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_THAT(closed.err, HasSubstr("Closed by:      SELL 140 at market\n"
                                    "Also working:   Order 91 BUY 50 AAPL LIMIT 176.5\n"));
  EXPECT_THAT(closed.err, HasSubstr("Warning: 1 other working order of AAPL stays working after the close and can "
                                    "open a new position (orvane-cli order cancel 91 cancels it)\n"));
  EXPECT_TRUE(std::regex_match(closed.out, std::regex("Order [0-9]+: FILLED 140 @ 189.11\n"))) << closed.out;
  ASSERT_EQ(gateway->placed_orders().size(), 4u);
}

// IBKR closes with a market order, which stays working without a market: a second close
// would send a second one. It is refused, as is the close of a position that a working
// stop-limit order of the account closes already.
TEST_F(IbkrTrading, ACloseIsNeverDoubled) {
  tws_scenario.order_rejects.clear();
  CliRun first = run({"position", "close", "TSLA", "--yes"});
  EXPECT_THAT(first.err, HasSubstr("Closed by:      BUY 25 at market\n"));
  ASSERT_EQ(gateway->placed_orders().size(), 1u);
  const std::string id = std::to_string(gateway->placed_orders()[0].order_id);

  CliRun second = run({"position", "close", "TSLA", "--yes"});
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_THAT(second.err,
              ::testing::EndsWith("A closing order is already working: Order " + id +
                                  " BUY 25 TSLA MARKET; cancel it first with orvane-cli order cancel " + id + "\n"));
  CliRun msft = run({"position", "close", "MSFT", "--yes"});
  EXPECT_EQ(msft.status, 1) << msft.err;
  EXPECT_THAT(msft.err, ::testing::EndsWith("A closing order is already working: Order 92 SELL 40 MSFT STOP_LIMIT "
                                            "405; cancel it first with orvane-cli order cancel 92\n"));
  EXPECT_EQ(gateway->placed_orders().size(), 1u);
  EXPECT_EQ(journal_lines(home.path() + "/data/orvane/journal.jsonl").size(), 2u);
}

// The short sale past a long position, with IBKR's borrow verdict and no locates; a market
// whose trading hours say closed today; the dry run's document.
TEST_F(IbkrTrading, ShortSaleClosedMarketAndDryRunDocument) {
  // GME's hours: closed yesterday, today and tomorrow, wherever the clock stands.
  const auto now = std::chrono::system_clock::now();
  std::string hours;
  for (int day : {-1, 0, 1}) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::hours(24 * day));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &tm);
    hours += (hours.empty() ? "" : ";") + std::string(text) + ":CLOSED";
  }
  for (auto& c : tws_scenario.contracts) {
    if (c.contract.symbol == "GME") c.liquid_hours = hours;
  }

  CliRun json = run({"order", "sell", "MSFT", "50", "--limit", "415", "--dry-run", "-o", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_THAT(json.err, HasSubstr("SHORT SALE:     sells the 40 held and 10 short; borrow: HTB (Hard to Borrow), "
                                  "1200 shares shortable\n"));
  EXPECT_THAT(json.err, Not(HasSubstr("Locate")));
  EXPECT_THAT(json.err, Not(HasSubstr("Market closed")));
  const auto sent = nlohmann::json::parse(json.out);
  EXPECT_EQ(sent["account"], "DU1234567");
  EXPECT_EQ(sent["symbol"], "MSFT");
  EXPECT_EQ(sent["side"], "SELL");
  EXPECT_EQ(sent["quantity"], 50.0);
  EXPECT_EQ(sent["limitPrice"], 415.0);
  EXPECT_EQ(sent["precheck"], nullptr);
  EXPECT_EQ(sent["shortQuantity"], 10.0);
  EXPECT_EQ(sent["borrow"]["status"], "HTB");
  EXPECT_EQ(sent["borrow"]["shortableShares"], 1200.0);
  EXPECT_EQ(sent["marketOpen"], nullptr);  // the demo's hours are of another day
  EXPECT_FALSE(sent["requestId"].get<std::string>().empty());

  CliRun closed = run({"order", "buy", "GME", "1", "--dry-run"});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_THAT(closed.err, HasSubstr("Market closed: the order waits for the open\n"));
  EXPECT_THAT(closed.err, HasSubstr("Warning: The market is closed: the market order fills at the opening price, "
                                    "which can be far from the last price 23.12\n"));
  // Said, not asked about: --yes sends it (and the scenario's GME orders are rejected).
  CliRun yes = run({"order", "buy", "GME", "1", "--yes"});
  EXPECT_EQ(yes.status, 1) << yes.err;
  EXPECT_THAT(yes.out,
              HasSubstr(": REJECTED: Order rejected - reason: The contract is not available for short sale.\n"));
  EXPECT_THAT(yes.err, HasSubstr("Market closed: the order waits for the open\n"));
  EXPECT_THAT(yes.err, Not(HasSubstr("Not sent")));
  ASSERT_EQ(gateway->placed_orders().size(), 1u);
  EXPECT_EQ(gateway->placed_orders()[0].contract.symbol, "GME");
}

// position close --all on IBKR: a market order opposite to each position, the one that a
// working stop-limit order closes already left out, each sent once.
TEST_F(IbkrTrading, CloseAllPositions) {
  CliRun closed = run({"position", "close", "--all", "--yes", "-o", "csv"});
  EXPECT_EQ(closed.status, 1) << closed.err;
  EXPECT_THAT(closed.err, HasSubstr("Position:       AAPL 150\nClosed by:      SELL 150 at market\n"));
  EXPECT_THAT(closed.err, HasSubstr("Also working:   Order 91 BUY 50 AAPL LIMIT 176.5\n"
                                    "Left out:       MSFT 40: A closing order is already working: Order 92 SELL 40 "
                                    "MSFT STOP_LIMIT 405; cancel it first with orvane-cli order cancel 92\n"
                                    "Position:       TSLA -25\nClosed by:      BUY 25 at market\n"));
  std::vector<std::string> rows;
  std::istringstream lines(closed.out);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 4u) << closed.out;
  EXPECT_EQ(rows[0], "symbol,position,requestId,status,remaining,orderId,filledQuantity,averagePrice,reason");
  EXPECT_TRUE(std::regex_match(rows[1], std::regex("AAPL,150.0,[0-9]+,FILLED,,[0-9]+,150.0,189.11,"))) << rows[1];
  // The scenario rejects orders of TSLA: the rejection is in the report.
  EXPECT_TRUE(std::regex_match(rows[2], std::regex("TSLA,-25.0,[0-9]+,REJECTED,,,,,Order rejected - reason: No "
                                                   "shares to borrow")))
      << rows[2];
  EXPECT_EQ(rows[3],
            "MSFT,40.0,,LEFT_OUT,,,,,A closing order is already working: Order 92 SELL 40 MSFT STOP_LIMIT "
            "405; cancel it first with orvane-cli order cancel 92");
  const auto placed = gateway->placed_orders();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].contract.symbol, "AAPL");
  EXPECT_EQ(placed[0].action, "SELL");
  EXPECT_EQ(placed[0].total_quantity, 150.0);
  EXPECT_EQ(placed[1].contract.symbol, "TSLA");
  EXPECT_EQ(placed[1].action, "BUY");
  EXPECT_EQ(placed[1].total_quantity, 25.0);
  EXPECT_EQ(journal_lines(home.path() + "/data/orvane/journal.jsonl").size(), 4u);
}

TEST_F(IbkrTrading, DroppedConnectionAfterPlaceOrderIsAnUnknownOutcome) {
  tws_scenario.faults.drop_after_place_order = true;
  CliRun r = run({"order", "buy", "AAPL", "10", "--limit", "189", "--yes"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_THAT(r.err, HasSubstr("check with 'orvane-cli orders' before sending it again"));
  EXPECT_EQ(gateway->placed_orders().size(), 1u);
}

}  // namespace
}  // namespace orvane::testing
