// Rendering frames of the live terminal: the diff of two 240 x 70 grids into VT output
// (screen::render_frame), for a frame with 20 changed cells (a few quotes moving) and one
// with 2,000 (a table scrolled or re-sorted), each scattered over the screen so that every
// change needs a cursor move and a style of its own. Many frames are timed one by one in
// this process; the median and the slowest are printed.
//
//   render_bench [--runs N]   N times 2,000 frames of each kind (default 5)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "screen/grid.hpp"
#include "screen/render.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::screen::Color;
using orvane::screen::Grid;
using orvane::screen::Style;
namespace colors = orvane::screen::colors;

constexpr int kWidth = 240, kHeight = 70;

// A full screen of the live view: a header, a table of positions with coloured figures, a
// table of orders and a status line.
Grid full_screen() {
  Grid grid(kWidth, kHeight);
  const Style header{.fg = colors::bright_white, .bg = colors::blue, .bold = true};
  grid.fill(0, 0, kWidth, 1, U' ', header);
  grid.put(1, 0,
           "DX-PAPER-1001  Paper  equity 1,254,310.25  cash 402,118.00  available 389,004.12  open P&L +12,408.50",
           header);
  const Style column_head{.underline = true};
  grid.put(0, 2, "Symbol      Qty     Avg price       Bid       Ask      Last     Open P&L   Borrow   Change  Volume",
           column_head);
  std::mt19937 random(7);
  const char* symbols[] = {"AAPL", "MSFT", "NVDA", "TSLA", "AMZN", "META", "GOOGL", "AMD", "NFLX", "INTC"};
  for (int y = 3; y < 40; ++y) {
    const double price = 50 + static_cast<double>(random() % 40000) / 100;
    const double pnl = static_cast<double>(static_cast<int>(random() % 200000) - 100000) / 100;
    const Style figure{.fg = pnl < 0 ? colors::red : colors::green};
    grid.put(0, y, fmt::format("{:<8}{:>7}{:>14.2f}", symbols[y % 10], (y * 37) % 900 + 1, price));
    grid.put(29, y, fmt::format("{:>10.2f}{:>10.2f}{:>10.2f}", price - 0.01, price + 0.01, price), {.bold = true});
    grid.put(59, y, fmt::format("{:>13.2f}", pnl), figure);
    grid.put(74, y, y % 3 ? "easy" : "hard", {.dim = true});
    grid.put(83, y, fmt::format("{:>+7.2f}% {:>9}", pnl / 1000, (y * 7919) % 1000000), figure);
    grid.put(110, y, fmt::format("{:>130}", "last update 12:00:01.250"), {.fg = Color::palette(244)});
  }
  grid.put(0, 41, "Order id      Side  Symbol  Qty   Limit     State          Ack ms", column_head);
  for (int y = 42; y < kHeight - 1; ++y) {
    const Style state{.fg = y % 4 ? colors::yellow : colors::cyan};
    grid.put(0, y,
             fmt::format("{:<14}{:<6}{:<8}{:<6}{:<10.2f}", 80000 + y, y % 2 ? "BUY" : "SELL", symbols[y % 10],
                         y % 50 + 1, 100.0 + y));
    grid.put(44, y, y % 4 ? "acknowledged" : "filled", state);
    grid.put(59, y, fmt::format("{:>6}", y * 3 % 90), {.dim = true});
    grid.put(66, y, fmt::format("{:>174}", "ORDER-ENTRY-REMARK"));
  }
  const Style status{.reverse = true};
  grid.fill(0, kHeight - 1, kWidth, 1, U' ', status);
  grid.put(1, kHeight - 1, "connected  hotkeys armed  q quit  ? keys", status);
  return grid;
}

// `frames` variants of `base`, each with `changes` cells changed at random places: a digit
// and one of a few styles, as changed figures are highlighted.
std::vector<Grid> changed_frames(const Grid& base, int changes, int frames, unsigned seed) {
  std::mt19937 random(seed);
  const Style styles[] = {{.fg = colors::green, .reverse = true},
                          {.fg = colors::red, .bold = true},
                          {.fg = Color::palette(208)},
                          {.bg = colors::bright_black, .underline = true}};
  std::vector<Grid> variants;
  for (int f = 0; f < frames; ++f) {
    Grid grid = base;
    for (int i = 0; i < changes; ++i) {
      const int x = static_cast<int>(random() % kWidth), y = static_cast<int>(random() % kHeight);
      grid.put_char(x, y, U'0' + static_cast<char32_t>(random() % 10), styles[random() % 4]);
    }
    variants.push_back(std::move(grid));
  }
  return variants;
}

struct Figures {
  double median_us = 0, p99_us = 0, slowest_us = 0;
  std::size_t most_bytes = 0;
};

// Renders each variant against `base`, `repeat` times over, timing every frame alone.
Figures time_frames(const Grid& base, const std::vector<Grid>& variants, int repeat) {
  std::vector<double> micros;
  Figures figures;
  for (int r = 0; r < repeat; ++r) {
    for (const Grid& frame : variants) {
      const auto start = Clock::now();
      const std::string bytes = orvane::screen::render_frame(base, frame);
      const auto end = Clock::now();
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      figures.most_bytes = std::max(figures.most_bytes, bytes.size());
    }
  }
  std::sort(micros.begin(), micros.end());
  figures.median_us = micros[micros.size() / 2];
  figures.p99_us = micros[micros.size() * 99 / 100];
  figures.slowest_us = micros.back();
  return figures;
}

std::string figure(bool ok) { return ok ? "ok" : "MISS"; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  int runs = 5;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--runs") runs = std::max(1, std::stoi(std::string(args[i + 1])));
  }
  const Grid base = full_screen();
  const std::size_t full_bytes = orvane::screen::render_frame(Grid(), base).size();
  const std::vector<Grid> small = changed_frames(base, 20, 200, 1);
  const std::vector<Grid> large = changed_frames(base, 2000, 50, 2);
  time_frames(base, small, 5);  // warm-up
  const Figures few = time_frames(base, small, 10 * runs);
  const Figures many = time_frames(base, large, 40 * runs);

  fmt::print("{} x {} screen: a full redraw is {:.1f} KB\n", kWidth, kHeight, static_cast<double>(full_bytes) / 1000);
  fmt::print("                      frames     median  99th pct.    slowest  most bytes\n");
  fmt::print("20 changed cells     {:7}  {:6.1f} us  {:6.1f} us  {:6.1f} us  {:7}\n", small.size() * 10 * runs,
             few.median_us, few.p99_us, few.slowest_us, few.most_bytes);
  fmt::print("2,000 changed cells  {:7}  {:6.1f} us  {:6.1f} us  {:6.1f} us  {:7}\n", large.size() * 40 * runs,
             many.median_us, many.p99_us, many.slowest_us, many.most_bytes);
  fmt::print("render-small: {:.1f} us at the median, {:.1f} us the slowest (target: at most 50 us) {}\n", few.median_us,
             few.slowest_us, figure(few.median_us <= 50));
  fmt::print("render-small-bytes: {} bytes at the most (target: under 1024 bytes) {}\n", few.most_bytes,
             figure(few.most_bytes < 1024));
  fmt::print("render-large: {:.0f} us at the median, {:.0f} us the slowest (target: at most 1000 us) {}\n",
             many.median_us, many.slowest_us, figure(many.median_us <= 1000));
  return 0;
}
