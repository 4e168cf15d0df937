#include "unicode.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace orvane::screen {
namespace {

struct Range {
  char32_t first, last;
};

// Sorted, not overlapping.
constexpr std::array kWide = {
    Range{0x1100, 0x115F},  // Hangul Jamo initial consonants
    // The emoji of Miscellaneous Technical, Geometric Shapes, Miscellaneous Symbols, Dingbats
    // and Miscellaneous Symbols and Arrows that show as emoji by default (2329-232A: angle
    // brackets).
    Range{0x231A, 0x231B}, Range{0x2329, 0x232A}, Range{0x23E9, 0x23EC}, Range{0x23F0, 0x23F0}, Range{0x23F3, 0x23F3},
    Range{0x25FD, 0x25FE}, Range{0x2614, 0x2615}, Range{0x2648, 0x2653}, Range{0x267F, 0x267F}, Range{0x2693, 0x2693},
    Range{0x26A1, 0x26A1}, Range{0x26AA, 0x26AB}, Range{0x26BD, 0x26BE}, Range{0x26C4, 0x26C5}, Range{0x26CE, 0x26CE},
    Range{0x26D4, 0x26D4}, Range{0x26EA, 0x26EA}, Range{0x26F2, 0x26F3}, Range{0x26F5, 0x26F5}, Range{0x26FA, 0x26FA},
    Range{0x26FD, 0x26FD}, Range{0x2705, 0x2705}, Range{0x270A, 0x270B}, Range{0x2728, 0x2728}, Range{0x274C, 0x274C},
    Range{0x274E, 0x274E}, Range{0x2753, 0x2755}, Range{0x2757, 0x2757}, Range{0x2795, 0x2797}, Range{0x27B0, 0x27B0},
    Range{0x27BF, 0x27BF}, Range{0x2B1B, 0x2B1C}, Range{0x2B50, 0x2B50}, Range{0x2B55, 0x2B55},
    Range{0x2E80, 0x303E},  // CJK radicals, Kangxi radicals, CJK symbols and punctuation
    Range{0x3041, 0x33FF},  // Hiragana, Katakana, Bopomofo, Hangul compatibility Jamo, CJK
                            // strokes, enclosed CJK letters, CJK compatibility
    Range{0x3400, 0x4DBF},  // CJK unified ideographs extension A
    Range{0x4E00, 0x9FFF},  // CJK unified ideographs
    Range{0xA000, 0xA4CF},  // Yi
    Range{0xA960, 0xA97F},  // Hangul Jamo extended A
    Range{0xAC00, 0xD7A3},  // Hangul syllables
    Range{0xF900, 0xFAFF},  // CJK compatibility ideographs
    Range{0xFE10, 0xFE19},  // vertical forms
    Range{0xFE30, 0xFE6F},  // CJK compatibility forms, small form variants
    Range{0xFF00, 0xFF60},  // fullwidth forms
    Range{0xFFE0, 0xFFE6},  // fullwidth signs
    // (A few text-style symbols in the next four blocks are narrow in the full database.)
    Range{0x1F300, 0x1F64F},  // miscellaneous symbols and pictographs, emoticons
    Range{0x1F680, 0x1F6FF},  // transport and map symbols
    Range{0x1F900, 0x1F9FF},  // supplemental symbols and pictographs
    Range{0x1FA70, 0x1FAFF},  // symbols and pictographs extended A
    Range{0x20000, 0x2FFFD},  // CJK extensions B to F, compatibility supplement
    Range{0x30000, 0x3FFFD},  // CJK extension G and later
};

constexpr std::array kZeroWidth = {
    Range{0x0300, 0x036F},    // combining diacritical marks
    Range{0x0483, 0x0489},    // Cyrillic combining marks
    Range{0x0591, 0x05BD},    // Hebrew points
    Range{0x064B, 0x065F},    // Arabic vowel marks
    Range{0x1AB0, 0x1AFF},    // combining diacritical marks extended
    Range{0x1DC0, 0x1DFF},    // combining diacritical marks supplement
    Range{0x200B, 0x200F},    // zero-width space, non-joiner, joiner; direction marks
    Range{0x202A, 0x202E},    // bidirectional embeddings and overrides
    Range{0x2060, 0x2064},    // word joiner, invisible operators
    Range{0x2066, 0x2069},    // bidirectional isolates
    Range{0x20D0, 0x20FF},    // combining marks for symbols
    Range{0xFE00, 0xFE0F},    // variation selectors
    Range{0xFE20, 0xFE2F},    // combining half marks
    Range{0xFEFF, 0xFEFF},    // zero-width no-break space
    Range{0xE0100, 0xE01EF},  // variation selectors supplement
};

template <std::size_t N>
bool in(const std::array<Range, N>& ranges, char32_t cp) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp, [](char32_t c, const Range& r) { return c < r.first; });
  return it != ranges.begin() && cp <= std::prev(it)->last;
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = utf8_sequence_length(lead);
  if (length == 1) {
    ++pos;
    return lead;
  }
  if (length == 0 || text.size() - pos < length) {
    ++pos;
    return kReplacementChar;
  }
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!continuation(b)) {
      ++pos;
      return kReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacementChar;
  }
  pos += length;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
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

char32_t shown_char(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return kReplacementChar;
  return cp;
}

int code_point_width(char32_t cp) {
  if (cp < 0x300) return 1;  // ASCII and Latin-1, the controls included (shown as U+FFFD)
  if (in(kZeroWidth, cp)) return 0;
  if (in(kWide, cp)) return 2;
  return 1;
}

int text_width(std::string_view text) {
  int width = 0;
  for (std::size_t pos = 0; pos < text.size();) width += code_point_width(next_code_point(text, pos));
  return width;
}

}  // namespace orvane::screen
