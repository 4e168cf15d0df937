#pragma once
// Which figures of the live view changed a moment ago: the view highlights a changed
// figure's changed digits for kHighlightFor after the change. Highlights remembers each
// figure's last text under a key that names it ("quote/AAPL/bid"); whenever the model
// changes, the runtime makes the next Highlights from the last one and the figures the new
// model shows (track_changes in view.hpp), and the frame asks it what to mark. Time is a
// value passed in.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "watch/watch_model.hpp"

namespace orvane::watch {

inline constexpr std::chrono::milliseconds kHighlightFor{1000};

enum class Move { Up, Down, Same };

// A figure as a frame shows it.
struct FigureText {
  std::string key;   // names the figure across frames: "equity", "quote/AAPL/bid", ...
  std::string text;  // its text, as the frame writes it
  double value = 0;  // the number it shows
};

class Highlights {
 public:
  // What to mark of a figure shown as `text`: its last `tail` characters (the digits from the
  // first one that changed, counted from the right, as figures are right-aligned) and which
  // way the number moved.
  struct Mark {
    std::size_t tail = 0;
    Move move = Move::Same;
    bool operator==(const Mark&) const = default;
  };

  // The next Highlights, for `figures` shown from `now` on: a figure known here whose text
  // differs changed at `now`; one with the same text keeps its last change; a new one has
  // none. Figures not in `figures` are forgotten.
  Highlights after(const std::vector<FigureText>& figures, TimePoint now) const;

  // The mark of figure `key` shown as `text` at `now`: nothing when its last change is
  // kHighlightFor old or more, or when `text` is not its text here.
  std::optional<Mark> mark(std::string_view key, std::string_view text, TimePoint now) const;
  // When the first highlight that shows at `now` ends (the runtime's next redraw for it).
  std::optional<TimePoint> next_end(TimePoint now) const;

 private:
  struct Figure {
    std::string text;
    double value = 0;
    std::optional<TimePoint> changed;
    Mark mark;
  };

  std::map<std::string, Figure, std::less<>> figures_;
};

}  // namespace orvane::watch
