#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "watch/figures.hpp"
#include "watch/highlights.hpp"

namespace orvane::watch {
namespace {

using namespace std::chrono_literals;

TEST(WatchFigures, TextsOfEachKindOfNumber) {
  EXPECT_EQ(price_text(189.25, 0.01), "189.25");
  EXPECT_EQ(price_text(189.3, 0.01), "189.30");
  EXPECT_EQ(price_text(1.2345, 0.0001), "1.2345");
  EXPECT_EQ(price_text(189.3, 0.05), "189.30");
  EXPECT_EQ(price_text(4500.25, 0.25), "4500.25");
  EXPECT_EQ(price_text(12, 1), "12");
  // Without an increment: shortest, with at least two decimals.
  EXPECT_EQ(price_text(189.3, std::nullopt), "189.30");
  EXPECT_EQ(price_text(12, std::nullopt), "12.00");
  EXPECT_EQ(price_text(0.0012, std::nullopt), "0.0012");

  EXPECT_EQ(quantity_text(100), "100");
  EXPECT_EQ(quantity_text(-50), "-50");
  EXPECT_EQ(quantity_text(0.5), "0.5");
  EXPECT_EQ(quantity_text(-0.0), "0");

  EXPECT_EQ(money_text(101234.56), "101234.56");
  EXPECT_EQ(money_text(406, true), "+406.00");
  EXPECT_EQ(money_text(-242.5, true), "-242.50");
  EXPECT_EQ(money_text(-0.001, true), "0.00");
  EXPECT_EQ(money_text(0.004), "0.00");

  EXPECT_EQ(age_text(400ms), "0s");
  EXPECT_EQ(age_text(59999ms), "59s");
  EXPECT_EQ(age_text(60s), "1m");
  EXPECT_EQ(age_text(3599s), "59m");
  EXPECT_EQ(age_text(3600s), "1h");
  EXPECT_EQ(age_text(-2s), "0s");
}

TEST(WatchFigures, FloorToIncrement) {
  EXPECT_EQ(floor_to_increment(50, 1), 50);
  EXPECT_EQ(floor_to_increment(50.5, 1), 50);
  EXPECT_EQ(floor_to_increment(0.5, 1), 0);
  EXPECT_EQ(floor_to_increment(0.3, 0.1), 0.3);  // not 0.2 for 0.3 / 0.1 = 2.9999999999999996
  EXPECT_EQ(floor_to_increment(0.25, 0.1), 0.2);
  EXPECT_EQ(floor_to_increment(7, 5), 5);
  EXPECT_EQ(floor_to_increment(7, 0), 7);  // no increment: whole units
}

TEST(WatchHighlights, AChangeMarksTheDigitsFromTheFirstThatChanged) {
  const TimePoint t0 = TimePoint{} + 1000h;
  struct Case {
    std::string before, after;
    double from, to;
    Highlights::Mark mark;
  };
  const std::vector<Case> cases = {
      {"189.25", "189.31", 189.25, 189.31, {2, Move::Up}}, {"189.27", "189.20", 189.27, 189.20, {1, Move::Down}},
      {"99.99", "100.01", 99.99, 100.01, {6, Move::Up}},   {"100.01", "99.99", 100.01, 99.99, {5, Move::Down}},
      {"+12.00", "-12.00", 12, -12, {6, Move::Down}},      {"-5", "-50", -5, -50, {3, Move::Down}},
  };
  for (const Case& c : cases) {
    const Highlights first = Highlights{}.after({{"k", c.before, c.from}}, t0);
    EXPECT_EQ(first.mark("k", c.before, t0), std::nullopt) << "first seen: no change";
    const Highlights second = first.after({{"k", c.after, c.to}}, t0 + 1s);
    EXPECT_EQ(second.mark("k", c.after, t0 + 1s), c.mark) << c.before << " -> " << c.after;
    EXPECT_EQ(second.mark("k", c.after, t0 + 1999ms), c.mark) << c.before << " -> " << c.after;
    EXPECT_EQ(second.mark("k", c.after, t0 + 2s), std::nullopt) << "a moment later";
    EXPECT_EQ(second.mark("k", c.before, t0 + 1s), std::nullopt) << "another text than the one noted";
  }
}

TEST(WatchHighlights, AnUnchangedFigureKeepsItsChangeAndAGoneOneIsForgotten) {
  const TimePoint t0 = TimePoint{} + 1000h;
  const Highlights a = Highlights{}.after({{"bid", "10.00", 10}, {"ask", "10.02", 10.02}}, t0);
  const Highlights b = a.after({{"bid", "10.01", 10.01}, {"ask", "10.02", 10.02}}, t0 + 100ms);
  const Highlights c = b.after({{"bid", "10.01", 10.01}, {"ask", "10.03", 10.03}}, t0 + 400ms);
  EXPECT_EQ(c.mark("bid", "10.01", t0 + 500ms), (Highlights::Mark{1, Move::Up}));
  EXPECT_EQ(c.mark("ask", "10.03", t0 + 500ms), (Highlights::Mark{1, Move::Up}));
  EXPECT_EQ(c.next_end(t0 + 500ms), t0 + 1100ms);
  EXPECT_EQ(c.next_end(t0 + 1100ms), t0 + 1400ms);
  EXPECT_EQ(c.next_end(t0 + 1400ms), std::nullopt);
  // The bid left the screen and came back: seen anew, so not marked.
  const Highlights d = c.after({{"ask", "10.03", 10.03}}, t0 + 500ms).after({{"bid", "10.05", 10.05}}, t0 + 600ms);
  EXPECT_EQ(d.mark("bid", "10.05", t0 + 700ms), std::nullopt);
  EXPECT_EQ(d.mark("ask", "10.03", t0 + 700ms), std::nullopt);
}

}  // namespace
}  // namespace orvane::watch
