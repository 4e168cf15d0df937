#include "render.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "unicode.hpp"

namespace orvane::screen {
namespace {

constexpr std::string_view kBeginSync = "\x1b[?2026h";
constexpr std::string_view kEndSync = "\x1b[?2026l";

void append_number(std::string& out, int n) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// CSI <n> <final>, the count left out when it is 1 (its default).
std::string csi_count(int n, char final) {
  std::string text = "\x1b[";
  if (n != 1) append_number(text, n);
  text += final;
  return text;
}

// CUP, with the column and then the row left out where they are 1.
std::string cursor_position(int x, int y) {
  std::string text = "\x1b[";
  if (x > 0 || y > 0) append_number(text, y + 1);
  if (x > 0) {
    text += ';';
    append_number(text, x + 1);
  }
  text += 'H';
  return text;
}

void append_param(std::string& params, std::string_view param) {
  if (!params.empty()) params += ';';
  params += param;
}

void append_color(std::string& params, Color color, bool foreground) {
  if (!params.empty()) params += ';';
  switch (color.kind) {
    case Color::Kind::Default:
      params += foreground ? "39" : "49";
      break;
    case Color::Kind::Basic:
      append_number(params, (color.index < 8 ? (foreground ? 30 : 40) : (foreground ? 82 : 92)) + color.index);
      break;
    case Color::Kind::Palette:
      params += foreground ? "38;5;" : "48;5;";
      append_number(params, color.index);
      break;
  }
}

// The SGR parameters that set `style` from the default one.
std::string style_params(const Style& style) {
  std::string params;
  if (style.bold) append_param(params, "1");
  if (style.dim) append_param(params, "2");
  if (style.underline) append_param(params, "4");
  if (style.reverse) append_param(params, "7");
  if (style.fg != Color{}) append_color(params, style.fg, true);
  if (style.bg != Color{}) append_color(params, style.bg, false);
  return params;
}

// The SGR parameters that change `from` into `to` without a reset. Bold and dim end
// together (SGR 22), so the one that stays is set again.
std::string change_params(const Style& from, const Style& to) {
  std::string params;
  const bool intensity_off = (from.bold && !to.bold) || (from.dim && !to.dim);
  if (intensity_off) append_param(params, "22");
  if (to.bold && (intensity_off || !from.bold)) append_param(params, "1");
  if (to.dim && (intensity_off || !from.dim)) append_param(params, "2");
  if (from.underline != to.underline) append_param(params, to.underline ? "4" : "24");
  if (from.reverse != to.reverse) append_param(params, to.reverse ? "7" : "27");
  if (from.fg != to.fg) append_color(params, to.fg, true);
  if (from.bg != to.bg) append_color(params, to.bg, false);
  return params;
}

Style shown_style(Style style, RenderOptions options) {
  if (!options.color) style.fg = style.bg = Color{};
  return style;
}

// The first column from `x` on where two rows differ as shown, or `width`. Loops of their
// own, as the scan is most of a frame's time: nothing in them writes, so the compiler keeps
// the rows in registers.
int next_change(const Cell* before, const Cell* after, int x, int width, RenderOptions options) {
  if (options.color) {
    while (x < width && before[x] == after[x]) ++x;
  } else {
    while (x < width && before[x].ch == after[x].ch &&
           shown_style(before[x].style, options) == shown_style(after[x].style, options)) {
      ++x;
    }
  }
  return x;
}

// Writes one frame's changes: tracks where the cursor is (when it is known) and the style in
// force, and picks the shortest way to each next cell.
class Painter {
 public:
  Painter(const Grid& frame, RenderOptions options) : frame_(frame), options_(options) {}

  void begin(bool repaint) {
    out_ += kBeginSync;
    // The clear fills with the background in force, so the default style comes first.
    if (repaint) out_ += "\x1b[m\x1b[2J";
  }

  void move_to(int x, int y) {
    if (known_ && x == cursor_x_ && y == cursor_y_) return;
    std::string best = cursor_position(x, y);
    if (known_) {
      const int dx = x - cursor_x_, dy = y - cursor_y_;
      std::string relative;
      if (dy != 0) relative = csi_count(std::abs(dy), dy > 0 ? 'B' : 'A');
      if (dx != 0) relative += x == 0 ? std::string("\r") : csi_count(std::abs(dx), dx > 0 ? 'C' : 'D');
      if (relative.size() < best.size()) best = std::move(relative);
      if (y == cursor_y_ && x > cursor_x_) rewrite_gap(x, best);
    }
    out_ += best;
    known_ = true;
    cursor_x_ = x;
    cursor_y_ = y;
  }

  // Writes the cell at (x, y), where the cursor is; returns the column after it.
  int write_cell(int x, int y) {
    const Cell& cell = frame_.at(x, y);
    set_style(cell.style);
    append_utf8(out_, cell.ch);
    const bool wide = x + 1 < frame_.width() && frame_.at(x + 1, y).continuation();
    cursor_x_ = x + (wide ? 2 : 1);
    // The cursor stays in the last column or moves past it depending on the terminal, and a
    // wide character moves it two columns only where the terminal agrees on the width.
    if (wide || cursor_x_ >= frame_.width()) known_ = false;
    return cursor_x_;
  }

  std::string finish() {
    if (out_.empty()) return out_;
    if (pen_ != Style{}) out_ += "\x1b[m";
    out_ += kEndSync;
    return std::move(out_);
  }

  bool started() const { return !out_.empty(); }

 private:
  void set_style(const Style& wanted) {
    const Style style = shown_style(wanted, options_);
    if (style == pen_) return;
    const std::string change = change_params(pen_, style);
    const std::string fresh = style_params(style);
    out_ += "\x1b[";
    if (fresh.empty()) {
      // SGR 0 alone: the reset is always shortest.
    } else if (change.size() <= fresh.size() + 2) {
      out_ += change;
    } else {
      out_ += "0;";
      out_ += fresh;
    }
    out_ += 'm';
    pen_ = style;
  }

  // Rewriting the unchanged cells from the cursor to column x moves the cursor there too: it
  // replaces `best` when it is shorter and needs no style change and no wide character.
  void rewrite_gap(int x, std::string& best) const {
    std::string text;
    for (int column = cursor_x_; column < x; ++column) {
      const Cell& cell = frame_.at(column, cursor_y_);
      if (cell.continuation() || shown_style(cell.style, options_) != pen_ || code_point_width(cell.ch) != 1) return;
      append_utf8(text, cell.ch);
      if (text.size() >= best.size()) return;
    }
    best = std::move(text);
  }

  const Grid& frame_;
  const RenderOptions options_;
  std::string out_;
  Style pen_;
  bool known_ = false;
  int cursor_x_ = 0, cursor_y_ = 0;
};

}  // namespace

std::string render_frame(const Grid& old_frame, const Grid& new_frame, RenderOptions options) {
  const bool repaint =
      old_frame.empty() || old_frame.width() != new_frame.width() || old_frame.height() != new_frame.height();
  if (repaint && old_frame.empty() && new_frame.empty()) return {};
  // A repaint clears the screen and then writes what differs from the cleared screen.
  const Grid cleared = repaint ? Grid(new_frame.width(), new_frame.height()) : Grid();
  const Grid& before = repaint ? cleared : old_frame;
  Painter painter(new_frame, options);
  if (repaint) painter.begin(true);
  const int width = new_frame.width();
  for (int y = 0; y < new_frame.height(); ++y) {
    const Cell* before_row = &before.at(0, y);
    const Cell* after_row = &new_frame.at(0, y);
    for (int x = next_change(before_row, after_row, 0, width, options); x < width;
         x = next_change(before_row, after_row, x, width, options)) {
      if (!painter.started()) painter.begin(false);
      if (x > 0 && after_row[x].continuation()) --x;  // from the wide character's first half
      painter.move_to(x, y);
      x = painter.write_cell(x, y);
    }
  }
  return painter.finish();
}

std::string enter_screen() { return "\x1b[?1049h\x1b[?25l\x1b[?7l"; }

std::string leave_screen() { return "\x1b[?2026l\x1b[m\x1b[?7h\x1b[?25h\x1b[?1049l"; }

}  // namespace orvane::screen
