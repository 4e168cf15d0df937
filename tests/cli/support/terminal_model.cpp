#include "cli/support/terminal_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "screen/unicode.hpp"

namespace orvane::testing {
namespace {

// The bytes with ESC as \e and other control bytes as \xNN, for failure messages.
std::string visible(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x1B) {
      text += "\\e";
    } else if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    } else {
      text += c;
    }
  }
  return text;
}

// The model reads UTF-8 on its own rather than with the renderer's reader, so that a fault
// there cannot hide by being mirrored.
bool decode_utf8(std::string_view bytes, char32_t& cp, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return false;
  }
  if (bytes.size() < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  return cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && !(cp >= 0x80 && cp < 0xA0);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

TerminalModel::TerminalModel(int width, int height)
    : width_(width),
      height_(height),
      main_cells_(static_cast<std::size_t>(width * height)),
      alternate_cells_(static_cast<std::size_t>(width * height)) {}

void TerminalModel::resize(int width, int height) {
  const auto resized = [&](const Cells& cells) {
    Cells kept(static_cast<std::size_t>(width * height));
    for (int y = 0; y < std::min(height, height_); ++y) {
      for (int x = 0; x < std::min(width, width_); ++x) {
        kept[static_cast<std::size_t>(y * width + x)] = cells[static_cast<std::size_t>(y * width_ + x)];
      }
    }
    return kept;
  };
  main_cells_ = resized(main_cells_);
  alternate_cells_ = resized(alternate_cells_);
  width_ = width;
  height_ = height;
  x_ = std::min(x_, width - 1);
  y_ = std::min(y_, height - 1);
}

void TerminalModel::fail(std::string_view what) {
  if (failed_) return;
  failed_ = true;
  ADD_FAILURE() << "terminal model: " << what << " at byte " << position_ << " of \"" << visible(bytes_) << "\"";
}

void TerminalModel::apply(std::string_view bytes) {
  bytes_ = bytes;
  for (position_ = 0; position_ < bytes.size() && !failed_;) {
    const std::string_view rest = bytes.substr(position_);
    std::size_t used = 0;
    if (rest[0] == '\x1b') {
      used = escape(rest);
    } else if (rest[0] == '\r') {
      if (past_last_column_) {
        fail("CR after a write into the last column");
      } else {
        x_ = 0;
        used = 1;
      }
    } else {
      used = text(rest);
    }
    position_ += used;
  }
}

std::size_t TerminalModel::text(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  char32_t cp = lead;
  std::size_t length = 1;
  if (lead < 0x20 || lead == 0x7F) {
    fail("a control character the renderer does not write");
    return 0;
  }
  if (lead >= 0x80 && !decode_utf8(bytes, cp, length)) {
    fail("malformed UTF-8");
    return 0;
  }
  const int width = screen::code_point_width(cp);
  if (width == 0) {
    fail("a zero-width code point");
    return 0;
  }
  write(cp, width);
  return failed_ ? 0 : length;
}

void TerminalModel::split_wide(int x, int y) {
  if (at(x, y).continuation()) {
    if (x > 0) at(x - 1, y).ch = U' ';
  } else if (x + 1 < width_ && at(x + 1, y).continuation()) {
    at(x + 1, y).ch = U' ';
  }
}

void TerminalModel::write(char32_t ch, int width) {
  if (past_last_column_) return fail("a write after a write into the last column");
  if (x_ + width > width_) return fail("a write past the right edge");
  if (x_ + width == width_ && autowrap_) return fail("a write into the last column with autowrap on");
  split_wide(x_, y_);
  if (width == 2) split_wide(x_ + 1, y_);
  at(x_, y_) = {ch, pen_};
  if (width == 2) at(x_ + 1, y_) = {screen::Cell::kContinuation, pen_};
  x_ += width;
  if (x_ == width_) {
    x_ = width_ - 1;
    past_last_column_ = true;
  }
}

void TerminalModel::erase(int x0, int y0, int x1, int y1) {
  // Erased cells take the background in force and nothing else, as in xterm.
  const screen::Cell blank{U' ', screen::Style{.bg = pen_.bg}};
  for (int i = y0 * width_ + x0; i < y1 * width_ + x1; ++i) shown()[static_cast<std::size_t>(i)] = blank;
}

void TerminalModel::move(int x, int y) {
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return fail("a move off the screen");
  x_ = x;
  y_ = y;
  past_last_column_ = false;
}

std::size_t TerminalModel::escape(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[1] != '[') {
    fail("an escape sequence the renderer does not write");
    return 0;
  }
  std::size_t i = 2;
  while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';' || bytes[i] == '?')) ++i;
  if (i == bytes.size()) {
    fail("a cut-off CSI sequence");
    return 0;
  }
  csi(bytes.substr(2, i - 2), bytes[i]);
  return failed_ ? 0 : i + 1;
}

void TerminalModel::csi(std::string_view params, char final) {
  const bool private_marker = !params.empty() && params[0] == '?';
  if (private_marker) params.remove_prefix(1);
  std::vector<int> numbers;  // an empty parameter is -1
  for (std::string_view rest = params; !params.empty();) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view number = rest.substr(0, semicolon);
    if (number.find('?') != std::string_view::npos) return fail("a misplaced '?'");
    int value = -1;
    for (const char c : number) value = (value < 0 ? 0 : value * 10) + (c - '0');
    numbers.push_back(value);
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  const auto param = [&](std::size_t index, int fallback) {
    return index < numbers.size() && numbers[index] > 0 ? numbers[index] : fallback;
  };
  if (private_marker) {
    if (numbers.size() != 1 || (final != 'h' && final != 'l')) return fail("a private mode sequence it does not know");
    return private_mode(numbers[0], final == 'h');
  }
  const bool relative = final == 'A' || final == 'B' || final == 'C' || final == 'D';
  if (relative && past_last_column_) return fail("a relative move after a write into the last column");
  if (relative && numbers.size() > 1) return fail("a cursor move with more than one parameter");
  switch (final) {
    case 'H':
      if (numbers.size() > 2) return fail("CUP with more than two parameters");
      return move(param(1, 1) - 1, param(0, 1) - 1);
    case 'A':
      return move(x_, y_ - param(0, 1));
    case 'B':
      return move(x_, y_ + param(0, 1));
    case 'C':
      return move(x_ + param(0, 1), y_);
    case 'D':
      return move(x_ - param(0, 1), y_);
    case 'm':
      return sgr(numbers);
    case 'J':
    case 'K': {
      const int mode = numbers.empty() || numbers[0] < 0 ? 0 : numbers[0];
      if (numbers.size() > 1 || mode > 2) return fail("an erase mode it does not know");
      if (final == 'J') {
        if (mode == 0) return erase(x_, y_, 0, height_);
        if (mode == 1) return erase(0, 0, x_ + 1, y_);
        return erase(0, 0, 0, height_);
      }
      if (mode == 0) return erase(x_, y_, width_, y_);
      if (mode == 1) return erase(0, y_, x_ + 1, y_);
      return erase(0, y_, width_, y_);
    }
    default:
      return fail("a CSI sequence it does not know");
  }
}

void TerminalModel::sgr(const std::vector<int>& params) {
  if (params.empty()) {
    pen_ = {};
    return;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int p = params[i] < 0 ? 0 : params[i];
    if (p == 0) {
      pen_ = {};
    } else if (p == 1) {
      pen_.bold = true;
    } else if (p == 2) {
      pen_.dim = true;
    } else if (p == 4) {
      pen_.underline = true;
    } else if (p == 7) {
      pen_.reverse = true;
    } else if (p == 22) {
      pen_.bold = pen_.dim = false;
    } else if (p == 24) {
      pen_.underline = false;
    } else if (p == 27) {
      pen_.reverse = false;
    } else if (p >= 30 && p <= 37) {
      pen_.fg = screen::Color::basic(static_cast<std::uint8_t>(p - 30));
    } else if (p >= 90 && p <= 97) {
      pen_.fg = screen::Color::basic(static_cast<std::uint8_t>(p - 90 + 8));
    } else if (p >= 40 && p <= 47) {
      pen_.bg = screen::Color::basic(static_cast<std::uint8_t>(p - 40));
    } else if (p >= 100 && p <= 107) {
      pen_.bg = screen::Color::basic(static_cast<std::uint8_t>(p - 100 + 8));
    } else if (p == 39) {
      pen_.fg = {};
    } else if (p == 49) {
      pen_.bg = {};
    } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5 && params[i + 2] >= 0 &&
               params[i + 2] <= 255) {
      (p == 38 ? pen_.fg : pen_.bg) = screen::Color::palette(static_cast<std::uint8_t>(params[i + 2]));
      i += 2;
    } else {
      return fail("an SGR parameter it does not know");
    }
  }
}

void TerminalModel::private_mode(int mode, bool set) {
  switch (mode) {
    case 1049:
      if (set == alternate_) return fail("the alternate screen entered or left twice");
      if (set) {
        saved_x_ = x_;
        saved_y_ = y_;
        alternate_ = true;
        alternate_cells_.assign(alternate_cells_.size(), screen::Cell{});
      } else {
        alternate_ = false;
        x_ = saved_x_;
        y_ = saved_y_;
        past_last_column_ = false;
      }
      return;
    case 25:
      cursor_visible_ = set;
      return;
    case 7:
      autowrap_ = set;
      return;
    case 2026:
      synchronized_ = set;
      return;
    default:
      return fail("a private mode it does not know");
  }
}

std::vector<std::string> TerminalModel::lines() const {
  std::vector<std::string> rows;
  for (int y = 0; y < height_; ++y) {
    std::string row;
    for (int x = 0; x < width_; ++x) {
      const screen::Cell& c = cell(x, y);
      if (!c.continuation()) append_utf8(row, c.ch);
    }
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string TerminalModel::text() const {
  std::string all;
  for (const std::string& row : lines()) all += row + "\n";
  return all;
}

const screen::Cell& TerminalModel::cell(int x, int y) const {
  return shown()[static_cast<std::size_t>(y * width_ + x)];
}

}  // namespace orvane::testing
