#pragma once
// The frame of the live view, built from the model alone: draw_watch is pure, and the
// runtime writes the difference of two frames to the terminal (screen/render.hpp).
//
// The screen, from the top: the header (account, Paper or LIVE, connection state and the age
// of the last update; then equity, cash, available funds and open P&L), the positions with
// the quotes of their symbols, the orders with their stages, the short locates when there
// are any, and the status line (hotkeys armed or off, a notice or a question, the key hints).
// A box over the bottom shows the model's dialog (an order's preview); a box in the middle
// the key list when the model asks for help.
//
// Rules of the frame:
// - A figure whose text changed less than kHighlightFor ago shows its changed digits
//   highlighted: with colour on a green (up), red (down) or yellow ground; without colour in
//   bold reverse, with ▲ or ▼ after the figure.
// - A quote older than kQuoteFreshFor (or one that never came) is drawn dimmed.
// - The selected row is drawn in reverse across the screen.
// - A LIVE account shows a LIVE badge (white on red; bold reverse without colour); so do a
//   connection that is not up and armed hotkeys.
// - Columns too many for the width are dropped whole, never cut, in this order:
//     positions: Bid Sz and Ask Sz, then Borrow, Age, Cost Basis, Last, Open P&L (Symbol,
//                Qty, Bid and Ask stay);
//     orders:    Type, then Ack, Status, Filled, ID (Symbol, Side, Qty, Price and Stage stay);
//     locates:   Rate, then Available, ID (Symbol, Qty and Status stay);
//     header:    Cash, then Equity, Available (Open P&L stays), and the age of the update.
//   A column is as wide as its widest text (with a little room for prices to grow, given up
//   before a column is dropped for it).
// - Rows too many for the height: the blank lines between sections go first, then the
//   sections with the most rows give up rows one at a time (each keeps one); a section that
//   shows only part of its rows says which in its title and keeps the selected row in view;
//   the locates give way before the positions and orders.
// - A screen smaller than kMinWidth x kMinHeight shows only "Terminal too small (at least
//   40x10)".
// Text from the broker (symbols, statuses, reasons) goes through the grid, which shows
// control characters as U+FFFD.

#include <optional>
#include <vector>

#include "screen/grid.hpp"
#include "watch/highlights.hpp"
#include "watch/watch_model.hpp"

namespace orvane::watch {

inline constexpr int kMinWidth = 40, kMinHeight = 10;

// The figures the frame of `model` shows, each with its key and text as drawn.
std::vector<FigureText> figures(const WatchModel& model);
// The highlights after `model` became the model at `now`: before.after(figures(model), now).
Highlights track_changes(const Highlights& before, const WatchModel& model, TimePoint now);

// The whole screen of `width` x `height` cells for `model` at `now`.
screen::Grid draw_watch(const WatchModel& model, int width, int height, TimePoint now, const Highlights& highlights);

// When the frame of `model` next changes with no new model: a highlight ends, a quote goes
// stale or an age shown ticks over to its next second. Nothing when none of these will.
std::optional<TimePoint> next_redraw(const WatchModel& model, const Highlights& highlights, TimePoint now);

}  // namespace orvane::watch
