#include "grid.hpp"

#include <algorithm>

#include "unicode.hpp"

namespace orvane::screen {

Grid::Grid(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {
  if (cells_.empty()) width_ = height_ = 0;
}

void Grid::split_wide(int x, int y) {
  const Cell& c = cell(x, y);
  if (c.continuation()) {
    if (x > 0) cell(x - 1, y).ch = U' ';
  } else if (x + 1 < width_ && cell(x + 1, y).continuation()) {
    cell(x + 1, y).ch = U' ';
  }
}

int Grid::put_char(int x, int y, char32_t ch, Style style, int end) {
  ch = shown_char(ch);
  const int w = code_point_width(ch);
  if (w == 0 || y < 0 || y >= height_ || x < 0 || x + w > std::min(end, width_)) return x;
  split_wide(x, y);
  if (w == 2) split_wide(x + 1, y);
  cell(x, y) = {ch, style};
  if (w == 2) cell(x + 1, y) = {Cell::kContinuation, style};
  return x + w;
}

int Grid::put(int x, int y, std::string_view text, Style style, int end) {
  if (y < 0 || y >= height_) return x;
  const int limit = std::min(end, width_);
  int column = x;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t ch = shown_char(next_code_point(text, pos));
    const int w = code_point_width(ch);
    if (w == 0) continue;
    if (column + w > limit) break;
    if (column >= 0) {
      put_char(column, y, ch, style);
    } else if (column + w > 0) {
      put_char(0, y, U' ', style);  // the right half of a wide character cut at the left edge
    }
    column += w;
  }
  return column;
}

void Grid::fill(int x, int y, int width, int height, char32_t ch, Style style) {
  const int x0 = std::max(x, 0), x1 = std::min(x + width, width_);
  const int y0 = std::max(y, 0), y1 = std::min(y + height, height_);
  ch = shown_char(ch);
  const int w = code_point_width(ch);
  if (w == 0) ch = U' ';
  for (int row = y0; row < y1; ++row) {
    for (int column = x0; column < x1;) {
      int next = put_char(column, row, ch, style, x1);
      if (next == column) next = put_char(column, row, U' ', style, x1);
      column = next;
    }
  }
}

void Grid::clear(Style style) { std::fill(cells_.begin(), cells_.end(), Cell{U' ', style}); }

std::string Grid::row_text(int y) const {
  std::string text;
  for (int x = 0; x < width_; ++x) {
    if (!at(x, y).continuation()) append_utf8(text, at(x, y).ch);
  }
  return text;
}

}  // namespace orvane::screen
