#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/support/screen_print.hpp"
#include "cli/support/terminal_model.hpp"
#include "screen/render.hpp"

namespace orvane::screen {
namespace {

using testing::TerminalModel;

// Frame bytes between the synchronized-output markers.
std::string framed(std::string_view body) { return "\x1b[?2026h" + std::string(body) + "\x1b[?2026l"; }

Grid text_grid(int width, int height, std::string_view row0, Style style = {}) {
  Grid grid(width, height);
  grid.put(0, 0, row0, style);
  return grid;
}

TEST(ScreenRender, FirstFrameClearsAndWritesWhatIsNotBlank) {
  Grid frame(10, 3);
  frame.put(0, 0, "ab");
  frame.put(3, 1, "c", Style{.bold = true});
  EXPECT_EQ(render_frame(Grid(), frame), framed("\x1b[m\x1b[2J\x1b[Hab\x1b[2;4H\x1b[1mc\x1b[m"));
}

TEST(ScreenRender, NothingChangedWritesNothing) {
  const Grid frame = text_grid(10, 2, "hello", Style{.fg = colors::red});
  EXPECT_EQ(render_frame(frame, frame), "");
  EXPECT_EQ(render_frame(Grid(), Grid()), "");
}

TEST(ScreenRender, OnlyChangedRunsAreWritten) {
  struct Case {
    const char* name;
    std::string before, after, bytes;
  };
  const std::vector<Case> cases = {
      {"one cell", "hello", "hallo", "\x1b[1;2Ha"},
      // One unchanged cell between two runs is cheaper to write again than to move over.
      {"a run with a short gap", "price 189.25", "price 190.10", "\x1b[1;8H90.10"},
      {"a long gap", "abcdefghijkl", "aXcdefghijYl", "\x1b[1;2HX\x1b[8CY"},
      {"the row's last cell", "abcdefghijklmnopqrst", "abcdefghijklmnopqrsT", "\x1b[1;20HT"},
      {"shorter text leaves blanks", "189.25", "9.5", "\x1b[H9.5   "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_frame(text_grid(20, 2, c.before), text_grid(20, 2, c.after)), framed(c.bytes)) << c.name;
  }
}

TEST(ScreenRender, CursorMovesTakeTheShortestForm) {
  Grid after(120, 40);
  after.put(100, 20, "x");
  after.put(100, 21, "y");  // down one and left one: shorter than CUP
  after.put(0, 22, "z");    // down one and CR
  after.put(5, 22, "v");    // right four
  EXPECT_EQ(render_frame(Grid(120, 40), after), framed("\x1b[21;101Hx\x1b[B\x1b[Dy\x1b[B\rz\x1b[4Cv"));
  // Where a relative move is only as short, CUP.
  Grid small(10, 5);
  small.put(5, 1, "a");
  small.put(0, 2, "b");
  EXPECT_EQ(render_frame(Grid(10, 5), small), framed("\x1b[2;6Ha\x1b[3Hb"));
}

TEST(ScreenRender, NoRelativeMoveAfterTheLastColumnOrAWideCharacter) {
  Grid after(20, 20);
  after.put(8, 10, "a");
  after.put(8, 11, "b");  // the cursor is known: a relative move
  after.put(19, 12, "p");
  after.put(19, 13, "q");  // after the last column: CUP
  after.put(2, 15, "\xe4\xb8\xad");
  after.put(4, 15, "x");  // after a wide character: CUP
  EXPECT_EQ(render_frame(Grid(20, 20), after),
            framed("\x1b[11;9Ha\x1b[B\x1b[Db\x1b[13;20Hp\x1b[14;20Hq\x1b[16;3H\xe4\xb8\xad\x1b[16;5Hx"));
}

TEST(ScreenRender, StyleChangesAreMinimal) {
  struct Case {
    const char* name;
    Style first, second;
    std::string first_sgr, change;
  };
  const Style red{.fg = colors::red};
  const std::vector<Case> cases = {
      {"default to bold", {}, {.bold = true}, "", "\x1b[1m"},
      {"one colour to another",
       {.fg = colors::red, .bold = true},
       {.fg = colors::green, .bold = true},
       "\x1b[1;31m",
       "\x1b[32m"},
      {"bold to dim: a reset is shorter", {.bold = true}, {.dim = true}, "\x1b[1m", "\x1b[0;2m"},
      {"reverse off", {.fg = colors::red, .reverse = true}, red, "\x1b[7;31m", "\x1b[27m"},
      {"to the default", {.bg = colors::blue, .bold = true, .underline = true}, {}, "\x1b[1;4;44m", "\x1b[m"},
      {"palette colours", {}, {.fg = Color::palette(208), .bg = Color::palette(17)}, "", "\x1b[38;5;208;48;5;17m"},
      {"bright colours",
       {.fg = colors::bright_red, .bg = colors::bright_white},
       {.fg = colors::bright_black},
       "\x1b[91;107m",
       "\x1b[0;90m"},
      {"an attribute more",
       {.dim = true, .underline = true},
       {.dim = true, .reverse = true, .underline = true},
       "\x1b[2;4m",
       "\x1b[7m"},
  };
  for (const Case& c : cases) {
    Grid after(4, 1);
    after.put(0, 0, "x", c.first);
    after.put(1, 0, "y", c.second);
    const std::string end = c.second == Style{} ? "" : "\x1b[m";
    EXPECT_EQ(render_frame(Grid(4, 1), after), framed("\x1b[H" + c.first_sgr + "x" + c.change + "y" + end)) << c.name;
  }
}

TEST(ScreenRender, WideCharacters) {
  // A wide character over two narrow ones; a narrow one over its right half.
  EXPECT_EQ(render_frame(text_grid(10, 1, "abcd"), text_grid(10, 1,
                                                             "a\xe4\xb8\xad"
                                                             "d")),
            framed("\x1b[1;2H\xe4\xb8\xad"));
  Grid after = text_grid(10, 1, "  \xe4\xb8\xad");
  after.put(3, 0, "a");
  EXPECT_EQ(render_frame(text_grid(10, 1, "  \xe4\xb8\xad"), after), framed("\x1b[1;3H a"));
  // A change of the wide character's style rewrites it from its first half.
  Grid bold = text_grid(10, 1, "  \xe4\xb8\xad");
  bold.put(2, 0, "\xe4\xb8\xad", {.bold = true});
  EXPECT_EQ(render_frame(text_grid(10, 1, "  \xe4\xb8\xad"), bold), framed("\x1b[1;3H\x1b[1m\xe4\xb8\xad\x1b[m"));
}

TEST(ScreenRender, TextClippedAtTheRightEdge) {
  Grid after(10, 2);
  after.put(7, 0, "abc\xe4\xb8\xad");
  after.put(0, 1, "z");
  EXPECT_EQ(render_frame(Grid(10, 2), after), framed("\x1b[1;8Habc\x1b[2Hz"));
}

TEST(ScreenRender, ResizeRepaintsEverything) {
  const Grid before = text_grid(10, 2, "abc");
  EXPECT_EQ(render_frame(before, text_grid(12, 2, "abc")), framed("\x1b[m\x1b[2J\x1b[Habc"));
  EXPECT_EQ(render_frame(before, text_grid(10, 1, "abd")), framed("\x1b[m\x1b[2J\x1b[Habd"));
  Grid blue(3, 1);
  blue.clear({.bg = colors::blue});
  EXPECT_EQ(render_frame(before, blue), framed("\x1b[m\x1b[2J\x1b[H\x1b[44m   \x1b[m"));
  EXPECT_EQ(render_frame(before, Grid()), framed("\x1b[m\x1b[2J"));
}

TEST(ScreenRender, WithoutColourStylesKeepTheirAttributesOnly) {
  const RenderOptions no_color{.color = false};
  Grid after(4, 1);
  after.put(0, 0, "x", {.fg = colors::red, .bold = true});
  after.put(1, 0, "y", {.fg = colors::green, .bg = Color::palette(17), .bold = true});
  after.put(2, 0, "z", {.fg = colors::green, .reverse = true});
  EXPECT_EQ(render_frame(Grid(4, 1), after, no_color), framed("\x1b[H\x1b[1mxy\x1b[0;7mz\x1b[m"));
  // A change of colour alone is no change; a blank coloured cell is blank.
  EXPECT_EQ(
      render_frame(text_grid(4, 1, "x", {.fg = colors::red}), text_grid(4, 1, "x", {.fg = colors::green}), no_color),
      "");
  Grid blue(3, 1);
  blue.clear({.bg = colors::blue});
  EXPECT_EQ(render_frame(Grid(), blue, no_color), framed("\x1b[m\x1b[2J"));
}

TEST(ScreenRender, EnteringAndLeavingTheScreen) {
  EXPECT_EQ(enter_screen(), "\x1b[?1049h\x1b[?25l\x1b[?7l");
  EXPECT_EQ(leave_screen(), "\x1b[?2026l\x1b[m\x1b[?7h\x1b[?25h\x1b[?1049l");

  TerminalModel terminal(20, 3);
  terminal.apply("$ orvane-cli watch");
  terminal.apply(enter_screen());
  EXPECT_TRUE(terminal.alternate());
  EXPECT_FALSE(terminal.cursor_visible());
  EXPECT_FALSE(terminal.autowrap());
  EXPECT_EQ(terminal.text(), "\n\n\n");
  Grid frame(20, 3);
  frame.put(0, 0, "AAPL", {.fg = colors::green});
  frame.put(0, 2, "status: connected", {.reverse = true});
  const std::string bytes = render_frame(Grid(), frame);
  terminal.apply(bytes);
  EXPECT_EQ(terminal.text(), "AAPL\n\nstatus: connected\n");
  // Leaving in the middle of a frame (a signal) still ends synchronized output and the style.
  terminal.apply(bytes.substr(0, bytes.find("status")));
  EXPECT_TRUE(terminal.synchronized());
  terminal.apply(leave_screen());
  EXPECT_FALSE(terminal.alternate());
  EXPECT_FALSE(terminal.synchronized());
  EXPECT_TRUE(terminal.cursor_visible());
  EXPECT_TRUE(terminal.autowrap());
  EXPECT_EQ(terminal.pen(), Style{});
  EXPECT_EQ(terminal.text(), "$ orvane-cli watch\n\n\n");
}

// Random frames, each rendered against the one before and applied to the terminal model: the
// model must then show exactly the new frame.
class RenderRoundTrip {
 public:
  explicit RenderRoundTrip(RenderOptions options) : options_(options) {}

  void run(int frames) {
    Grid shown;
    Grid next(40, 12);
    TerminalModel terminal(40, 12);
    terminal.apply(enter_screen());
    for (int i = 0; i < frames; ++i) {
      if (i > 0 && pick(20) == 0) {
        const int width = 1 + pick(50), height = 1 + pick(15);
        Grid resized(width, height);
        for (int y = 0; y < std::min(height, next.height()); ++y) resized.put(0, y, next.row_text(y));
        next = resized;
        terminal.resize(width, height);  // which keeps the old screen where it fits
      }
      for (int edits = 1 + pick(8); edits > 0; --edits) edit(next);
      const std::string bytes = render_frame(shown, next, options_);
      terminal.apply(bytes);
      ASSERT_FALSE(terminal.failed()) << "frame " << i;
      ASSERT_FALSE(terminal.synchronized()) << "frame " << i;
      ASSERT_EQ(terminal.pen(), Style{}) << "frame " << i;
      ASSERT_NO_FATAL_FAILURE(expect_shown(terminal, next, i));
      shown = next;
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  Color color() {
    switch (pick(3)) {
      case 0:
        return {};
      case 1:
        return Color::basic(static_cast<std::uint8_t>(pick(16)));
      default:
        return Color::palette(static_cast<std::uint8_t>(pick(256)));
    }
  }

  Style style() {
    if (pick(3) == 0) return {};
    return {.fg = color(),
            .bg = pick(2) ? Color{} : color(),
            .bold = pick(3) == 0,
            .dim = pick(4) == 0,
            .reverse = pick(4) == 0,
            .underline = pick(4) == 0};
  }

  void edit(Grid& grid) {
    static const std::vector<std::string> pieces = {"AAPL",
                                                    "189.25",
                                                    " ",
                                                    "x",
                                                    "-0.06",
                                                    "\xe4\xb8\xad\xe6\x96\x87",
                                                    "\xf0\x9f\x98\x80",
                                                    "e\xcc\x81",
                                                    "\xe2\x96\xb2\xe2\x96\xbc",
                                                    "\x1b[31m",
                                                    "\xed\x95\x9c",
                                                    "\xef\xbc\xa6",
                                                    "   ",
                                                    "\xc3\xa9t\xc3\xa9"};
    if (pick(30) == 0) {
      grid.clear(style());
      return;
    }
    const int x = pick(grid.width() + 6) - 3;
    const int y = pick(grid.height() + 2) - 1;
    const Style with = style();
    if (pick(5) == 0) {
      const char32_t fills[] = {U' ', U'-', U'\u4e2d', U'#'};
      const int width = pick(20), height = pick(4);
      grid.fill(x, y, width, height, fills[pick(4)], with);
      return;
    }
    std::string text;
    for (int n = 1 + pick(3); n > 0; --n)
      text += pieces[static_cast<std::size_t>(pick(static_cast<int>(pieces.size())))];
    const int end = pick(4) == 0 ? x + pick(8) : INT_MAX;
    grid.put(x, y, text, with, end);
  }

  Style shown(Style style) const {
    if (!options_.color) style.fg = style.bg = Color{};
    return style;
  }

  void expect_shown(const TerminalModel& terminal, const Grid& grid, int frame) const {
    for (int y = 0; y < grid.height(); ++y) {
      for (int x = 0; x < grid.width(); ++x) {
        const Cell& want = grid.at(x, y);
        const Cell& got = terminal.cell(x, y);
        ASSERT_EQ(got.ch, want.ch) << "frame " << frame << ", cell " << x << "," << y;
        ASSERT_EQ(got.style, shown(want.style)) << "frame " << frame << ", cell " << x << "," << y;
      }
    }
  }

  RenderOptions options_;
  std::mt19937 random_{20240611};
};

TEST(ScreenRender, RandomFramesRoundTripThroughATerminal) { RenderRoundTrip({}).run(400); }

TEST(ScreenRender, RandomFramesRoundTripWithoutColour) { RenderRoundTrip({.color = false}).run(400); }

TEST(ScreenTerminalModel, RefusesWhatTheRendererDoesNotWrite) {
  struct Case {
    std::string bytes, failure;
  };
  const std::vector<Case> cases = {
      {"\x1b[5n", "a CSI sequence it does not know"},
      {"\x1b[1;31;5m", "an SGR parameter it does not know"},
      {"\x1b[?1000h", "a private mode it does not know"},
      {"\x1bOA", "an escape sequence the renderer does not write"},
      {"a\nb", "a control character the renderer does not write"},
      {"\x1b[3;5f", "a CSI sequence it does not know"},
      {"\xc3(", "malformed UTF-8"},
      {"e\xcc\x81", "a zero-width code point"},
      {"\x1b[9;1H", "a move off the screen"},
      {"\x1b[?7l\x1b[1;9H\xe4\xb8\xad", "a write past the right edge"},
      {"\x1b[1;8Hab", "a write into the last column with autowrap on"},
      {"\x1b[?7l\x1b[1;9Ha\x1b[B", "a relative move after a write into the last column"},
      {"\x1b[?7l\x1b[1;9Ha\r", "CR after a write into the last column"},
      {"\x1b[?7l\x1b[1;9Hab", "a write after a write into the last column"},
  };
  for (const Case& c : cases) {
    TerminalModel terminal(9, 4);
    EXPECT_NONFATAL_FAILURE(terminal.apply(c.bytes), c.failure);
    EXPECT_TRUE(terminal.failed());
  }
}

}  // namespace
}  // namespace orvane::screen
