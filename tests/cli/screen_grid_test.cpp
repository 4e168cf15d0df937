#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/support/screen_print.hpp"
#include "screen/grid.hpp"
#include "screen/unicode.hpp"

namespace orvane::screen {
namespace {

std::vector<std::string> grid_rows(const Grid& grid) {
  std::vector<std::string> rows;
  for (int y = 0; y < grid.height(); ++y) rows.push_back(grid.row_text(y));
  return rows;
}

TEST(ScreenUnicode, WidthsOfTheSmallTable) {
  struct Case {
    std::string text;
    int width;
  };
  const std::vector<Case> cases = {
      {"AAPL 189.25", 11},
      {"\xc3\xa9t\xc3\xa9", 3},         // été, precomposed
      {"e\xcc\x81", 1},                 // e and a combining acute accent
      {"\xe2\x96\xb2\xe2\x96\xbc", 2},  // ▲▼: narrow
      {"\xe2\x94\x80\xe2\x94\x82", 2},  // box drawing: narrow
      {"\xe4\xb8\xad\xe6\x96\x87", 4},  // 中文
      {"\xed\x95\x9c", 2},              // 한 (Hangul syllable)
      {"\xe3\x81\x82", 2},              // あ
      {"\xef\xbc\xa1", 2},              // fullwidth A
      {"\xef\xbd\xa1", 1},              // halfwidth ideographic full stop
      {"\xf0\x9f\x98\x80", 2},          // 😀
      {"\xe2\x9c\x85", 2},              // ✅
      {"\xe2\x9c\x93", 1},              // ✓: a text symbol
      {"\xe2\x80\x8b", 0},              // zero-width space
      {"\xe2\x80\xae", 0},              // right-to-left override
      {"\xef\xb8\x8f", 0},              // variation selector 16
      {"\xf0\xa0\x80\x80", 2},          // CJK extension B
      {"\x1b[31m", 5},                  // ESC shows as U+FFFD: one column
      {"\xff\xc3", 2},                  // malformed: U+FFFD each
  };
  for (const Case& c : cases) EXPECT_EQ(text_width(c.text), c.width) << c.text;
}

TEST(ScreenUnicode, DecodesAndEncodesUtf8) {
  const std::string text = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
  std::u32string decoded;
  for (std::size_t pos = 0; pos < text.size();) decoded += next_code_point(text, pos);
  EXPECT_EQ(decoded, U"a\u00e9\u4e2d\U0001F600");
  std::string encoded;
  for (const char32_t cp : decoded) append_utf8(encoded, cp);
  EXPECT_EQ(encoded, text);

  // Malformed input gives U+FFFD for its first byte and goes on at the next one.
  const std::string bad = "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe4\xb8";
  std::u32string bad_decoded;
  for (std::size_t pos = 0; pos < bad.size();) bad_decoded += next_code_point(bad, pos);
  EXPECT_EQ(bad_decoded, std::u32string(11, kReplacementChar));
}

TEST(ScreenGrid, PutWritesAndClipsAtTheEdge) {
  Grid grid(10, 3);
  EXPECT_EQ(grid.put(0, 0, "AAPL"), 4);
  EXPECT_EQ(grid.put(7, 1, "abcdef"), 10);
  // A wide character that would stick out is left out with all that follows it.
  EXPECT_EQ(grid.put(6, 2,
                     "abc\xe4\xb8\xad"
                     "d"),
            9);
  EXPECT_EQ(grid.put(0, 2, "x\xe4\xb8\xad"), 3);
  EXPECT_EQ(grid_rows(grid), (std::vector<std::string>{"AAPL      ", "       abc", "x\xe4\xb8\xad   abc "}));
  EXPECT_EQ(grid.at(1, 2).ch, U'\u4e2d');
  EXPECT_TRUE(grid.at(2, 2).continuation());

  Grid narrow(10, 1);
  EXPECT_EQ(narrow.put(8, 0, "\xe4\xb8\xad\xe4\xb8\xad"), 10);
  EXPECT_EQ(narrow.put(0, 0, "ab\xe4\xb8\xad", {}, 3), 2);  // the end column clips like the edge
  EXPECT_EQ(narrow.row_text(0), "ab      \xe4\xb8\xad");
}

TEST(ScreenGrid, PutOutsideTheGridAndLeftOfIt) {
  Grid grid(6, 2);
  EXPECT_EQ(grid.put(0, 2, "x"), 0);
  EXPECT_EQ(grid.put(0, -1, "x"), 0);
  EXPECT_EQ(grid.put(-2, 0, "abcd"), 2);
  // A wide character cut at the left edge leaves its right half blank.
  grid.put(0, 1, "zzz");
  EXPECT_EQ(grid.put(-1, 1,
                     "\xe4\xb8\xad"
                     "q"),
            2);
  EXPECT_EQ(grid_rows(grid), (std::vector<std::string>{"cd    ", " qz   "}));
}

TEST(ScreenGrid, ControlsShowAsReplacementAndZeroWidthIsDropped) {
  Grid grid(9, 1);
  EXPECT_EQ(grid.put(0, 0,
                     "a\x1b[2Jb\xc2\x85"
                     "e\xcc\x81\xe2\x80\x8b!"),
            9);
  EXPECT_EQ(grid.row_text(0),
            "a\xef\xbf\xbd[2Jb\xef\xbf\xbd"
            "e!");
}

TEST(ScreenGrid, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  const Style red{.fg = colors::red};
  Grid grid(8, 1);
  grid.put(0, 0, "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", red);  // 中文字 in columns 0-5
  grid.put(1, 0, "x");                                          // the right half of 中
  grid.put(4, 0, "y");                                          // the left half of 字
  EXPECT_EQ(grid.row_text(0), " x\xe6\x96\x87y   ");
  EXPECT_EQ(grid.at(0, 0), (Cell{U' ', red}));
  EXPECT_EQ(grid.at(5, 0), (Cell{U' ', red}));
  // A wide character over the right half of one and the left half of another.
  grid.put(2, 0, "\xe3\x81\x82\xe3\x81\x82");  // あ at 2-3 and 4-5
  grid.put(3, 0, "\xe4\xb8\xad");              // 中 at 3-4
  EXPECT_EQ(grid.row_text(0), " x \xe4\xb8\xad   ");
  EXPECT_FALSE(grid.at(2, 0).continuation());
  EXPECT_TRUE(grid.at(4, 0).continuation());
  EXPECT_EQ(grid.at(5, 0).ch, U' ');
}

TEST(ScreenGrid, FillAndClear) {
  const Style reverse{.reverse = true};
  Grid grid(7, 3);
  grid.put(0, 0, "abcdefg");
  grid.fill(1, 0, 3, 2, U'-', reverse);
  grid.fill(2, 2, 5, 5, U'\u4e2d');  // clipped at the edge; an odd column left gets a blank
  EXPECT_EQ(grid_rows(grid), (std::vector<std::string>{"a---efg", " ---   ", "  \xe4\xb8\xad\xe4\xb8\xad "}));
  EXPECT_EQ(grid.at(3, 1), (Cell{U'-', reverse}));
  grid.clear(reverse);
  EXPECT_EQ(grid, [&] {
    Grid blank(7, 3);
    blank.fill(0, 0, 7, 3, U' ', reverse);
    return blank;
  }());
}

TEST(ScreenGrid, SizesAndEmptiness) {
  EXPECT_TRUE(Grid().empty());
  EXPECT_TRUE(Grid(0, 5).empty());
  EXPECT_EQ(Grid(-3, 4).width(), 0);
  EXPECT_EQ(Grid(0, 5).height(), 0);
  const Grid grid(3, 2);
  EXPECT_FALSE(grid.empty());
  EXPECT_EQ(grid.at(2, 1), Cell{});
}

}  // namespace
}  // namespace orvane::screen
