#pragma once
// Turning frames into terminal output: plain VT sequences, which terminals on Linux, the
// Windows 10+ console (once ENABLE_VIRTUAL_TERMINAL_PROCESSING is set; set
// DISABLE_NEWLINE_AUTO_RETURN too) and Wine's console all interpret. Every function here
// returns the bytes; writing them to the terminal is the caller's job, in one place.
//
// The bytes of a frame assume the terminal shows the old frame with autowrap off, as
// enter_screen() leaves it, and the default style (SGR 0) in force, as every frame and
// enter_screen() leave it. They never rely on the cursor's place when the frame starts,
// after a character was written in the last column or after a wide character: the next
// write there starts with an absolute move, so a terminal that disagrees about a width
// cannot shift the rest of the screen.

#include <string>

#include "grid.hpp"

namespace orvane::screen {

struct RenderOptions {
  // Off (NO_COLOR): cells keep bold, dim, reverse and underline but show no colour; a
  // change of colour alone is then no change.
  bool color = true;
};

// The bytes that turn a terminal showing `old_frame` into one showing `new_frame`, wrapped in
// synchronized output (CSI ? 2026 h ... CSI ? 2026 l) so the terminal shows the frame whole.
// Only the runs of changed cells are written, each after the shortest cursor move (an
// absolute CUP, a relative move, or rewriting a few unchanged cells in between) and the
// shortest SGR change. When `old_frame` is empty (the first frame) or its size differs from
// `new_frame`'s (a resize), the screen is cleared and every cell that is not a blank of the
// default style is written. Empty when nothing changed.
std::string render_frame(const Grid& old_frame, const Grid& new_frame, RenderOptions options = {});

// The bytes that start a full-screen view: the alternate screen, the cursor hidden, autowrap
// off (so that writing the bottom-right cell cannot scroll the screen).
std::string enter_screen();

// The bytes that end it, also after a frame was cut off halfway (a signal, a lost
// terminal): synchronized output ended, the default style, autowrap on, the cursor shown,
// the main screen with its cursor back.
std::string leave_screen();

}  // namespace orvane::screen
