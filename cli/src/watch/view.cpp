#include "watch/view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/unicode.hpp"
#include "watch/figures.hpp"

namespace orvane::watch {
namespace {

using screen::Grid;
using screen::Style;
namespace colors = screen::colors;

// ---------------------------------------------------------------------------------------------
// Styles

struct Palette {
  bool color = true;
  Style title, heading, paper, connected, alert, positive, negative, hint, border;

  // The changed digits of a figure drawn in `style`.
  Style changed(Style style, Move move) const {
    style.bold = true;
    if (!color) {
      style.reverse = !style.reverse;
      return style;
    }
    switch (move) {
      case Move::Up:
        style.fg = colors::black;
        style.bg = colors::green;
        break;
      case Move::Down:
        style.fg = colors::bright_white;
        style.bg = colors::red;
        break;
      case Move::Same:
        style.fg = colors::black;
        style.bg = colors::yellow;
        break;
    }
    return style;
  }
};

Palette palette(const WatchModel& model) {
  Palette p;
  p.color = model.color;
  p.title = Style{.bold = true};
  // What must stand out (a live account, a connection that is down, armed hotkeys).
  p.alert = model.color ? Style{.fg = colors::bright_white, .bg = colors::red, .bold = true}
                        : Style{.bold = true, .reverse = true};
  if (!model.color) return p;
  const bool dark = model.theme == Theme::Dark;
  p.heading = Style{.fg = dark ? colors::cyan : colors::blue};
  p.paper = Style{.fg = dark ? colors::bright_green : colors::green};
  p.connected = p.paper;
  p.positive = Style{.fg = dark ? colors::bright_green : colors::green};
  p.negative = Style{.fg = dark ? colors::bright_red : colors::red};
  p.hint = Style{.fg = colors::bright_black};
  p.border = Style{.fg = dark ? colors::cyan : colors::blue};
  return p;
}

// `cell` drawn on a row of `base`: the cell's colours where it has them, the flags of both.
Style on(Style base, Style cell) {
  if (cell.fg == screen::Color{}) cell.fg = base.fg;
  if (cell.bg == screen::Color{}) cell.bg = base.bg;
  cell.bold = cell.bold || base.bold;
  cell.dim = cell.dim || base.dim;
  cell.reverse = cell.reverse || base.reverse;
  cell.underline = cell.underline || base.underline;
  return cell;
}

// ---------------------------------------------------------------------------------------------
// Tables

enum class Align { Left, Right };

struct Column {
  std::string_view title;
  Align align = Align::Left;
  int drop = 0;  // 0: never dropped; otherwise the lowest number is dropped first
  int room = 0;  // the width it takes when the screen has room, so that figures can grow
};

// A cell; a figure has a key, under which its changes are tracked.
struct Cell {
  std::string text;
  Style style;
  std::string key;
  double value = 0;
};
using Row = std::vector<Cell>;

Cell text_cell(std::string text, Style style = {}) { return {std::move(text), style, {}, 0}; }
Cell figure_cell(std::string key, std::string text, double value, Style style = {}) {
  return {std::move(text), style, std::move(key), value};
}
Cell missing_cell(Style style = {}) { return text_cell("--", style); }

struct Table {
  std::span<const Column> columns;
  std::vector<Row> rows;
};

// Where each shown column goes: x of its first cell and its width; x < 0 for a column left out.
struct Layout {
  std::vector<int> x, width;
};

int cell_width(std::string_view text) { return screen::text_width(text); }

std::vector<int> column_widths(const Table& table, bool room) {
  std::vector<int> widths;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    int width = std::max(cell_width(table.columns[i].title), room ? table.columns[i].room : 0);
    for (const Row& row : table.rows) width = std::max(width, cell_width(row[i].text));
    widths.push_back(width);
  }
  return widths;
}

// Places the columns `shown` from x = 1, two cells apart.
Layout place(std::vector<int> widths, const std::vector<bool>& shown) {
  Layout layout{std::vector<int>(widths.size(), -1), std::move(widths)};
  int x = 1;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!shown[i]) continue;
    layout.x[i] = x;
    x += layout.width[i] + 2;
  }
  return layout;
}

// The columns of `table` on a screen `width` wide, dropping them whole in their order;
// nothing when the ones that are never dropped do not fit either. A row starts after one
// cell of margin; a figure in the last column keeps one cell after it for its arrow.
std::optional<Layout> fit_columns(const Table& table, int width, bool room) {
  const std::size_t n = table.columns.size();
  const std::vector<int> widths = column_widths(table, room);
  std::vector<bool> shown(n, true);
  const auto fits = [&] {
    int used = 1;
    std::size_t last = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (!shown[i]) continue;
      used += widths[i] + (last < n ? 2 : 0);
      last = i;
    }
    if (last < n && table.columns[last].align == Align::Right) ++used;
    return used <= width;
  };
  while (!fits()) {
    int first = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int drop = table.columns[i].drop;
      if (shown[i] && drop > 0 && (first == 0 || drop < first)) first = drop;
    }
    if (first == 0) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      if (table.columns[i].drop == first) shown[i] = false;
    }
  }
  return place(widths, shown);
}

std::size_t shown_count(const Layout& layout) {
  return static_cast<std::size_t>(std::count_if(layout.x.begin(), layout.x.end(), [](int x) { return x >= 0; }));
}

// The layout of `table` on a screen `width` wide. Room for figures to grow is given up
// before a column is.
Layout layout_table(const Table& table, int width) {
  std::optional<Layout> roomy = fit_columns(table, width, true);
  std::optional<Layout> tight = fit_columns(table, width, false);
  if (roomy && (!tight || shown_count(*roomy) >= shown_count(*tight))) return *roomy;
  if (tight) return *tight;
  // Not even the columns that stay fit (a very long symbol): those of them that fit whole,
  // from the left.
  const std::vector<int> widths = column_widths(table, false);
  std::vector<bool> shown(widths.size(), false);
  int used = 1;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const int needed = used + (used > 1 ? 2 : 0) + widths[i];
    if (table.columns[i].drop != 0 || needed + 1 > width) continue;
    shown[i] = true;
    used = needed;
  }
  return place(widths, shown);
}

struct Frame {
  Grid& grid;
  const Palette& palette;
  const Highlights& highlights;
  TimePoint now;
};

void draw_cell(Frame& f, int x, int width, int y, const Cell& cell, Align align, Style base) {
  const int text_width = cell_width(cell.text);
  const int start = align == Align::Right ? x + width - text_width : x;
  const Style style = on(base, cell.style);
  const std::optional<Highlights::Mark> mark =
      cell.key.empty() ? std::nullopt : f.highlights.mark(cell.key, cell.text, f.now);
  if (!mark || mark->tail == 0) {
    f.grid.put(start, y, cell.text, style, x + width);
    return;
  }
  // Figures are ASCII: the tail counts bytes and cells alike.
  const std::size_t tail = std::min(mark->tail, cell.text.size());
  const int head_end = f.grid.put(start, y, std::string_view(cell.text).substr(0, cell.text.size() - tail), style);
  f.grid.put(head_end, y, std::string_view(cell.text).substr(cell.text.size() - tail),
             f.palette.changed(style, mark->move), x + width);
  if (!f.palette.color && mark->move != Move::Same) {
    Style arrow = style;
    arrow.bold = true;
    f.grid.put_char(x + width, y, mark->move == Move::Up ? U'\u25B2' : U'\u25BC', arrow);
  }
}

void draw_heading(Frame& f, int y, const Table& table, const Layout& layout) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (layout.x[i] < 0) continue;
    draw_cell(f, layout.x[i], layout.width[i], y, text_cell(std::string(table.columns[i].title)),
              table.columns[i].align, f.palette.heading);
  }
}

void draw_row(Frame& f, int y, const Table& table, const Layout& layout, std::size_t index, bool selected) {
  Style base;
  if (selected) {
    base.reverse = true;
    f.grid.fill(0, y, f.grid.width(), 1, U' ', base);
  }
  const Row& row = table.rows[index];
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (layout.x[i] >= 0) draw_cell(f, layout.x[i], layout.width[i], y, row[i], table.columns[i].align, base);
  }
}

// ---------------------------------------------------------------------------------------------
// The sections' tables

constexpr std::array kPositionColumns = {
    Column{"Symbol", Align::Left, 0, 8},      Column{"Qty", Align::Right, 0, 5},
    Column{"Cost Basis", Align::Right, 4, 0}, Column{"Bid", Align::Right, 0, 7},
    Column{"Bid Sz", Align::Right, 1, 0},     Column{"Ask", Align::Right, 0, 7},
    Column{"Ask Sz", Align::Right, 1, 0},     Column{"Last", Align::Right, 5, 7},
    Column{"Age", Align::Right, 3, 3},        Column{"Open P&L", Align::Right, 6, 9},
    Column{"Borrow", Align::Left, 2, 0},
};

constexpr std::array kOrderColumns = {
    Column{"ID", Align::Left, 5, 8},     Column{"Symbol", Align::Left, 0, 8}, Column{"Side", Align::Left, 0, 0},
    Column{"Type", Align::Left, 1, 6},   Column{"Qty", Align::Right, 0, 5},   Column{"Filled", Align::Right, 4, 0},
    Column{"Price", Align::Right, 0, 7}, Column{"Status", Align::Left, 3, 8}, Column{"Stage", Align::Left, 0, 12},
    Column{"Ack", Align::Right, 2, 6},
};

constexpr std::array kLocateColumns = {
    Column{"ID", Align::Left, 3, 8},     Column{"Symbol", Align::Left, 0, 8},     Column{"Qty", Align::Right, 0, 5},
    Column{"Status", Align::Left, 0, 8}, Column{"Available", Align::Right, 2, 0}, Column{"Rate", Align::Right, 1, 6},
};

Style pl_style(const Palette& p, double value) {
  if (money_text(value) == "0.00") return {};
  return value > 0 ? p.positive : p.negative;
}

Table position_table(const WatchModel& model, const Palette& p, TimePoint now) {
  Table table{kPositionColumns, {}};
  std::map<std::string, int, std::less<>> seen;  // a symbol's rows so far, for their keys
  for (const PositionRow& position : model.positions) {
    const std::string id = fmt::format("{}#{}", position.symbol, seen[position.symbol]++);
    const SymbolInfo* info = model.symbol_info(position.symbol);
    const Quote quote = info ? info->quote : Quote{};
    const std::optional<double> increment = info ? info->price_increment : std::nullopt;
    const Style quote_style{.dim = !fresh(quote, now)};
    const auto price = [&](std::string_view name, const std::optional<double>& value) {
      if (!value) return missing_cell(quote_style);
      return figure_cell(fmt::format("quote/{}/{}", position.symbol, name), price_text(*value, increment), *value,
                         quote_style);
    };
    const auto size = [&](std::string_view name, const std::optional<double>& value) {
      if (!value) return missing_cell(quote_style);
      return figure_cell(fmt::format("quote/{}/{}", position.symbol, name), quantity_text(*value), *value, quote_style);
    };
    Row row;
    row.push_back(text_cell(position.symbol));
    row.push_back(
        figure_cell(fmt::format("position/{}/quantity", id), quantity_text(position.quantity), position.quantity));
    row.push_back(position.cost_basis ? figure_cell(fmt::format("position/{}/cost_basis", id),
                                                    money_text(*position.cost_basis), *position.cost_basis)
                                      : missing_cell());
    row.push_back(price("bid", quote.bid));
    row.push_back(size("bid_size", quote.bid_size));
    row.push_back(price("ask", quote.ask));
    row.push_back(size("ask_size", quote.ask_size));
    row.push_back(price("last", quote.last));
    row.push_back(
        quote.time
            ? text_cell(age_text(std::chrono::duration_cast<std::chrono::milliseconds>(now - *quote.time)), quote_style)
            : missing_cell(quote_style));
    row.push_back(position.open_pl
                      ? figure_cell(fmt::format("position/{}/open_pl", id), money_text(*position.open_pl, true),
                                    *position.open_pl, pl_style(p, *position.open_pl))
                      : missing_cell());
    row.push_back(text_cell(info && !info->borrow.empty() ? info->borrow : "--"));
    table.rows.push_back(std::move(row));
  }
  return table;
}

Table order_table(const WatchModel& model) {
  Table table{kOrderColumns, {}};
  for (const OrderRow& order : model.orders) {
    const SymbolInfo* info = model.symbol_info(order.symbol);
    const std::optional<double> increment = info ? info->price_increment : std::nullopt;
    // An order the broker has not named yet has no key: its figures are not tracked.
    const auto figure = [&](std::string_view name, std::string text, double value) {
      if (order.id.empty()) return text_cell(std::move(text));
      return figure_cell(fmt::format("order/{}/{}", order.id, name), std::move(text), value);
    };
    Row row;
    row.push_back(order.id.empty() ? missing_cell() : text_cell(order.id));
    row.push_back(text_cell(order.symbol));
    row.push_back(text_cell(order.side));
    row.push_back(text_cell(order.type));
    row.push_back(figure("quantity", quantity_text(order.quantity), order.quantity));
    row.push_back(figure("filled", quantity_text(order.filled), order.filled));
    row.push_back(order.price ? figure("price", price_text(*order.price, increment), *order.price) : missing_cell());
    row.push_back(text_cell(order.status));
    row.push_back(text_cell(std::string(stage_text(order.stage))));
    row.push_back(order.ack_time ? text_cell(fmt::format("{} ms", order.ack_time->count())) : text_cell(""));
    table.rows.push_back(std::move(row));
  }
  return table;
}

Table locate_table(const WatchModel& model) {
  Table table{kLocateColumns, {}};
  for (const LocateRow& locate : model.locates) {
    const auto figure = [&](std::string_view name, const std::optional<double>& value, std::string text) {
      if (!value) return missing_cell();
      return figure_cell(fmt::format("locate/{}/{}", locate.id, name), std::move(text), *value);
    };
    Row row;
    row.push_back(text_cell(locate.id));
    row.push_back(text_cell(locate.symbol));
    row.push_back(text_cell(quantity_text(locate.quantity)));
    row.push_back(text_cell(locate.status));
    row.push_back(figure("available", locate.available, locate.available ? quantity_text(*locate.available) : ""));
    row.push_back(figure("rate", locate.rate, locate.rate ? price_text(*locate.rate, std::nullopt) : ""));
    table.rows.push_back(std::move(row));
  }
  return table;
}

// ---------------------------------------------------------------------------------------------
// The header

struct HeaderItem {
  std::string_view label;
  Cell figure;
  int drop = 0;
};

std::vector<HeaderItem> header_items(const WatchModel& model, const Palette& p) {
  const auto money = [](std::string_view key, const std::optional<double>& value, bool sign, Style style) {
    if (!value) return missing_cell();
    return figure_cell(std::string(key), money_text(*value, sign), *value, style);
  };
  const Header& h = model.header;
  return {
      {"Equity", money("equity", h.equity, false, {}), 2},
      {"Cash", money("cash", h.cash, false, {}), 1},
      {"Available", money("available", h.available, false, {}), 3},
      {"Open P&L", money("open_pl", h.open_pl, true, h.open_pl ? pl_style(p, *h.open_pl) : Style{}), 0},
  };
}

std::string connection_line(const Header& header) {
  std::string_view state = "Connected";
  switch (header.connection) {
    case Connection::Connected:
      break;
    case Connection::SessionEnded:
      state = "Session ended";
      break;
    case Connection::LoggingIn:
      state = "Logging in again";
      break;
    case Connection::Stopped:
      state = "Stopped";
      break;
  }
  if (header.connection_text.empty()) return std::string(state);
  return fmt::format("{}: {}", state, header.connection_text);
}

std::chrono::milliseconds age(TimePoint since, TimePoint now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
}

void draw_header(Frame& f, const WatchModel& model) {
  Grid& g = f.grid;
  const int width = g.width();
  const Header& h = model.header;
  int x = g.put(1, 0, "Account ");
  x = g.put(x, 0, h.account_id, Style{.bold = true}) + 2;
  x = h.live ? g.put(x, 0, " LIVE ", f.palette.alert) : g.put(x, 0, "Paper", f.palette.paper);
  x += 2;
  const std::string state = connection_line(h);
  const std::string updated = h.updated ? fmt::format("updated {} ago", age_text(age(*h.updated, f.now))) : "";
  const int state_end = x + cell_width(state);
  const Style state_style = h.connection == Connection::Connected ? f.palette.connected : f.palette.alert;
  g.put(x, 0, state, state_style, width - 1);
  if (!updated.empty() && state_end + 2 + cell_width(updated) <= width - 1) {
    g.put(width - 1 - cell_width(updated), 0, updated, f.palette.hint);
  }

  std::vector<HeaderItem> items = header_items(model, f.palette);
  const auto item_width = [](const HeaderItem& item) {
    return cell_width(item.label) + 1 + cell_width(item.figure.text);
  };
  const auto total = [&] {
    int sum = 0;
    for (std::size_t i = 0; i < items.size(); ++i) sum += item_width(items[i]) + (i > 0 ? 3 : 0);
    return sum;
  };
  while (total() > width - 2 && items.size() > 1) {
    auto first = std::min_element(items.begin(), items.end(), [](const HeaderItem& a, const HeaderItem& b) {
      return (a.drop == 0 ? INT_MAX : a.drop) < (b.drop == 0 ? INT_MAX : b.drop);
    });
    items.erase(first);
  }
  x = 1;
  for (const HeaderItem& item : items) {
    x = g.put(x, 1, item.label, f.palette.heading) + 1;
    const int figure_width = cell_width(item.figure.text);
    draw_cell(f, x, figure_width, 1, item.figure, Align::Right, {});
    x += figure_width + 3;
  }
}

// ---------------------------------------------------------------------------------------------
// The sections and their heights

struct Block {
  std::string_view name;
  std::string_view empty;  // the line of a section without rows
  Table table;
  std::optional<std::size_t> selected;
  bool present = true;
  bool blank_before = true;
  std::size_t shown = 0;  // rows shown

  int height() const {
    if (!present) return 0;
    return (blank_before ? 1 : 0) + 1 + (table.rows.empty() ? 1 : 1 + static_cast<int>(shown));
  }
  // The first row shown: the selected row stays in view, near the middle.
  std::size_t first() const {
    const std::size_t rows = table.rows.size();
    if (!selected || shown >= rows) return 0;
    const std::size_t half = shown / 2;
    return std::min(*selected > half ? *selected - half : 0, rows - shown);
  }
};

// Fits the sections into `available` rows: blanks go first, then the sections with the most
// rows give up one each (the later one on a tie); when each is down to one row, the locates
// go and the others fit again without them.
void fit_sections(std::vector<Block>& sections, int available) {
  const auto total = [&] {
    int sum = 0;
    for (const Block& s : sections) sum += s.height();
    return sum;
  };
  for (auto it = sections.rbegin(); it != sections.rend() && total() > available; ++it) it->blank_before = false;
  while (total() > available) {
    Block* largest = nullptr;
    for (Block& s : sections) {
      if (s.present && s.shown > 1 && (largest == nullptr || s.shown >= largest->shown)) largest = &s;
    }
    if (largest != nullptr) {
      --largest->shown;
      continue;
    }
    if (sections.size() <= 2 || !sections.back().present) return;
    sections.back().present = false;
    for (Block& s : sections) {
      s.blank_before = true;
      s.shown = s.table.rows.size();
    }
    for (auto it = sections.rbegin(); it != sections.rend() && total() > available; ++it) it->blank_before = false;
  }
}

std::string section_title(const Block& s) {
  const std::size_t rows = s.table.rows.size();
  if (s.shown >= rows) return fmt::format("{} ({})", s.name, rows);
  if (s.shown == 1) return fmt::format("{} ({}) row {}", s.name, rows, s.first() + 1);
  return fmt::format("{} ({}) rows {}-{}", s.name, rows, s.first() + 1, s.first() + s.shown);
}

std::vector<Block> sections(const WatchModel& model, const Palette& p, TimePoint now) {
  const auto selected_in = [&](Section which) -> std::optional<std::size_t> {
    if (model.selected && model.selected->section == which) return model.selected->index;
    return std::nullopt;
  };
  std::vector<Block> out;
  out.push_back({"Positions", "No open positions", position_table(model, p, now), selected_in(Section::Positions)});
  out.push_back({"Orders", "No working orders", order_table(model), selected_in(Section::Orders)});
  if (!model.locates.empty()) out.push_back({"Short locates", "", locate_table(model), std::nullopt});
  for (Block& s : out) s.shown = s.table.rows.size();
  return out;
}

void draw_sections(Frame& f, const std::vector<Block>& all) {
  const int bottom = f.grid.height() - 1;  // the status line's row
  int y = 2;
  for (const Block& s : all) {
    if (!s.present) continue;
    if (s.blank_before) ++y;
    if (y >= bottom) return;
    f.grid.put(1, y++, section_title(s), f.palette.title);
    if (y >= bottom) return;
    if (s.table.rows.empty()) {
      f.grid.put(1, y++, s.empty, f.palette.hint);
      continue;
    }
    const Layout layout = layout_table(s.table, f.grid.width());
    draw_heading(f, y++, s.table, layout);
    const std::size_t first = s.first();
    for (std::size_t i = first; i < first + s.shown && y < bottom; ++i) {
      draw_row(f, y++, s.table, layout, i, s.selected == i);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The status line and the boxes

void draw_status(Frame& f, const WatchModel& model) {
  Grid& g = f.grid;
  const int y = g.height() - 1, right = g.width() - 1;
  const StatusLine& status = model.status;
  int x = status.armed ? g.put(1, y, " ARMED ", f.palette.alert) : g.put(1, y, "Hotkeys off", f.palette.hint);
  if (!status.text.empty()) {
    x = g.put(x + 2, y, status.text, status.question ? Style{.bold = true} : Style{}, right);
  }
  if (status.question) {
    x = g.put(x + 1, y, status.answer, {}, right);
    g.put_char(x, y, U' ', Style{.reverse = true}, right);  // where the answer goes on
    return;
  }
  const std::string_view hints = status.armed ? "a disarm  ? keys  q quit" : "a arm  ? keys  q quit";
  const int hints_x = right - static_cast<int>(hints.size());
  if (x + 2 <= hints_x) g.put(hints_x, y, hints, f.palette.hint);
}

// A frame of box lines around the `width` x `height` cells from (x, y), blank inside.
void draw_box(Frame& f, int x, int y, int width, int height) {
  const Style border = f.palette.border;
  f.grid.fill(x, y, width, height, U' ');
  f.grid.fill(x + 1, y, width - 2, 1, U'\u2500', border);
  f.grid.fill(x + 1, y + height - 1, width - 2, 1, U'\u2500', border);
  f.grid.fill(x, y + 1, 1, height - 2, U'\u2502', border);
  f.grid.fill(x + width - 1, y + 1, 1, height - 2, U'\u2502', border);
  f.grid.put_char(x, y, U'\u250C', border);
  f.grid.put_char(x + width - 1, y, U'\u2510', border);
  f.grid.put_char(x, y + height - 1, U'\u2514', border);
  f.grid.put_char(x + width - 1, y + height - 1, U'\u2518', border);
}

// How many of `count` lines fit in `rows`: all, or one fewer and a line "…" for the rest.
std::size_t lines_that_fit(std::size_t count, int rows, bool& more) {
  const auto room = static_cast<std::size_t>(std::max(rows, 0));
  more = count > room;
  return more ? (room > 0 ? room - 1 : 0) : count;
}

void draw_help(Frame& f, const WatchModel& model) {
  Grid& g = f.grid;
  int keys_width = 0, what_width = 0;
  for (const HelpLine& line : model.help_lines) {
    keys_width = std::max(keys_width, cell_width(line.keys));
    what_width = std::max(what_width, cell_width(line.what));
  }
  const int width = std::min(g.width() - 2, keys_width + 2 + what_width + 4);
  const int height = std::min(g.height() - 2, static_cast<int>(model.help_lines.size()) + 2);
  const int x = (g.width() - width) / 2, y = std::max(1, (g.height() - 1 - height) / 2);
  draw_box(f, x, y, width, height);
  g.put(x + 2, y, " Keys ", f.palette.title, x + width - 1);
  g.put(x + 2, y + height - 1, " ? or Esc closes ", f.palette.hint, x + width - 1);
  bool more = false;
  const std::size_t count = lines_that_fit(model.help_lines.size(), height - 2, more);
  const int end = x + width - 2;
  for (std::size_t i = 0; i < count; ++i) {
    const int row = y + 1 + static_cast<int>(i);
    g.put(x + 2, row, model.help_lines[i].keys, Style{.bold = true}, end);
    g.put(x + 2 + keys_width + 2, row, model.help_lines[i].what, {}, end);
  }
  if (more) g.put(x + 2, y + 1 + static_cast<int>(count), "\u2026", {}, end);
}

void draw_dialog(Frame& f, const WatchModel& model) {
  Grid& g = f.grid;
  const int height = std::min(static_cast<int>(model.dialog.size()) + 2, g.height() - 3);
  const int width = g.width() - 2, x = 1, y = g.height() - 1 - height;
  draw_box(f, x, y, width, height);
  bool more = false;
  const std::size_t count = lines_that_fit(model.dialog.size(), height - 2, more);
  const int end = x + width - 2;
  for (std::size_t i = 0; i < count; ++i) g.put(x + 2, y + 1 + static_cast<int>(i), model.dialog[i], {}, end);
  if (more) g.put(x + 2, y + 1 + static_cast<int>(count), "\u2026", {}, end);
}

void add_figures(std::vector<FigureText>& out, const Table& table) {
  for (const Row& row : table.rows) {
    for (const Cell& cell : row) {
      if (!cell.key.empty()) out.push_back({cell.key, cell.text, cell.value});
    }
  }
}

// The next moment the age `since` shows at `now` reads differently.
TimePoint next_age_tick(TimePoint since, TimePoint now) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  const auto elapsed = now - since;
  const auto step = elapsed < minutes(1) ? Clock::duration(seconds(1))
                    : elapsed < hours(1) ? Clock::duration(minutes(1))
                                         : Clock::duration(hours(1));
  if (elapsed < Clock::duration::zero()) return since + seconds(1);
  return since + (elapsed / step + 1) * step;
}

}  // namespace

std::vector<FigureText> figures(const WatchModel& model) {
  const Palette p = palette(model);
  std::vector<FigureText> out;
  for (const HeaderItem& item : header_items(model, p)) {
    if (!item.figure.key.empty()) out.push_back({item.figure.key, item.figure.text, item.figure.value});
  }
  // The figures' texts do not depend on the time (only the ages and the dimming do).
  add_figures(out, position_table(model, p, TimePoint{}));
  add_figures(out, order_table(model));
  add_figures(out, locate_table(model));
  return out;
}

Highlights track_changes(const Highlights& before, const WatchModel& model, TimePoint now) {
  return before.after(figures(model), now);
}

screen::Grid draw_watch(const WatchModel& model, int width, int height, TimePoint now, const Highlights& highlights) {
  Grid grid(width, height);
  if (width < kMinWidth || height < kMinHeight) {
    grid.put(0, 0, fmt::format("Terminal too small (at least {}x{})", kMinWidth, kMinHeight));
    return grid;
  }
  const Palette p = palette(model);
  Frame f{grid, p, highlights, now};
  draw_header(f, model);
  std::vector<Block> all = sections(model, p, now);
  fit_sections(all, height - 3);
  draw_sections(f, all);
  draw_status(f, model);
  if (model.help) draw_help(f, model);
  if (!model.dialog.empty()) draw_dialog(f, model);
  return grid;
}

std::optional<TimePoint> next_redraw(const WatchModel& model, const Highlights& highlights, TimePoint now) {
  std::optional<TimePoint> next = highlights.next_end(now);
  const auto consider = [&](TimePoint at) {
    if (at > now && (!next || at < *next)) next = at;
  };
  if (model.header.updated) consider(next_age_tick(*model.header.updated, now));
  for (const PositionRow& position : model.positions) {
    const SymbolInfo* info = model.symbol_info(position.symbol);
    if (info == nullptr || !info->quote.time) continue;
    consider(next_age_tick(*info->quote.time, now));
    // The first moment it is older than kQuoteFreshFor.
    consider(*info->quote.time + kQuoteFreshFor + Clock::duration(1));
  }
  return next;
}

}  // namespace orvane::watch
