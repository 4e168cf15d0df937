#pragma once
// How GoogleTest prints the screen's values in a failure: as words rather than bytes.

#include <ostream>
#include <string>

#include "screen/grid.hpp"
#include "screen/keys.hpp"
#include "screen/unicode.hpp"

namespace orvane::screen {

inline void PrintTo(const Color& color, std::ostream* os) {
  switch (color.kind) {
    case Color::Kind::Default:
      *os << "default";
      break;
    case Color::Kind::Basic:
      *os << "basic " << static_cast<int>(color.index);
      break;
    case Color::Kind::Palette:
      *os << "palette " << static_cast<int>(color.index);
      break;
  }
}

inline void PrintTo(const Style& style, std::ostream* os) {
  *os << "{fg ";
  PrintTo(style.fg, os);
  *os << ", bg ";
  PrintTo(style.bg, os);
  if (style.bold) *os << ", bold";
  if (style.dim) *os << ", dim";
  if (style.reverse) *os << ", reverse";
  if (style.underline) *os << ", underline";
  *os << "}";
}

inline void PrintTo(const Cell& cell, std::ostream* os) {
  if (cell.continuation()) {
    *os << "continuation ";
  } else {
    std::string text;
    append_utf8(text, cell.ch);
    *os << "'" << text << "' ";
  }
  PrintTo(cell.style, os);
}

inline void PrintTo(const Key& key, std::ostream* os) { *os << key_name(key); }

}  // namespace orvane::screen
