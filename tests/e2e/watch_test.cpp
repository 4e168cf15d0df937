// orvane-cli watch driven as a person drives it, in a pseudo-terminal against the simulated
// brokers: what the program writes goes through the test's terminal model (which fails the test
// on any sequence the renderer should not write) and the tests read the screen as text. Both
// brokers, through the agent and on a session of the view's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/support/terminal_model.hpp"
#include "e2e/support/run_cli.hpp"
#include "e2e/support/sandbox_session.hpp"
#include "e2e/support/terminal_session.hpp"
#include "scenario.hpp"
#include "tws_gateway/gateway.hpp"
#include "tws_gateway/scenario.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

constexpr int kColumns = 120;
constexpr int kRows = 30;  // room for the order rows above the preview's dialog

constexpr std::string_view kEnterScreen = "\x1b[?1049h";
constexpr std::string_view kFrameEnd = "\x1b[?2026l";
// How a frame drawn after a resize starts: the screen cleared in the default style.
constexpr std::string_view kRepaint = "\x1b[?2026h\x1b[m\x1b[2J";

// A row as it reads whatever the clock says: a quote's age ("3s", "12s", "2m", right-aligned) as
// "Ns" ending in the same cell, the header's "updated 3s ago" as "updated Ns ago" and an
// acknowledgement's time ("152 ms") as "N ms" and the header of those times, each two blanks after
// what is before it.
std::string steady(std::string row) {
  static const std::regex updated(R"( {2,}updated [0-9]+[smh] ago$)");
  static const std::regex acknowledged(R"( {2,}[0-9]+ ms$)");
  static const std::regex ack_header(R"( {2,}Ack$)");  // as wide as the longest time
  static const std::regex age(R"(( +)([0-9]+)[smh]( |$))");
  row = std::regex_replace(row, updated, "  updated Ns ago");
  row = std::regex_replace(row, acknowledged, "  N ms");
  row = std::regex_replace(row, ack_header, "  Ack");
  std::smatch m;
  if (std::regex_search(row, m, age)) {
    const std::string same = std::string(static_cast<std::size_t>(m.length(1) + m.length(2) - 1), ' ') + "Ns";
    row.replace(static_cast<std::size_t>(m.position(0)), static_cast<std::size_t>(m.length(1) + m.length(2) + 1), same);
  }
  return row;
}

// The status line of a screen `width` wide: `text` on the left, `hints` ending one cell before
// the right edge.
std::string status_line(std::string_view text, std::string_view hints, int width = kColumns) {
  std::string line(text);
  line.resize(static_cast<std::size_t>(width - 1) - hints.size(), ' ');
  return line + std::string(hints);
}

// A screen of kRows rows: `rows` at the top, then blank rows, the status line with the hotkeys off.
std::vector<std::string> screen_of(std::vector<std::string> rows) {
  rows.resize(kRows - 1);
  rows.push_back(status_line(" Hotkeys off", "a arm  ? keys  q quit"));
  return rows;
}

// The view in a terminal: what the program writes is applied to the terminal model a whole frame
// at a time, from the moment it enters the alternate screen.
class WatchTerminal {
 public:
  WatchTerminal(const std::vector<std::string>& argv, const CliEnv& env, int columns = kColumns, int rows = kRows)
      : session_(argv, env, columns, rows), model_(columns, rows) {}

  // Reads until `done` holds or `timeout` has passed; whether it holds.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    return session_.read_until(
        [&] {
          take();
          return done();
        },
        timeout);
  }
  bool shows(std::string_view text, std::chrono::milliseconds timeout = 30s) {
    return until([&] { return model_.text().find(text) != std::string::npos; }, timeout);
  }
  // Until the screen's rows are `expected` (read with steady()), then whether they are.
  bool reads(const std::vector<std::string>& expected, std::chrono::milliseconds timeout = 30s) {
    return until([&] { return rows() == expected; }, timeout);
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> out = model_.lines();
    for (std::string& row : out) row = steady(row);
    return out;
  }
  // The first row that starts with `start`, or "".
  std::string row(std::string_view start) const {
    for (const std::string& r : rows()) {
      if (r.starts_with(start)) return r;
    }
    return "";
  }
  std::string status() const { return model_.lines().back(); }
  // The rows inside the dialog box, without its frame and trailing blanks.
  std::vector<std::string> dialog() const {
    std::vector<std::string> out;
    for (const std::string& r : model_.lines()) {
      const std::string_view side = "\u2502";
      const std::size_t left = r.find(side);
      const std::size_t right = r.rfind(side);
      if (left == std::string::npos || right == left) continue;
      std::string inside = r.substr(left + side.size() + 1, right - left - side.size() - 1);
      inside.erase(inside.find_last_not_of(' ') + 1);
      out.push_back(inside);
    }
    return out;
  }
  // The selected row (shown reversed), or "".
  std::string selected() const {
    const std::vector<std::string> all = rows();
    for (std::size_t y = 0; y + 1 < all.size(); ++y) {
      if (model_.cell(0, static_cast<int>(y)).style.reverse) return all[y];
    }
    return "";
  }
  // The whole screen, for failure messages.
  std::string screen() const { return model_.text(); }
  const TerminalModel& model() const { return model_; }

  void type(std::string_view keys) { session_.type(keys); }
  void hang_up() { session_.hang_up(); }
  // The window resized: the model too, and it takes the program's output again from the frame
  // that repaints the screen at the new size.
  void resize(int columns, int rows) {
    take();
    session_.resize(columns, rows);
    model_.resize(columns, rows);
    awaiting_repaint_ = true;
  }
  // Waits for the program to end and applies all it wrote; its wait status.
  std::optional<int> exit_status(std::chrono::milliseconds timeout = 15s) {
    const std::optional<int> status = session_.wait_for_exit(timeout);
    session_.read_until([] { return false; }, 200ms);  // what is still in the terminal
    take();
    const std::string& t = session_.transcript();
    if (started_ && applied_ < t.size()) model_.apply(std::string_view(t).substr(applied_));
    applied_ = t.size();
    return status;
  }
  bool echoes() const { return session_.echoes(); }
  const std::string& transcript() const { return session_.transcript(); }

 private:
  void take() {
    const std::string& t = session_.transcript();
    if (!started_) {
      const std::size_t enter = t.find(kEnterScreen);
      if (enter == std::string::npos) return;
      started_ = true;
      applied_ = enter;
    }
    if (awaiting_repaint_) {
      const std::size_t repaint = t.find(kRepaint, applied_);
      if (repaint == std::string::npos) return;
      awaiting_repaint_ = false;
      applied_ = repaint;
    }
    const std::size_t end = t.rfind(kFrameEnd);
    if (end == std::string::npos || end + kFrameEnd.size() <= applied_) return;
    model_.apply(std::string_view(t).substr(applied_, end + kFrameEnd.size() - applied_));
    applied_ = end + kFrameEnd.size();
  }

  TerminalSession session_;
  TerminalModel model_;
  bool started_ = false;
  bool awaiting_repaint_ = false;
  std::size_t applied_ = 0;
};

// The kinds of the journal's lines and their commands.
std::vector<std::string> journal_entries(const std::string& path) {
  std::vector<std::string> entries;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto entry = nlohmann::json::parse(line);
    entries.push_back(entry["kind"].get<std::string>() + " " + entry["command"].get<std::string>() +
                      (entry.contains("status") ? " -> " + entry["status"].get<std::string>() : ""));
  }
  return entries;
}

// What the tests need of a simulated broker beside the view's terminal.
class WatchFixture {
 protected:
  // Pushes a quote of AAPL (fresh: the hotkeys act only on quotes younger than 5 s).
  virtual void push_quote(double bid, double ask) = 0;
  // How many orders the broker was sent so far.
  virtual std::size_t orders_sent() = 0;
  // orvane-cli with these arguments, as the view is run.
  virtual CliRun cli(const std::vector<std::string>& args) = 0;

  CliEnv env() const {
    CliEnv e;
    e.changes["APPDATA"] = data.path();
    e.changes["XDG_DATA_HOME"] = data.path();
    e.changes["XDG_RUNTIME_DIR"] = runtime.path();
    e.changes["ORVANE_DEBUG"] = std::nullopt;
    e.changes["ORVANE_NO_AGENT"] = std::nullopt;
    e.changes["NO_COLOR"] = std::nullopt;
    return e;
  }
  std::string journal() const { return data.path() + "/orvane/journal.jsonl"; }

  // The agents the test started, stopped: `agent stop`, then by its pid should it still run.
  void stop_agent() {
    CliRun described = cli({"agent", "status", "-o", "json"});
    std::optional<int> pid;
    if (described.status == 0) pid = nlohmann::json::parse(described.out).at("pid").get<int>();
    cli({"agent", "stop"});
    if (!pid) return;
    for (int i = 0; i < 60 && ::kill(*pid, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (::kill(*pid, 0) == 0) ::kill(*pid, SIGKILL);
  }

  // With the hotkeys off a hotkey sends nothing and says so; armed, the limit buy of one at the
  // ask (Shift+!) on the selected AAPL previews the order in the dialog and asks: n sends nothing,
  // y sends it once and the status line ends with `sent`. `preview` is the dialog's rows, the last
  // one (its request id) compared up to its length.
  void hotkey_buys_one_at_the_ask(WatchTerminal& view, const std::vector<std::string>& preview,
                                  const std::string& sent) {
    view.type("!");
    ASSERT_TRUE(view.shows("Hotkeys are off: press a to arm them")) << view.screen();
    EXPECT_EQ(view.status(),
              status_line(" Hotkeys off  Hotkeys are off: press a to arm them", "a arm  ? keys  q quit"));
    EXPECT_EQ(orders_sent(), 0u);

    view.type("aj");
    ASSERT_TRUE(view.until([&] { return view.selected().starts_with(" AAPL "); })) << view.screen();
    EXPECT_EQ(view.status(), status_line("  ARMED   Hotkeys armed: each order is previewed and sent on y",
                                         "a disarm  ? keys  q quit"));
    ask_hotkey_order(view, preview);
    if (::testing::Test::HasFatalFailure()) return;
    view.type("n");
    ASSERT_TRUE(view.until([&] { return view.status().find("Not sent.") != std::string::npos; })) << view.screen();
    EXPECT_EQ(view.status(), status_line("  ARMED   Not sent.", "a disarm  ? keys  q quit"));
    EXPECT_EQ(view.row(" --  "), "") << "the staged order's row went with the order";
    EXPECT_EQ(view.dialog(), std::vector<std::string>{});
    EXPECT_EQ(orders_sent(), 0u);
    EXPECT_EQ(journal_entries(journal()), std::vector<std::string>{});

    ask_hotkey_order(view, preview);
    if (::testing::Test::HasFatalFailure()) return;
    view.type("y");
    ASSERT_TRUE(view.until([&] { return view.status().find(sent) != std::string::npos; })) << view.screen();
    EXPECT_EQ(view.status(), status_line("  ARMED   " + sent, "a disarm  ? keys  q quit"));
    EXPECT_EQ(orders_sent(), 1u);
  }

  // A fresh quote with the ask at 189.24, then Shift+! on the selected AAPL: the order staged and
  // its preview asked about.
  void ask_hotkey_order(WatchTerminal& view, const std::vector<std::string>& preview) {
    push_quote(189.20, 189.24);
    ASSERT_TRUE(view.until([&] { return view.row(" AAPL ").find(" 189.24 ") != std::string::npos; })) << view.screen();
    view.type("!");
    ASSERT_TRUE(view.shows("Send this order? [y/N]")) << view.screen();
    EXPECT_EQ(view.status(), "  ARMED   Send this order? [y/N]");
    EXPECT_EQ(view.row(" --  "), " --        AAPL      BUY   LIMIT           1       0   189.24            staged");
    std::vector<std::string> dialog = view.dialog();
    ASSERT_EQ(dialog.size(), preview.size()) << view.screen();
    dialog.back().resize(std::min(dialog.back().size(), preview.back().size()));
    EXPECT_EQ(dialog, preview) << view.screen();
  }

  // The order `id`, the row'th of the positions and orders, selected (from the top); c asks with
  // its preview, y cancels it: the status line says so (`cancelled`) and its row shows `row`.
  void c_cancels(WatchTerminal& view, int row_index, const std::string& id, const std::vector<std::string>& preview,
                 const std::string& cancelled, const std::string& row) {
    view.type(std::string(10, 'k') + std::string(static_cast<std::size_t>(row_index), 'j'));
    ASSERT_TRUE(view.until([&] { return view.selected().starts_with(" " + id + " "); })) << view.screen();
    view.type("c");
    ASSERT_TRUE(view.shows("Cancel this order? [y/N]")) << view.screen();
    EXPECT_THAT(view.status(), ::testing::EndsWith("  Cancel this order? [y/N]"));
    EXPECT_EQ(view.dialog(), preview) << view.screen();
    view.type("y");
    ASSERT_TRUE(view.until([&] { return view.status().find(cancelled) != std::string::npos; })) << view.screen();
    ASSERT_TRUE(view.until([&] { return view.row(" " + id + " ") == row; })) << view.screen();
  }

  // The window made 80 x 20: the screen drawn again whole at that size reads `expected`.
  static void resize_redraws(WatchTerminal& view, const std::vector<std::string>& expected) {
    view.resize(80, 20);
    EXPECT_TRUE(view.reads(expected)) << view.screen();
    EXPECT_EQ(view.rows(), expected);
  }

  // q ends the view with status 0, the main screen, cursor and the terminal's modes back.
  static void q_quits(WatchTerminal& view) {
    view.type("q");
    const std::optional<int> status = view.exit_status();
    ASSERT_TRUE(status) << view.screen();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    expect_restored(view);
  }
  // Ctrl-C ends it as SIGINT ends a program (status 130 in a shell), with the screen back too.
  static void ctrl_c_interrupts(WatchTerminal& view) {
    view.type("\x03");
    const std::optional<int> status = view.exit_status();
    ASSERT_TRUE(status) << view.screen();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
    expect_restored(view);
  }
  // SIGHUP (the terminal went) ends it with status 1, the screen and modes put back.
  static void hang_up_ends(WatchTerminal& view) {
    view.hang_up();
    const std::optional<int> status = view.exit_status();
    ASSERT_TRUE(status) << view.screen();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    expect_restored(view);
  }
  static void expect_restored(const WatchTerminal& view) {
    EXPECT_FALSE(view.model().alternate());
    EXPECT_TRUE(view.model().cursor_visible());
    EXPECT_TRUE(view.model().autowrap());
    EXPECT_FALSE(view.model().synchronized());
    EXPECT_TRUE(view.echoes()) << "the terminal shows what is typed again";
  }

  TempDir data;     // the journal's
  TempDir runtime;  // the agent's
};

// ---------------------------------------------------------------------------------------------
// DXtrade

class WatchDx : public SandboxSession, public WatchFixture {
 protected:
  void SetUp() override {
    SandboxSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    start_platform();
    std::ifstream in(config_path);
    const std::string base((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(config_path, std::ios::trunc) << base << "\n[agent]\nenabled = true\nidle_timeout = 30\n";
  }
  void TearDown() override {
    if (platform) stop_agent();
    SandboxSession::TearDown();
  }

  std::unique_ptr<WatchTerminal> watch(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {ORVANE_CLI_PATH, "-c", config_path};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("watch");
    return std::make_unique<WatchTerminal>(argv, env());
  }
  CliRun cli(const std::vector<std::string>& args) override { return run(args, env()); }
  void push_quote(double bid, double ask) override {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    const nlohmann::json quote = {{"symbol", "AAPL"},    {"bid", bid},     {"ask", ask},    {"markPrice", 189.11},
                                  {"date", now.count()}, {"bidSize", 300}, {"askSize", 200}};
    platform->push_frame(
        sandbox::push_frame_of({sandbox::push_envelope("QUOTE", nullptr, nlohmann::json::array({quote}))}));
  }
  // The account's positions pushed again, AAPL's with this quantity and cost basis.
  void push_position(double quantity, double cost_basis) {
    nlohmann::json positions = scenario.raw["accounts"][0]["positions"];
    positions[0]["quantity"] = quantity;
    positions[0]["costBasis"] = cost_basis;
    platform->push_frame(sandbox::push_frame_of({sandbox::push_envelope("POSITIONS", "DX-PAPER-1001", positions)}));
  }
  std::size_t orders_sent() override { return platform->requests_to("/api/orders/single").size(); }
  std::size_t logins() const { return platform->requests_to("/api/auth/login").size(); }

  // The order request's terms.
  nlohmann::json sent_order(std::size_t i = 0) const {
    nlohmann::json sent = nlohmann::json::parse(platform->requests_to("/api/orders/single").at(i).body);
    sent.erase("requestId");
    return sent;
  }

  // The demo account's first screen with AAPL's position row and the order rows given.
  static std::vector<std::string> first_screen(const std::string& aapl, const std::vector<std::string>& orders) {
    std::vector<std::string> rows = {
        " Account DX-PAPER-1001  Paper  Connected  updated Ns ago",
        " Equity 102480.15   Cash 61890.00   Available 87250.40   Open P&L +1312.75",
        "",
        " Positions (3)",
        " Symbol      Qty  Cost Basis      Bid  Bid Sz      Ask  Ask Sz     Last  Age   Open P&L  Borrow",
        aapl,
        " MSFT         40      415.50   415.40     100   415.46     100   415.43   Ns      -2.80  ETB",
        " TSLA        -25      178.85   178.80     100   178.86     100   178.83   Ns      +0.50  HTB",
        "",
        " Orders (" + std::to_string(orders.size()) + ")",
        " ID        Symbol    Side  Type          Qty  Filled    Price  Status    Stage  Ack",
    };
    rows.insert(rows.end(), orders.begin(), orders.end());
    rows.insert(rows.end(), {
                                "",
                                " Short locates (2)",
                                " ID        Symbol      Qty  Status    Available    Rate",
                                " 880001    GME         500  Quoted          500   0.035",
                                " 880002    TSLA        100  Accepted        100    0.02",
                            });
    return screen_of(rows);
  }
  static constexpr const char* kAapl =
      " AAPL        150      182.75   189.10     100   189.12     100   189.11   Ns    +954.00  ETB";
  static constexpr const char* kOrder1 =
      " 5550001   AAPL      BUY   LIMIT          50       0   176.50  WORKING   acknowledged";
  static constexpr const char* kOrder2 =
      " 5550002   MSFT      SELL  STOP_LIMIT     40       0   405.00  WORKING   acknowledged";

  // The preview of the hotkey's order, the request id (made afresh for each) cut after its prefix.
  static std::vector<std::string> preview() {
    return {
        "=== Order preview ===",
        "Account:        DX-PAPER-1001 (Paper)",
        "Symbol:         AAPL",
        "Side:           BUY",
        "Quantity:       1",
        "Type:           LIMIT",
        "Limit price:    189.24",
        "Time in force:  DAY",
        "Last price:     189.11 (bid 189.1, ask 189.12)",
        "Buying power:   348812.36 after the order (-189.24), pattern day trader: no",
        "Request id:     gwt-uid-",
    };
  }
  // The order the hotkey sends: what the preview showed.
  static nlohmann::json hotkey_order() {
    return {{"accountId", "DX-PAPER-1001"},
            {"additionalParameters", {{"DXBRO_ROUTING", "SMART"}}},
            {"legs", {{{"positionEffect", "OPENING"}, {"ratioQuantity", 1}, {"symbol", "AAPL"}}}},
            {"limitPrice", 189.24},
            {"orderSide", "BUY"},
            {"orderType", "LIMIT"},
            {"quantity", 1},
            {"timeInForce", "DAY"}};
  }
};

// Through the agent, which serves both views on its one session: the first screen, a pushed
// position change, the hotkeys (off, then armed: n, then y) and q; then, in a second view, a
// resize, a cancel and Ctrl-C while an order waits for its answer, which sends nothing.
TEST_F(WatchDx, ThroughTheAgent) {
  const std::string aapl_175 =
      " AAPL        175      183.10   189.10     100   189.12     100   189.11   Ns   +1051.75  ETB";
  const std::string order_3 = " 7000001   AAPL      BUY   LIMIT           1       0   189.24  WORKING   acknowledged";
  {
    auto view = watch();
    ASSERT_TRUE(view->reads(first_screen(kAapl, {kOrder1, kOrder2}))) << view->screen();
    EXPECT_EQ(view->rows(), first_screen(kAapl, {kOrder1, kOrder2}));
    EXPECT_THAT(view->transcript(), StartsWith("Connecting to " + platform->base_url() + " (Dxtrade)...\r\n"))
        << "the agent's connect, before the screen";

    push_position(175, 183.10);
    ASSERT_TRUE(view->until([&] { return view->row(" AAPL ") == aapl_175; })) << view->screen();

    hotkey_buys_one_at_the_ask(*view, preview(), "Order 7000001: WORKING");
    if (HasFatalFailure()) return;
    EXPECT_EQ(sent_order(), hotkey_order());
    // Acknowledged within some milliseconds of the y.
    ASSERT_TRUE(view->until([&] { return view->row(" 7000001 ") == order_3 + "  N ms"; })) << view->screen();
    EXPECT_EQ(journal_entries(journal()), (std::vector<std::string>{
                                              "request order buy AAPL 1 --limit 189.24 --tif day",
                                              "outcome order buy AAPL 1 --limit 189.24 --tif day -> WORKING",
                                          }));
    q_quits(*view);
  }
  {
    auto view = watch();
    // The order the first view sent, without an acknowledgement time: this view did not send it.
    const std::vector<std::string> orders = {kOrder1, kOrder2, order_3};
    ASSERT_TRUE(view->reads(first_screen(aapl_175, orders))) << view->screen();
    EXPECT_EQ(view->transcript().find("Connecting"), std::string::npos);

    resize_redraws(*view, {
                              " Account DX-PAPER-1001  Paper  Connected  updated Ns ago",
                              " Equity 102480.15   Cash 61890.00   Available 87250.40   Open P&L +1312.75",
                              "",
                              " Positions (3)",
                              " Symbol      Qty  Cost Basis      Bid      Ask     Last  Age   Open P&L  Borrow",
                              " AAPL        175      183.10   189.10   189.12   189.11   Ns   +1051.75  ETB",
                              " MSFT         40      415.50   415.40   415.46   415.43   Ns      -2.80  ETB",
                              " TSLA        -25      178.85   178.80   178.86   178.83   Ns      +0.50  HTB",
                              "",
                              " Orders (3)",
                              " ID       Symbol  Side  Qty  Filled   Price  Status   Stage  Ack",
                              " 5550001  AAPL    BUY    50       0  176.50  WORKING  acknowledged",
                              " 5550002  MSFT    SELL   40       0  405.00  WORKING  acknowledged",
                              " 7000001  AAPL    BUY     1       0  189.24  WORKING  acknowledged",
                              "",
                              " Short locates (2)",
                              " ID        Symbol      Qty  Status    Available    Rate",
                              " 880001    GME         500  Quoted          500   0.035",
                              " 880002    TSLA        100  Accepted        100    0.02",
                              status_line(" Hotkeys off", "a arm  ? keys  q quit", 80),
                          });
    c_cancels(*view, 3, "5550001",
              {"=== Cancel preview ===", "Account:        DX-PAPER-1001 (Paper)",
               "Order 5550001: AAPL BUY 50 LIMIT 176.5 WORKING"},
              "Order 5550001: CANCELLED", " 5550001  AAPL    BUY    50       0  176.50  CANCELED  cancelled");
    ASSERT_EQ(platform->requests_to("/api/orders/cancel").size(), 1u);
    EXPECT_EQ(platform->requests_to("/api/orders/cancel")[0].target,
              "/api/orders/cancel?accountId=DX-PAPER-1001&orderChainId=5550001");
    EXPECT_EQ(journal_entries(journal()), (std::vector<std::string>{
                                              "request order buy AAPL 1 --limit 189.24 --tif day",
                                              "outcome order buy AAPL 1 --limit 189.24 --tif day -> WORKING",
                                              "request order cancel 5550001",
                                              "outcome order cancel 5550001 -> CANCELLED",
                                          }));

    view->type("akkkkk");
    ASSERT_TRUE(view->until([&] { return view->selected().starts_with(" AAPL "); })) << view->screen();
    push_quote(189.20, 189.24);
    ASSERT_TRUE(view->until([&] { return view->row(" AAPL ").find(" 189.24 ") != std::string::npos; }))
        << view->screen();
    view->type("!");
    ASSERT_TRUE(view->shows("Send this order? [y/N]")) << view->screen();
    ctrl_c_interrupts(*view);
  }
  // The agent's next command runs once the view's has ended, declined.
  CliRun orders = cli({"orders"});
  EXPECT_EQ(orders.status, 0) << orders.err;
  EXPECT_EQ(orders_sent(), 1u);
  EXPECT_EQ(journal_entries(journal()).size(), 4u);
  EXPECT_EQ(logins(), 1u) << "one session served both views";
}

// On a session of the view's own (--no-agent, though the configuration enables the agent): the
// first screen, a hotkey's order after n and y, and a cancel of that order; q, and no agent ran.
TEST_F(WatchDx, OnASessionOfItsOwn) {
  auto view = watch({"--no-agent"});
  ASSERT_TRUE(view->reads(first_screen(kAapl, {kOrder1, kOrder2}))) << view->screen();
  hotkey_buys_one_at_the_ask(*view, preview(), "Order 7000001: WORKING");
  if (HasFatalFailure()) return;
  EXPECT_EQ(sent_order(), hotkey_order());
  c_cancels(*view, 5, "7000001",
            {"=== Cancel preview ===", "Account:        DX-PAPER-1001 (Paper)",
             "Order 7000001: AAPL BUY 1 LIMIT 189.24 WORKING"},
            "Order 7000001: CANCELLED",
            " 7000001   AAPL      BUY   LIMIT           1       0   189.24  CANCELED  cancelled  N ms");
  ASSERT_EQ(platform->requests_to("/api/orders/cancel").size(), 1u);
  EXPECT_EQ(platform->requests_to("/api/orders/cancel")[0].target,
            "/api/orders/cancel?accountId=DX-PAPER-1001&orderChainId=7000001");
  EXPECT_EQ(journal_entries(journal()), (std::vector<std::string>{
                                            "request order buy AAPL 1 --limit 189.24 --tif day",
                                            "outcome order buy AAPL 1 --limit 189.24 --tif day -> WORKING",
                                            "request order cancel 7000001",
                                            "outcome order cancel 7000001 -> CANCELLED",
                                        }));
  q_quits(*view);
  EXPECT_EQ(cli({"agent", "status"}).status, 1) << "no agent was started";
  EXPECT_EQ(logins(), 1u);
}

// ---------------------------------------------------------------------------------------------
// IBKR

class WatchIbkr : public ::testing::Test, public WatchFixture {
 protected:
  void SetUp() override {
    auto tws = demo_tws_scenario();
    ASSERT_TRUE(tws) << tws.error();
    gateway.emplace(std::move(*tws));
    ASSERT_TRUE(gateway->start());
    config = home.write("config.toml", "[broker]\nbase_url = \"https://dx.example.test\"\ngateway_address = \"" +
                                           gateway->address() + "\"\n[agent]\nenabled = true\nidle_timeout = 30\n");
  }
  void TearDown() override {
    if (gateway) {
      stop_agent();
      gateway->stop();
    }
  }

  std::unique_ptr<WatchTerminal> watch(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {ORVANE_CLI_PATH, "-c", config, "--broker", "ibkr"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("watch");
    return std::make_unique<WatchTerminal>(argv, env());
  }
  CliRun cli(const std::vector<std::string>& args) override {
    std::vector<std::string> full = {"-c", config, "--broker", "ibkr"};
    full.insert(full.end(), args.begin(), args.end());
    return run_cli(full, env());
  }
  // TWS's ticks of a new bid and ask, on every AAPL quote subscription still open.
  void push_quote(double bid, double ask) override {
    using sandbox::tws::FromClient;
    std::set<std::string> cancelled;
    for (const auto& r : gateway->received(FromClient::CancelMarketData)) cancelled.insert(r.fields.at(2));
    for (const auto& r : gateway->received(FromClient::RequestMarketData)) {
      if (r.fields.at(4) != "AAPL" || !r.fields.at(16).empty() || cancelled.contains(r.fields.at(2))) continue;
      const std::int32_t ticker = std::stoi(r.fields.at(2));
      gateway->push(sandbox::tws::tick_price(ticker, 1, bid, 300));
      gateway->push(sandbox::tws::tick_price(ticker, 2, ask, 200));
    }
  }
  void set_position(double quantity, double cost_basis) {
    sandbox::tws::PositionRow aapl;
    aapl.account = "DU1234567";
    aapl.contract.con_id = 265598;
    aapl.contract.symbol = "AAPL";
    aapl.contract.sec_type = "STK";
    aapl.contract.exchange = "NASDAQ";
    aapl.contract.currency = "USD";
    aapl.position = quantity;
    aapl.avg_cost = cost_basis;
    gateway->set_position(aapl);
  }
  std::size_t orders_sent() override { return gateway->received(sandbox::tws::FromClient::PlaceOrder).size(); }
  // The ids of the orders cancelled.
  std::vector<std::string> cancels() const {
    std::vector<std::string> ids;
    for (const auto& r : gateway->received(sandbox::tws::FromClient::CancelOrder)) ids.push_back(r.fields.at(2));
    return ids;
  }
  // The hotkey's order as TWS took it: a limit buy of one AAPL at the ask pushed, for the day.
  void expect_hotkey_order() const {
    const auto placed = gateway->placed_orders();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].contract.symbol, "AAPL");
    EXPECT_EQ(placed[0].action, "BUY");
    EXPECT_EQ(placed[0].total_quantity, 1);
    EXPECT_EQ(placed[0].order_type, "LMT");
    EXPECT_EQ(placed[0].lmt_price, 189.24);
    EXPECT_EQ(placed[0].tif, "DAY");
    EXPECT_EQ(placed[0].account, "DU1234567");
    EXPECT_TRUE(placed[0].transmit);
  }

  static std::vector<std::string> first_screen(const std::string& aapl, const std::vector<std::string>& orders) {
    std::vector<std::string> rows = {
        " Account DU1234567  Paper  Connected  updated Ns ago",
        " Equity 102480.15   Cash 61890.00   Available 87250.40   Open P&L +1312.75",
        "",
        " Positions (3)",
        " Symbol      Qty  Cost Basis      Bid  Bid Sz      Ask  Ask Sz     Last  Age   Open P&L  Borrow",
        aapl,
        " MSFT         40      415.50       --      --       --      --       --   --         --  HTB",
        " TSLA        -25      178.85       --      --       --      --       --   --         --  --",
        "",
        " Orders (" + std::to_string(orders.size()) + ")",
        " ID        Symbol    Side  Type          Qty  Filled    Price  Status    Stage  Ack",
    };
    rows.insert(rows.end(), orders.begin(), orders.end());
    return screen_of(rows);
  }
  static constexpr const char* kAapl =
      " AAPL        150      182.75   189.10     300   189.12     200   189.11   Ns    +954.00  ETB";
  static constexpr const char* kOrder1 =
      " 91        AAPL      BUY   LIMIT          50       0   176.50  WORKING   acknowledged";
  static constexpr const char* kOrder2 =
      " 92        MSFT      SELL  STOP_LIMIT     40       0   405.00  PENDING   acknowledged";
  static std::vector<std::string> preview() {
    return {
        "=== Order preview ===",
        "Account:        DU1234567 (Paper)",
        "Symbol:         AAPL",
        "Side:           BUY",
        "Quantity:       1",
        "Type:           LIMIT",
        "Limit price:    189.24",
        "Time in force:  DAY",
        "Last price:     189.11 (bid 189.1, ask 189.12)",
        "Request id:     ",
    };
  }

  TempDir home;  // the configuration's
  std::string config;
  std::optional<sandbox::tws::Gateway> gateway;
};

// Through the agent: the first screen, a position TWS reports changed, the hotkeys (off, then
// armed: n, then y), a resize, a cancel and Ctrl-C.
TEST_F(WatchIbkr, ThroughTheAgent) {
  auto view = watch();
  ASSERT_TRUE(view->reads(first_screen(kAapl, {kOrder1, kOrder2}))) << view->screen();
  EXPECT_EQ(view->rows(), first_screen(kAapl, {kOrder1, kOrder2}));
  set_position(175, 183.1);
  const std::string aapl_175 =
      " AAPL        175      183.10   189.10     300   189.12     200   189.11   Ns   +1051.75  ETB";
  ASSERT_TRUE(view->until([&] { return view->row(" AAPL ") == aapl_175; })) << view->screen();

  // The declined preview took order id 101.
  hotkey_buys_one_at_the_ask(*view, preview(), "Order 102: WORKING");
  if (HasFatalFailure()) return;
  expect_hotkey_order();
  resize_redraws(*view, {
                            " Account DU1234567  Paper  Connected  updated Ns ago",
                            " Equity 102480.15   Cash 61890.00   Available 87250.40   Open P&L +1312.75",
                            "",
                            " Positions (3)",
                            " Symbol      Qty  Cost Basis      Bid      Ask     Last  Age   Open P&L  Borrow",
                            " AAPL        175      183.10   189.10   189.12   189.11   Ns   +1051.75  ETB",
                            " MSFT         40      415.50       --       --       --   --         --  HTB",
                            " TSLA        -25      178.85       --       --       --   --         --  --",
                            "",
                            " Orders (3)",
                            " ID   Symbol  Side  Qty  Filled   Price  Status   Stage  Ack",
                            " 91   AAPL    BUY    50       0  176.50  WORKING  acknowledged",
                            " 92   MSFT    SELL   40       0  405.00  PENDING  acknowledged",
                            " 102  AAPL    BUY     1       0  189.24  WORKING  acknowledged  N ms",
                            "",
                            "",
                            "",
                            "",
                            "",
                            status_line("  ARMED   Order 102: WORKING", "a disarm  ? keys  q quit", 80),
                        });
  c_cancels(
      *view, 3, "91",
      {"=== Cancel preview ===", "Account:        DU1234567 (Paper)", "Order 91: AAPL BUY 50 LIMIT 176.5 WORKING"},
      "Order 91: CANCELLED", " 91   AAPL    BUY    50       0  176.50  CANCELLED  cancelled");
  EXPECT_EQ(cancels(), std::vector<std::string>{"91"});
  EXPECT_EQ(journal_entries(journal()), (std::vector<std::string>{
                                            "request order buy AAPL 1 --limit 189.24 --tif day",
                                            "outcome order buy AAPL 1 --limit 189.24 --tif day -> WORKING",
                                            "request order cancel 91",
                                            "outcome order cancel 91 -> CANCELLED",
                                        }));
  ctrl_c_interrupts(*view);
}

// On a connection of its own: the first screen, a hotkey's order after n and y, a cancel of that
// order, q; no agent ran.
TEST_F(WatchIbkr, OnAConnectionOfItsOwn) {
  auto view = watch({"--no-agent"});
  ASSERT_TRUE(view->reads(first_screen(kAapl, {kOrder1, kOrder2}))) << view->screen();
  hotkey_buys_one_at_the_ask(*view, preview(), "Order 102: WORKING");
  if (HasFatalFailure()) return;
  expect_hotkey_order();
  c_cancels(
      *view, 5, "102",
      {"=== Cancel preview ===", "Account:        DU1234567 (Paper)", "Order 102: AAPL BUY 1 LIMIT 189.24 WORKING"},
      "Order 102: CANCELLED",
      " 102       AAPL      BUY   LIMIT           1       0   189.24  CANCELLED  cancelled  N ms");
  EXPECT_EQ(cancels(), std::vector<std::string>{"102"});
  EXPECT_EQ(journal_entries(journal()), (std::vector<std::string>{
                                            "request order buy AAPL 1 --limit 189.24 --tif day",
                                            "outcome order buy AAPL 1 --limit 189.24 --tif day -> WORKING",
                                            "request order cancel 102",
                                            "outcome order cancel 102 -> CANCELLED",
                                        }));
  q_quits(*view);
  EXPECT_EQ(cli({"agent", "status"}).status, 1) << "no agent was started";
  EXPECT_EQ(gateway->client_ids().size(), 1u) << "the view's own connection only";

  auto again = watch({"--no-agent"});
  ASSERT_TRUE(again->shows("q quit")) << again->screen();
  hang_up_ends(*again);
}

}  // namespace
}  // namespace orvane::testing
