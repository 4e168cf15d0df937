#pragma once
// Appending fixed-width table cells to a string without a format-string pass: the order
// history can hold hundreds of thousands of rows. Widths count Unicode code points.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::cli {

// Text left-aligned in `width` columns ({:<N}); longer text is written whole.
void append_left(std::string& out, std::string_view text, std::size_t width);
// Text right-aligned in `width` columns ({:>N}).
void append_right(std::string& out, std::string_view text, std::size_t width);
// `value` with `precision` decimals ({:.P}), right-aligned in `width` columns (0: no padding).
void append_fixed(std::string& out, double value, int precision, std::size_t width = 0);

}  // namespace orvane::cli
