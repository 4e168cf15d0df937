#include "watch/highlights.hpp"

#include <algorithm>

namespace orvane::watch {
namespace {

// The characters of `after` from its first one (right-aligned against `before`) that
// differs from `before`, counted from the right: "189.25" to "189.31" is 2, "99.99" to
// "100.01" is 6.
std::size_t changed_tail(std::string_view before, std::string_view after) {
  std::size_t tail = 0;
  for (std::size_t i = 1; i <= after.size(); ++i) {
    const char now = after[after.size() - i];
    if (i > before.size() || before[before.size() - i] != now) tail = i;
  }
  return tail;
}

}  // namespace

Highlights Highlights::after(const std::vector<FigureText>& figures, TimePoint now) const {
  Highlights next;
  for (const FigureText& shown : figures) {
    Figure figure{shown.text, shown.value, std::nullopt, {}};
    if (auto it = figures_.find(shown.key); it != figures_.end()) {
      const Figure& last = it->second;
      if (last.text == shown.text) {
        figure.changed = last.changed;
        figure.mark = last.mark;
      } else {
        figure.changed = now;
        figure.mark.tail = changed_tail(last.text, shown.text);
        figure.mark.move = shown.value > last.value ? Move::Up : shown.value < last.value ? Move::Down : Move::Same;
      }
    }
    next.figures_.insert_or_assign(shown.key, std::move(figure));
  }
  return next;
}

std::optional<Highlights::Mark> Highlights::mark(std::string_view key, std::string_view text, TimePoint now) const {
  auto it = figures_.find(key);
  if (it == figures_.end() || it->second.text != text || !it->second.changed) return std::nullopt;
  if (now - *it->second.changed >= kHighlightFor || now < *it->second.changed) return std::nullopt;
  return it->second.mark;
}

std::optional<TimePoint> Highlights::next_end(TimePoint now) const {
  std::optional<TimePoint> first;
  for (const auto& [key, figure] : figures_) {
    if (!figure.changed || now < *figure.changed) continue;
    const TimePoint end = *figure.changed + kHighlightFor;
    if (end > now && (!first || end < *first)) first = end;
  }
  return first;
}

}  // namespace orvane::watch
