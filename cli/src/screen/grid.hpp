#pragma once
// A frame of the screen as a grid of cells, built by the view from its model and turned into
// terminal output by render_frame (render.hpp). The grid knows nothing of terminals: it holds
// what each cell shows.
//
// A cell holds one code point and a style. A wide character (CJK, Hangul, fullwidth forms,
// emoji: see unicode.hpp) takes two cells: the first holds it, the second is a continuation
// cell. Every write keeps that pairing whole: overwriting either half of a wide character
// blanks the other half, and a wide character that would stick out past the right edge (or
// a write's end column) is not written.

#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::screen {

// The terminal's default colour, one of the 16 colours of its theme (SGR 30-37 and 90-97:
// 0-7 normal, 8-15 bright), or an index of the 256-colour palette (SGR 38;5;n).
struct Color {
  enum class Kind : std::uint8_t { Default, Basic, Palette };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;

  static constexpr Color basic(std::uint8_t i) { return {Kind::Basic, static_cast<std::uint8_t>(i & 15)}; }
  static constexpr Color palette(std::uint8_t i) { return {Kind::Palette, i}; }
  // Compared as one 16-bit value: the frame diff compares every cell of the screen, and this
  // takes a fifth off its time (bench/render_bench).
  constexpr bool operator==(const Color& other) const {
    return std::bit_cast<std::uint16_t>(*this) == std::bit_cast<std::uint16_t>(other);
  }
};

// The 16 colours of the terminal's theme by name.
namespace colors {
inline constexpr Color black = Color::basic(0), red = Color::basic(1), green = Color::basic(2),
                       yellow = Color::basic(3), blue = Color::basic(4), magenta = Color::basic(5),
                       cyan = Color::basic(6), white = Color::basic(7), bright_black = Color::basic(8),
                       bright_red = Color::basic(9), bright_green = Color::basic(10), bright_yellow = Color::basic(11),
                       bright_blue = Color::basic(12), bright_magenta = Color::basic(13),
                       bright_cyan = Color::basic(14), bright_white = Color::basic(15);
}  // namespace colors

struct Style {
  Color fg, bg;
  bool bold : 1 = false;
  bool dim : 1 = false;
  bool reverse : 1 = false;
  bool underline : 1 = false;

  bool operator==(const Style&) const = default;
};

struct Cell {
  // The code point a continuation cell (the right half of a wide character) holds.
  static constexpr char32_t kContinuation = 0;

  char32_t ch = U' ';
  Style style;

  bool continuation() const { return ch == kContinuation; }
  bool operator==(const Cell&) const = default;
};

class Grid {
 public:
  // No frame: 0 x 0. Rendering against it repaints the whole screen.
  Grid() = default;
  // `width` x `height` blank cells of the default style (a negative size counts as 0).
  Grid(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return cells_.empty(); }

  // The cell at column x of row y, both counted from 0; must be inside the grid.
  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }

  // Writes `text` (UTF-8) from column x of row y in `style`, clipped at the right edge and at
  // column `end` (exclusive): a character that does not fit whole, and all that follows it,
  // is left out. Control characters and malformed UTF-8 show as U+FFFD; zero-width code
  // points (combining marks and the like) are dropped, as a cell holds one code point, so
  // text should come precomposed. Columns left of 0 and rows outside the grid take nothing.
  // Returns the column after the last character written, or where writing stopped.
  int put(int x, int y, std::string_view text, Style style = {}, int end = INT_MAX);
  // The same for one code point.
  int put_char(int x, int y, char32_t ch, Style style = {}, int end = INT_MAX);

  // Fills the rectangle of `width` x `height` cells from (x, y), clipped to the grid, with
  // `ch` in `style`; where a wide `ch` does not fit whole at a row's end, a blank.
  void fill(int x, int y, int width, int height, char32_t ch, Style style = {});
  // Every cell blank in `style`.
  void clear(Style style = {});

  // The text of row y as UTF-8 (continuation cells give nothing), trailing blanks included:
  // for tests of a view that check a frame as text.
  std::string row_text(int y) const;

  bool operator==(const Grid&) const = default;

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }
  Cell& cell(int x, int y) { return cells_[index(x, y)]; }
  // Blanks the other half of a wide character that column x of row y belongs to.
  void split_wide(int x, int y);

  int width_ = 0, height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace orvane::screen
