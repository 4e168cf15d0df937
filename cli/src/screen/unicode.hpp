#pragma once
// UTF-8 and the width of a code point in terminal columns, as the screen's grid and key
// decoder need them. The width table is deliberately small and written by hand: the wide
// ranges of CJK, Hangul, the fullwidth forms and the common emoji, and the zero-width
// combining marks and format characters. It is not a full Unicode width database: a
// character outside these ranges counts as one column. The C library's wcwidth differs from
// one C library to the next and MinGW has none; Debian's libraries with a width table
// (utf8proc, libunistring) would be one more library to cross-build and ship for Windows,
// for a screen of figures and symbols that needs no more than this.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::screen {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// How many bytes the UTF-8 sequence that starts with `lead` takes: 1 to 4, or 0 for a byte
// that cannot start one (a continuation byte, 0xC0, 0xC1, 0xF5 and above).
std::size_t utf8_sequence_length(unsigned char lead);

// Decodes the code point at `pos` of `text` and moves `pos` past it. A malformed, cut-off or
// overlong sequence, a surrogate or a value above U+10FFFF gives U+FFFD and moves `pos` past
// its first byte only, so decoding goes on at the next byte. `pos` must be before the end.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// The character a grid shows for `cp`: U+FFFD for a control character (C0, DEL, C1), which
// must never reach the terminal as it is; `cp` itself otherwise.
char32_t shown_char(char32_t cp);

// Columns `cp` takes: 2 for a wide character, 0 for a zero-width mark or format character
// (combining marks, zero-width space and joiners, bidirectional controls, variation
// selectors), 1 otherwise (a control character too, as it shows as U+FFFD).
int code_point_width(char32_t cp);

// Columns `text` takes when a grid shows it (the sum of its code points' widths).
int text_width(std::string_view text);

}  // namespace orvane::screen
