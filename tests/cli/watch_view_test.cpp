#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/support/screen_print.hpp"
#include "cli/support/terminal_model.hpp"
#include "config.hpp"
#include "screen/render.hpp"
#include "watch/hotkeys.hpp"
#include "watch/view.hpp"

namespace orvane::watch {
namespace {

using namespace std::chrono_literals;
using screen::Grid;
using screen::Style;
namespace colors = screen::colors;

const TimePoint kDrawnAt = TimePoint{} + 480000h;

// The rows of a frame without their trailing blanks.
std::vector<std::string> lines(const Grid& grid) {
  std::vector<std::string> out;
  for (int y = 0; y < grid.height(); ++y) {
    std::string row = grid.row_text(y);
    row.erase(row.find_last_not_of(' ') + 1);
    out.push_back(row);
  }
  return out;
}

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The text of `count` cells of row y from column x.
std::string cells(const Grid& grid, int y, int x, int count) {
  std::string out;
  for (int i = x; i < x + count; ++i) screen::append_utf8(out, grid.at(i, y).ch);
  return out;
}

// The column where `text` starts in row y of `grid` (ASCII rows only), or -1.
int column_of(const Grid& grid, int y, std::string_view text) {
  const auto at = grid.row_text(y).find(text);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

// A paper account with three positions (AAPL fresh, TSLA 7 s old, MSFT never quoted), a
// working order, a sent one and a locate.
WatchModel sample_model() {
  WatchModel m;
  m.header = {"1234567", false, 101234.56, 50000.00, 48765.43, 1234.5, kDrawnAt - 1s, Connection::Connected, ""};
  m.positions = {{"AAPL", 100, 185.20, 406.00}, {"TSLA", -50, 250.00, -242.50}, {"MSFT", 10, 400.00, std::nullopt}};
  m.symbols["AAPL"] = {{189.25, 189.27, 189.26, 300, 200, kDrawnAt - 400ms}, "ETB", 1, 0.01};
  m.symbols["TSLA"] = {{245.10, 245.20, 245.15, 100, 100, kDrawnAt - 7s}, "HTB", 1, 0.01};
  m.orders = {{"5550001", "AAPL", "BUY", "LIMIT", 100, 0, 188.50, "WORKING", Stage::Acknowledged, 84ms},
              {"", "MSFT", "SELL", "LIMIT", 10, 0, 410.00, "", Stage::Sent, std::nullopt}};
  m.locates = {{"L-1001", "GME", 500, "Quoted", 500, 0.015}};
  return m;
}

Grid draw(const WatchModel& model, int width, int height, const Highlights& highlights = {}) {
  return draw_watch(model, width, height, kDrawnAt, highlights);
}

TEST(WatchView, TheWholeScreenAtANormalWidth) {
  const std::vector<std::string> expected = {
      " Account 1234567  Paper  Connected                                                   updated 1s ago",
      " Equity 101234.56   Cash 50000.00   Available 48765.43   Open P&L +1234.50",
      "",
      " Positions (3)",
      " Symbol      Qty  Cost Basis      Bid  Bid Sz      Ask  Ask Sz     Last  Age   Open P&L  Borrow",
      " AAPL        100      185.20   189.25     300   189.27     200   189.26   0s    +406.00  ETB",
      " TSLA        -50      250.00   245.10     100   245.20     100   245.15   7s    -242.50  HTB",
      " MSFT         10      400.00       --      --       --      --       --   --         --  --",
      "",
      " Orders (2)",
      " ID        Symbol    Side  Type      Qty  Filled    Price  Status    Stage            Ack",
      " 5550001   AAPL      BUY   LIMIT     100       0   188.50  WORKING   acknowledged   84 ms",
      " --        MSFT      SELL  LIMIT      10       0   410.00            sent",
      "",
      " Short locates (1)",
      " ID        Symbol      Qty  Status    Available    Rate",
      " L-1001    GME         500  Quoted          500   0.015",
      "",
      "",
      " Hotkeys off                                                                  a arm  ? keys  q quit",
  };
  EXPECT_EQ(lines(draw(sample_model(), 100, 20)), expected);
}

TEST(WatchView, NarrowScreensDropColumnsWhole) {
  const WatchModel model = sample_model();
  // 80: the sizes go, then the order's type; the figures' room to grow goes before a column.
  // The blank lines between the sections give way to the rows.
  EXPECT_EQ(lines(draw(model, 80, 15)),
            (std::vector<std::string>{
                " Account 1234567  Paper  Connected                               updated 1s ago",
                " Equity 101234.56   Cash 50000.00   Available 48765.43   Open P&L +1234.50",
                " Positions (3)",
                " Symbol      Qty  Cost Basis      Bid      Ask     Last  Age   Open P&L  Borrow",
                " AAPL        100      185.20   189.25   189.27   189.26   0s    +406.00  ETB",
                " TSLA        -50      250.00   245.10   245.20   245.15   7s    -242.50  HTB",
                " MSFT         10      400.00       --       --       --   --         --  --",
                " Orders (2)",
                " ID       Symbol  Side  Qty  Filled   Price  Status   Stage           Ack",
                " 5550001  AAPL    BUY   100       0  188.50  WORKING  acknowledged  84 ms",
                " --       MSFT    SELL   10       0  410.00           sent",
                " Short locates (1)",
                " ID        Symbol      Qty  Status    Available    Rate",
                " L-1001    GME         500  Quoted          500   0.015",
                " Hotkeys off                                              a arm  ? keys  q quit",
            }));
  // 40, the narrowest: what stays of each table, the header's open P&L and available funds.
  EXPECT_EQ(lines(draw(model, 40, 20)), (std::vector<std::string>{
                                            " Account 1234567  Paper  Connected",
                                            " Available 48765.43   Open P&L +1234.50",
                                            "",
                                            " Positions (3)",
                                            " Symbol  Qty     Bid     Ask  Open P&L",
                                            " AAPL    100  189.25  189.27   +406.00",
                                            " TSLA    -50  245.10  245.20   -242.50",
                                            " MSFT     10      --      --        --",
                                            "",
                                            " Orders (2)",
                                            " Symbol  Side  Qty   Price  Stage",
                                            " AAPL    BUY   100  188.50  acknowledged",
                                            " MSFT    SELL   10  410.00  sent",
                                            "",
                                            " Short locates (1)",
                                            " ID      Symbol  Qty  Status  Available",
                                            " L-1001  GME     500  Quoted        500",
                                            "",
                                            "",
                                            " Hotkeys off      a arm  ? keys  q quit",
                                        }));
}

TEST(WatchView, ColumnsGoInTheirStatedOrder) {
  struct Case {
    int width;
    std::string metrics, positions, orders;
  };
  const std::vector<Case> cases = {
      {90, " Equity 101234.56   Cash 50000.00   Available 48765.43   Open P&L +1234.50",
       " Symbol  Qty  Cost Basis     Bid  Bid Sz     Ask  Ask Sz    Last  Age  Open P&L  Borrow",
       " ID        Symbol    Side  Type      Qty  Filled    Price  Status    Stage            Ack"},
      {85, " Equity 101234.56   Cash 50000.00   Available 48765.43   Open P&L +1234.50",
       " Symbol      Qty  Cost Basis      Bid      Ask     Last  Age   Open P&L  Borrow",
       " ID       Symbol  Side  Type   Qty  Filled   Price  Status   Stage           Ack"},
      {80, " Equity 101234.56   Cash 50000.00   Available 48765.43   Open P&L +1234.50",
       " Symbol      Qty  Cost Basis      Bid      Ask     Last  Age   Open P&L  Borrow",
       " ID       Symbol  Side  Qty  Filled   Price  Status   Stage           Ack"},
      {70, " Equity 101234.56   Available 48765.43   Open P&L +1234.50",
       " Symbol  Qty  Cost Basis     Bid     Ask    Last  Age  Open P&L",
       " ID       Symbol  Side  Qty  Filled   Price  Status   Stage"},
      {65, " Equity 101234.56   Available 48765.43   Open P&L +1234.50",
       " Symbol  Qty  Cost Basis     Bid     Ask    Last  Age  Open P&L",
       " ID        Symbol    Side    Qty  Filled    Price  Stage"},
      {60, " Equity 101234.56   Available 48765.43   Open P&L +1234.50",
       " Symbol  Qty  Cost Basis     Bid     Ask    Last  Open P&L",
       " ID       Symbol  Side  Qty  Filled   Price  Stage"},
      {55, " Available 48765.43   Open P&L +1234.50", " Symbol      Qty      Bid      Ask     Last   Open P&L",
       " ID        Symbol    Side    Qty    Price  Stage"},
      {45, " Available 48765.43   Open P&L +1234.50", " Symbol  Qty     Bid     Ask  Open P&L",
       " Symbol    Side    Qty    Price  Stage"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> shown = lines(draw(sample_model(), c.width, 20));
    EXPECT_EQ(shown[1], c.metrics) << c.width;
    EXPECT_EQ(shown[4], c.positions) << c.width;
    EXPECT_EQ(shown[10], c.orders) << c.width;
  }
}

TEST(WatchView, ASymbolTooLongForTheColumnsThatStayLeavesTheFiguresOutWhole) {
  WatchModel model = sample_model();
  model.positions = {{"AAPL  240119C00190000.OPRA.X", 3, {}, {}}};
  model.symbols["AAPL  240119C00190000.OPRA.X"] = model.symbols["AAPL"];
  const std::vector<std::string> shown = lines(draw(model, 40, 20));
  EXPECT_EQ(shown[4], " Symbol                        Qty");
  EXPECT_EQ(shown[5], " AAPL  240119C00190000.OPRA.X    3");
}

TEST(WatchView, ATooSmallScreenSaysSoInOneLine) {
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{39, 30}, {100, 9}}) {
    const std::vector<std::string> shown = lines(draw(sample_model(), width, height));
    std::vector<std::string> expected(static_cast<std::size_t>(height));
    expected[0] = std::string("Terminal too small (at least 40x10)").substr(0, static_cast<std::size_t>(width));
    EXPECT_EQ(shown, expected) << width << "x" << height;
  }
}

TEST(WatchView, ShortScreensGiveUpBlanksThenRowsAndKeepTheSelectionInView) {
  WatchModel model = sample_model();
  model.locates.clear();
  model.positions.clear();
  for (int i = 0; i < 12; ++i) model.positions.push_back({"S" + std::to_string(i), double(i + 1), {}, {}});
  model.selected = Selection{Section::Positions, 9};
  const std::vector<std::string> shown = lines(draw(model, 60, 13));
  EXPECT_EQ(shown, (std::vector<std::string>{
                       " Account 1234567  Paper  Connected           updated 1s ago",
                       " Equity 101234.56   Available 48765.43   Open P&L +1234.50",
                       " Positions (12) rows 8-11",
                       " Symbol  Qty  Cost Basis  Bid  Ask  Last  Age  Open P&L",
                       " S7        8          --   --   --    --   --        --",
                       " S8        9          --   --   --    --   --        --",
                       " S9       10          --   --   --    --   --        --",
                       " S10      11          --   --   --    --   --        --",
                       " Orders (2)",
                       " ID       Symbol  Side  Qty  Filled   Price  Stage",
                       " 5550001  AAPL    BUY   100       0  188.50  acknowledged",
                       " --       MSFT    SELL   10       0  410.00  sent",
                       " Hotkeys off                          a arm  ? keys  q quit",
                   }));
  // The selected row (S9) is drawn in reverse across the screen, the others are not.
  const Grid grid = draw(model, 60, 13);
  for (int x = 0; x < 60; ++x) {
    EXPECT_TRUE(grid.at(x, 6).style.reverse) << x;
    EXPECT_FALSE(grid.at(x, 5).style.reverse) << x;
  }
  // When not even one row of each section fits, the locates give way, and the others take
  // the room back.
  EXPECT_EQ(lines(draw(sample_model(), 60, 10)), (std::vector<std::string>{
                                                     " Account 1234567  Paper  Connected           updated 1s ago",
                                                     " Equity 101234.56   Available 48765.43   Open P&L +1234.50",
                                                     " Positions (3) rows 1-2",
                                                     " Symbol  Qty  Cost Basis     Bid     Ask    Last  Open P&L",
                                                     " AAPL    100      185.20  189.25  189.27  189.26   +406.00",
                                                     " TSLA    -50      250.00  245.10  245.20  245.15   -242.50",
                                                     " Orders (2) row 1",
                                                     " ID       Symbol  Side  Qty  Filled   Price  Stage",
                                                     " 5550001  AAPL    BUY   100       0  188.50  acknowledged",
                                                     " Hotkeys off                          a arm  ? keys  q quit",
                                                 }));
}

TEST(WatchView, TheSelectedOrderIsReversed) {
  WatchModel model = sample_model();
  model.selected = Selection{Section::Orders, 1};
  const Grid grid = draw(model, 100, 20);
  EXPECT_EQ(column_of(grid, 12, "MSFT"), 11);
  for (int x = 0; x < 100; ++x) {
    EXPECT_TRUE(grid.at(x, 12).style.reverse) << x;
    EXPECT_FALSE(grid.at(x, 11).style.reverse) << x;
    EXPECT_FALSE(grid.at(x, 5).style.reverse) << x;
  }
}

// The last columns of the quote's figures at 100 columns (the heading row says where).
constexpr int kBidEnd = 36, kBidSizeEnd = 44, kAskEnd = 53, kLastEnd = 70, kAgeEnd = 75;

TEST(WatchView, AStaleQuoteIsDimmed) {
  const Grid grid = draw(sample_model(), 100, 20);
  ASSERT_EQ(column_of(grid, 4, "Bid  Bid Sz      Ask  Ask Sz     Last  Age"), kBidEnd - 2);
  for (const int x : {kBidEnd, kBidSizeEnd, kAskEnd, kLastEnd, kAgeEnd}) {
    EXPECT_FALSE(grid.at(x, 5).style.dim) << x << " of AAPL, 0.4 s old";
    EXPECT_TRUE(grid.at(x, 6).style.dim) << x << " of TSLA, 7 s old";
    EXPECT_TRUE(grid.at(x, 7).style.dim) << x << " of MSFT, never quoted";
  }
  for (const int x : {1, 15, 27, 86}) EXPECT_FALSE(grid.at(x, 6).style.dim) << x;  // symbol, qty, cost, P&L

  // 5 s old is still fresh; a moment more is not.
  WatchModel model = sample_model();
  model.symbols["AAPL"].quote.time = kDrawnAt - 5s;
  EXPECT_FALSE(draw(model, 100, 20).at(kBidEnd, 5).style.dim);
  model.symbols["AAPL"].quote.time = kDrawnAt - 5001ms;
  EXPECT_TRUE(draw(model, 100, 20).at(kBidEnd, 5).style.dim);
}

// AAPL's bid up from 189.25 to 189.31 and its ask down from 189.27 to 189.20 at `changed`.
Highlights moved_quote(WatchModel& model, TimePoint changed) {
  const Highlights first = track_changes({}, model, changed - 2s);
  model.symbols["AAPL"].quote.bid = 189.31;
  model.symbols["AAPL"].quote.ask = 189.20;
  return track_changes(first, model, changed);
}

TEST(WatchView, ChangedDigitsAreHighlightedForAMoment) {
  WatchModel model = sample_model();
  const Highlights highlights = moved_quote(model, kDrawnAt - 300ms);
  const Grid grid = draw(model, 100, 20, highlights);
  EXPECT_EQ(grid.row_text(5).substr(0, 54), " AAPL        100      185.20   189.31     300   189.20");
  const Style up{.fg = colors::black, .bg = colors::green, .bold = true};
  const Style down{.fg = colors::bright_white, .bg = colors::red, .bold = true};
  // "189.31": the "31" changed; "189.20": the "0".
  for (int x = kBidEnd - 5; x <= kBidEnd - 2; ++x) EXPECT_EQ(grid.at(x, 5).style, Style{}) << x;
  for (int x = kBidEnd - 1; x <= kBidEnd; ++x) EXPECT_EQ(grid.at(x, 5).style, up) << x;
  for (int x = kAskEnd - 5; x <= kAskEnd - 1; ++x) EXPECT_EQ(grid.at(x, 5).style, Style{}) << x;
  EXPECT_EQ(grid.at(kAskEnd, 5).style, down);
  EXPECT_EQ(grid.at(kBidEnd + 1, 5), screen::Cell{});  // no arrow with colour
  EXPECT_EQ(grid.at(kLastEnd, 5).style, Style{});      // the last price did not change

  // A moment later the highlight is gone; the runtime learns when.
  EXPECT_EQ(highlights.next_end(kDrawnAt), kDrawnAt + 700ms);
  const Grid later = draw_watch(model, 100, 20, kDrawnAt + 700ms, highlights);
  EXPECT_EQ(later.at(kBidEnd, 5).style, Style{});
  EXPECT_EQ(later.at(kAskEnd, 5).style, Style{});
}

TEST(WatchView, WithoutColourChangesShowInBoldReverseWithArrows) {
  WatchModel model = sample_model();
  model.color = false;
  const Highlights highlights = moved_quote(model, kDrawnAt - 300ms);
  const Grid grid = draw(model, 100, 20, highlights);
  EXPECT_EQ(lines(grid)[5],
            " AAPL        100      185.20   189.31\u25B2    300   189.20\u25BC    200   189.26   0s    +406.00  ETB");
  const Style changed{.bold = true, .reverse = true};
  EXPECT_EQ(grid.at(kBidEnd - 2, 5).style, Style{});
  EXPECT_EQ(grid.at(kBidEnd - 1, 5).style, changed);
  EXPECT_EQ(grid.at(kBidEnd, 5).style, changed);
  EXPECT_EQ(grid.at(kBidEnd + 1, 5), (screen::Cell{U'\u25B2', Style{.bold = true}}));
  EXPECT_EQ(grid.at(kAskEnd - 1, 5).style, Style{});
  EXPECT_EQ(grid.at(kAskEnd, 5).style, changed);
  EXPECT_EQ(grid.at(kAskEnd + 1, 5), (screen::Cell{U'\u25BC', Style{.bold = true}}));
  // On the selected row the changed digits turn back from reverse, and still stand out.
  model.selected = Selection{Section::Positions, 0};
  const Grid selected = draw(model, 100, 20, highlights);
  EXPECT_EQ(selected.at(kBidEnd - 2, 5).style, Style{.reverse = true});
  EXPECT_EQ(selected.at(kBidEnd, 5).style, Style{.bold = true});
  EXPECT_EQ(selected.at(kBidEnd + 1, 5), (screen::Cell{U'\u25B2', Style{.bold = true, .reverse = true}}));
  // No colour anywhere in the frame.
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 100; ++x) {
      EXPECT_EQ(selected.at(x, y).style.fg, screen::Color{}) << x << "," << y;
      EXPECT_EQ(selected.at(x, y).style.bg, screen::Color{}) << x << "," << y;
    }
  }
}

TEST(WatchView, TheHeaderOfALiveAccountAndOfALostConnectionStandsOut) {
  WatchModel model = sample_model();
  model.header.live = true;
  model.header.connection = Connection::SessionEnded;
  model.header.connection_text = "the platform ended the session";
  const Grid grid = draw(model, 100, 20);
  EXPECT_EQ(lines(grid)[0],
            " Account 1234567   LIVE   Session ended: the platform ended the session              updated 1s ago");
  const Style alert{.fg = colors::bright_white, .bg = colors::red, .bold = true};
  for (int x = 18; x <= 23; ++x) EXPECT_EQ(grid.at(x, 0).style, alert) << x;
  EXPECT_EQ(grid.at(26, 0).style, alert);
  EXPECT_EQ(grid.at(25, 0).style, Style{});

  model.color = false;
  model.header.connection = Connection::LoggingIn;
  model.header.connection_text.clear();
  const Grid plain = draw(model, 100, 20);
  EXPECT_EQ(lines(plain)[0],
            " Account 1234567   LIVE   Logging in again                                           updated 1s ago");
  EXPECT_EQ(plain.at(19, 0).style, (Style{.bold = true, .reverse = true}));
  EXPECT_EQ(plain.at(26, 0).style, (Style{.bold = true, .reverse = true}));

  // A paper account says so plainly, in green on a dark theme and a darker green on a light one.
  EXPECT_EQ(draw(sample_model(), 100, 20).at(18, 0).style, Style{.fg = colors::bright_green});
  WatchModel light = sample_model();
  light.theme = Theme::Light;
  EXPECT_EQ(draw(light, 100, 20).at(18, 0).style, Style{.fg = colors::green});
}

TEST(WatchView, TheKeyListShowsOverTheView) {
  WatchModel model = sample_model();
  model.help = true;
  model.help_lines = help_lines(key_map(default_hotkeys()));
  const Grid grid = draw(model, 100, 20);
  std::vector<std::string> box;
  for (int y = 3; y <= 15; ++y) box.push_back(cells(grid, y, 26, 47));
  EXPECT_EQ(box, (std::vector<std::string>{
                     "\u250C\u2500 Keys " + repeat("\u2500", 38) + "\u2510",
                     "\u2502 Up/Down j/k  select a position or an order  \u2502",
                     "\u2502 ?            show or hide this list         \u2502",
                     "\u2502 q            quit                           \u2502",
                     "\u2502 a            arm or disarm the hotkeys      \u2502",
                     "\u2502 c            cancel the selected order      \u2502",
                     "\u2502 Shift+!      limit buy 1 at the ask         \u2502",
                     "\u2502 Shift+@      limit buy 2 at the ask         \u2502",
                     "\u2502 Alt+1        limit sell 1 at the bid - 0.05 \u2502",
                     "\u2502 Alt+2        limit sell 2 at the bid - 0.05 \u2502",
                     "\u2502 Shift+C      close half                     \u2502",
                     "\u2502 Shift+X      close the position             \u2502",
                     "\u2514\u2500 ? or Esc closes " + repeat("\u2500", 27) + "\u2518",
                 }));
  // The view goes on around it.
  EXPECT_EQ(lines(grid)[5],
            " AAPL        100      185.\u2502 ?            show or hide this list         \u2502 0s    +406.00  ETB");

  // Too short for every line: those that fit, then "…".
  const Grid short_screen = draw(model, 100, 10);
  EXPECT_EQ(cells(short_screen, 1, 26, 47), "\u250C\u2500 Keys " + repeat("\u2500", 38) + "\u2510");
  EXPECT_EQ(cells(short_screen, 6, 26, 47), "\u2502 c            cancel the selected order      \u2502");
  EXPECT_EQ(cells(short_screen, 7, 26, 47), "\u2502 \u2026                                           \u2502");
  EXPECT_EQ(cells(short_screen, 8, 26, 47), "\u2514\u2500 ? or Esc closes " + repeat("\u2500", 27) + "\u2518");
}

TEST(WatchView, TheStatusLineAsksAndTheDialogShowsThePreview) {
  WatchModel model = sample_model();
  model.status = {true, "Type the account id to send this order:", true, "1234"};
  model.dialog = {"Account: 1234567 (LIVE)", "Order:   BUY 1 AAPL LIMIT 189.27 DAY", "Bid/ask: 189.25 / 189.27"};
  const Grid grid = draw(model, 60, 12);
  const std::vector<std::string> shown = lines(grid);
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 6, shown.end()),
            (std::vector<std::string>{
                " \u250C" + repeat("\u2500", 56) + "\u2510",
                " \u2502 Account: 1234567 (LIVE)                                \u2502",
                " \u2502 Order:   BUY 1 AAPL LIMIT 189.27 DAY                   \u2502",
                " \u2502 Bid/ask: 189.25 / 189.27                               \u2502",
                " \u2514" + repeat("\u2500", 56) + "\u2518",
                "  ARMED   Type the account id to send this order: 1234",
            }));
  const Style alert{.fg = colors::bright_white, .bg = colors::red, .bold = true};
  EXPECT_EQ(grid.at(1, 11).style, alert);
  EXPECT_EQ(grid.at(10, 11).style, Style{.bold = true});
  EXPECT_EQ(grid.at(54, 11), (screen::Cell{U' ', Style{.reverse = true}}));  // where typing goes on
}

TEST(WatchView, BrokerTextCannotReachTheTerminalAsControls) {
  WatchModel model = sample_model();
  model.positions[0].symbol = "AA\x1b[2J";
  model.header.connection = Connection::Stopped;
  model.header.connection_text = "bye\r\n\x07";
  const Grid grid = draw(model, 100, 20);
  EXPECT_EQ(lines(grid)[5].substr(0, 9), " AA\uFFFD[2J");
  EXPECT_EQ(lines(grid)[0].substr(0, 46), " Account 1234567  Paper  Stopped: bye\uFFFD\uFFFD\uFFFD");
}

TEST(WatchView, FramesReachATerminalAsDrawn) {
  // The first frame, then one with a highlight without colour, a dialog and its question; then
  // the key list: the terminal shows each as the grid holds it.
  WatchModel model = sample_model();
  testing::TerminalModel terminal(100, 20);
  terminal.apply(screen::enter_screen());
  const Grid first = draw(model, 100, 20);
  terminal.apply(screen::render_frame(Grid(), first));
  EXPECT_EQ(terminal.lines(), lines(first));

  model.color = false;
  model.dialog = {"Account: 1234567 (paper)", "Order:   BUY 1 AAPL LIMIT 189.27 DAY"};
  model.status = {true, "Send this order? [y/N]", true, ""};
  const Highlights highlights = moved_quote(model, kDrawnAt - 300ms);
  const Grid second = draw(model, 100, 20, highlights);
  terminal.apply(screen::render_frame(first, second, {.color = false}));
  EXPECT_FALSE(terminal.failed());
  EXPECT_EQ(terminal.lines(), lines(second));
  EXPECT_EQ(terminal.cell(kBidEnd + 1, 5).ch, U'\u25B2');

  model.help = true;
  model.help_lines = help_lines(key_map(default_hotkeys()));
  const Grid third = draw(model, 100, 20, highlights);
  terminal.apply(screen::render_frame(second, third, {.color = false}));
  EXPECT_FALSE(terminal.failed());
  EXPECT_EQ(terminal.lines(), lines(third));
}

TEST(WatchView, FiguresAreTrackedUnderStableKeys) {
  WatchModel model = sample_model();
  model.locates.clear();
  model.positions.resize(1);
  model.orders.resize(2);
  std::vector<std::string> keys;
  for (const FigureText& figure : figures(model)) keys.push_back(figure.key + "=" + figure.text);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "equity=101234.56", "cash=50000.00", "available=48765.43", "open_pl=+1234.50",
                      "position/AAPL#0/quantity=100", "position/AAPL#0/cost_basis=185.20", "quote/AAPL/bid=189.25",
                      "quote/AAPL/bid_size=300", "quote/AAPL/ask=189.27", "quote/AAPL/ask_size=200",
                      "quote/AAPL/last=189.26", "position/AAPL#0/open_pl=+406.00", "order/5550001/quantity=100",
                      "order/5550001/filled=0", "order/5550001/price=188.50",
                      // The sent order has no id yet: its figures are not tracked.
                  }));
}

TEST(WatchView, TheNextRedrawComesWhenSomethingShownWouldChange) {
  WatchModel model = sample_model();
  model.positions.resize(1);  // AAPL, quoted 0.4 s ago
  model.header.updated = kDrawnAt - 300ms;
  // The header's age reads "1s" 0.7 s from now; AAPL's age 0.6 s from now.
  EXPECT_EQ(next_redraw(model, {}, kDrawnAt), kDrawnAt + 600ms);
  model.symbols["AAPL"].quote.time = kDrawnAt - 4900ms;  // stale just after 5 s
  model.header.updated = std::nullopt;
  EXPECT_EQ(next_redraw(model, {}, kDrawnAt), kDrawnAt + 100ms);
  model.symbols["AAPL"].quote.time = kDrawnAt - 10min - 30s;  // "10m" until 11 minutes
  EXPECT_EQ(next_redraw(model, {}, kDrawnAt), kDrawnAt + 30s);
  // A highlight ending first wins.
  const Highlights highlights = moved_quote(model, kDrawnAt - 900ms);
  EXPECT_EQ(next_redraw(model, highlights, kDrawnAt), kDrawnAt + 100ms);
  model.positions.clear();
  EXPECT_EQ(next_redraw(model, {}, kDrawnAt), std::nullopt);
}

}  // namespace
}  // namespace orvane::watch
