#pragma once
// A terminal for tests: applies the VT output of the screen renderer (screen/render.hpp) to
// a grid of cells and shows the screen as text, so a test can check what a person would see.
// It knows the sequences the renderer writes and nothing more: CUP, the relative moves
// CUU/CUD/CUF/CUB and CR, SGR (bold, dim, underline, reverse, the 16 and the 256 colours, and
// their resets), ED and EL, the private modes 1049 (alternate screen), 25 (cursor), 7
// (autowrap) and 2026 (synchronized output, otherwise ignored), and UTF-8 text. Anything
// else fails the running test, so a change of the renderer's output cannot pass unseen:
// another sequence or control character, malformed UTF-8, a zero-width code point, a move
// off the screen, a write past the right edge or into the last column with autowrap on, and
// a write or relative move after a write into the last column (where terminals differ on
// where the cursor is). Widths come from screen::code_point_width, which stands in for the
// terminal's own width table: a terminal that disagrees shows a shifted row, which the
// renderer bounds (render.hpp) but a model cannot show.

#include <string>
#include <string_view>
#include <vector>

#include "screen/grid.hpp"

namespace orvane::testing {

class TerminalModel {
 public:
  // A terminal of `width` x `height` cells showing its main screen, blank, with autowrap on
  // and the cursor at the top left.
  TerminalModel(int width, int height);

  // Applies `bytes`. The first thing it does not know fails the test (naming it and where
  // it is) and the rest of `bytes` is left out; nothing is applied after that.
  void apply(std::string_view bytes);
  bool failed() const { return failed_; }
  // The window resized: both screens keep what fits at the top left, the rest is blank, and
  // the cursor moves inside.
  void resize(int width, int height);

  // The rows of the screen shown, as UTF-8 text without their trailing blanks.
  std::vector<std::string> lines() const;
  // Those rows, each ended by "\n".
  std::string text() const;
  const screen::Cell& cell(int x, int y) const;

  bool alternate() const { return alternate_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool autowrap() const { return autowrap_; }
  bool synchronized() const { return synchronized_; }
  // The style in force for the next write.
  const screen::Style& pen() const { return pen_; }

 private:
  using Cells = std::vector<screen::Cell>;

  Cells& shown() { return alternate_ ? alternate_cells_ : main_cells_; }
  const Cells& shown() const { return alternate_ ? alternate_cells_ : main_cells_; }
  screen::Cell& at(int x, int y) { return shown()[static_cast<std::size_t>(y * width_ + x)]; }
  void fail(std::string_view what);
  // Each returns how many bytes it took, or 0 after failing.
  std::size_t escape(std::string_view bytes);
  std::size_t text(std::string_view bytes);
  void csi(std::string_view params, char final);
  void sgr(const std::vector<int>& params);
  void private_mode(int mode, bool set);
  void write(char32_t ch, int width);
  void erase(int x0, int y0, int x1, int y1);  // from (x0, y0) to before (x1, y1), row by row
  void move(int x, int y);
  void split_wide(int x, int y);

  int width_, height_;
  Cells main_cells_, alternate_cells_;
  bool alternate_ = false;
  bool cursor_visible_ = true;
  bool autowrap_ = true;
  bool synchronized_ = false;
  int x_ = 0, y_ = 0;
  bool past_last_column_ = false;  // the last write filled the row's last column
  int saved_x_ = 0, saved_y_ = 0;
  screen::Style pen_;
  bool failed_ = false;
  std::string_view bytes_;  // what apply() is applying, for the failure message
  std::size_t position_ = 0;
};

}  // namespace orvane::testing
