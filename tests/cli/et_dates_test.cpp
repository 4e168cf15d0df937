#include "views/et_dates.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "entry/platform.hpp"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

system_clock::time_point at_ms(std::int64_t ms) { return system_clock::time_point(std::chrono::milliseconds(ms)); }

TEST(ParseDate, AcceptsCalendarDates) {
  using date::literals::operator""_y;
  EXPECT_EQ(parse_date("2024-03-01"), date::year_month_day(2024_y, date::March, date::day(1)));
  EXPECT_EQ(parse_date("2024-3-9"), date::year_month_day(2024_y, date::March, date::day(9)));
  EXPECT_EQ(parse_date("2024-02-29"), date::year_month_day(2024_y, date::February, date::day(29)));
}

TEST(ParseDate, ErrorsSayWhatIsWrong) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-13-01", "input is out of range"},
      {"2024-00-10", "input is out of range"},
      {"2024-02-30", "input is out of range"},
      {"2023-02-29", "input is out of range"},
      {"99999-01-01", "input is out of range"},
      {"", "premature end of input"},
      {"2024-03", "premature end of input"},
      {"2024-03-", "premature end of input"},
      {"abc", "input contains invalid characters"},
      {"2024/03/01", "input contains invalid characters"},
      {" 2024-03-01", "input contains invalid characters"},
      {"2024-003-01", "input contains invalid characters"},
      {"2024-03-01x", "trailing input"},
      {"2024-03-01 ", "trailing input"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_date(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), error) << text;
    EXPECT_EQ(parsed.error().kind(), ErrorKind::Config) << text;
  }
}

struct DayCase {
  std::string date;
  std::int64_t start_ms;
  std::string start_text;
  std::int64_t end_ms;
  std::string end_text;
};

TEST(EasternDays, WinterSummerAndTheChangeDays) {
  const std::vector<DayCase> cases = {
      {"2024-03-01", 1709269200000, "2024-03-01 05:00:00 UTC", 1709355599999, "2024-03-02 04:59:59.999 UTC"},
      {"2024-07-04", 1720065600000, "2024-07-04 04:00:00 UTC", 1720151999999, "2024-07-05 03:59:59.999 UTC"},
      // Clocks go forward at 02:00: a 23-hour day.
      {"2024-03-10", 1710046800000, "2024-03-10 05:00:00 UTC", 1710129599999, "2024-03-11 03:59:59.999 UTC"},
      // Clocks go back at 02:00: a 25-hour day.
      {"2024-11-03", 1730606400000, "2024-11-03 04:00:00 UTC", 1730696399999, "2024-11-04 04:59:59.999 UTC"},
      // Earlier rules of the zone's history: the first Sunday of April and the last of October
      // (before 2007), and the year-round summer time that began on 6 January 1974.
      {"2006-04-02", 1143954000000, "2006-04-02 05:00:00 UTC", 1144036799999, "2006-04-03 03:59:59.999 UTC"},
      {"2006-10-29", 1162094400000, "2006-10-29 04:00:00 UTC", 1162184399999, "2006-10-30 04:59:59.999 UTC"},
      {"1974-01-06", 126680400000, "1974-01-06 05:00:00 UTC", 126763199999, "1974-01-07 03:59:59.999 UTC"},
  };
  const auto now = at_ms(1800000000000);
  for (const DayCase& c : cases) {
    auto range = order_history_range(c.date, c.date, now);
    ASSERT_TRUE(range) << c.date << ": " << range.error().message();
    EXPECT_EQ(range->from_ms, c.start_ms) << c.date;
    EXPECT_EQ(range->to_ms, c.end_ms) << c.date;
    EXPECT_EQ(utc_instant_text(range->from_ms), c.start_text);
    EXPECT_EQ(utc_instant_text(range->to_ms), c.end_text);
  }
  EXPECT_EQ(*et_end_of_day(*parse_date("2024-03-10")) - *et_start_of_day(*parse_date("2024-03-10")),
            23 * 3600 * 1000 - 1);
  EXPECT_EQ(*et_end_of_day(*parse_date("2024-11-03")) - *et_start_of_day(*parse_date("2024-11-03")),
            25 * 3600 * 1000 - 1);
}

TEST(HistoryRange, ValidationMessagesFromBeforeTo) {
  const auto now = at_ms(1709263800000);
  auto bad_from = order_history_range(std::string("2024-13-01"), std::string("also bad"), now);
  ASSERT_FALSE(bad_from);
  EXPECT_EQ(bad_from.error().message(), "Invalid date '2024-13-01': input is out of range (expected YYYY-MM-DD)");
  EXPECT_EQ(bad_from.error().kind(), ErrorKind::Config);

  auto bad_to = order_history_range(std::string("2024-03-01"), std::string("2024-13-01"), now);
  ASSERT_FALSE(bad_to);
  EXPECT_EQ(bad_to.error().message(), "Invalid date '2024-13-01': input is out of range");
}

TEST(HistoryRange, FromLaterThanToIsRefused) {
  auto reversed = order_history_range(std::string("2024-03-05"), std::string("2024-03-01"), at_ms(0));
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().message(), "Invalid date range: --from 2024-03-05 is later than --to 2024-03-01");
  // Without --to the range ends now: a --from after today is refused too.
  auto future = order_history_range(std::string("2024-03-05"), std::nullopt, at_ms(1709355599999));
  ASSERT_FALSE(future);
  EXPECT_EQ(future.error().message(), "Invalid date range: --from 2024-03-05 is later than --to now");
  // One day is a range: its midnight to its last millisecond.
  auto day = order_history_range(std::string("2024-03-01"), std::string("2024-03-01"), at_ms(0));
  ASSERT_TRUE(day);
  EXPECT_EQ(day->to_ms, 1709355599999);
}

TEST(HistoryRange, DefaultsAreMidnightEtOfTheNewYorkDateAndNow) {
  // "Today" is the date in New York, whatever the machine's zone: from 05:00 UTC (EST) a new
  // day starts, although UTC, Europe and Asia have been on it for hours.
  struct Case {
    std::int64_t now_ms;
    std::int64_t from_ms;
  };
  const std::vector<Case> cases = {
      {1709263800000, 1709182800000},  // 2024-03-01 03:30 UTC: still Feb 29 in New York
      {1709269199999, 1709182800000},  // 04:59:59.999 UTC: the last moment of Feb 29 EST
      {1709269200000, 1709269200000},  // 05:00 UTC: March 1 begins in New York
      {1709335800000, 1709269200000},  // 23:30 UTC: March 1 in New York, March 2 in Tokyo
      {1710045000000, 1709960400000},  // 2024-03-10 04:30 UTC = March 9 23:30 EST
      {1710048600000, 1710046800000},  // 05:30 UTC = 00:30 EST on the day clocks go forward
      {1720063800000, 1719979200000},  // 2024-07-04 03:30 UTC = July 3 23:30 EDT
  };
  for (const Case& c : cases) {
    auto range = order_history_range(std::nullopt, std::nullopt, at_ms(c.now_ms));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->from_ms, c.from_ms) << c.now_ms;
    EXPECT_EQ(range->to_ms, c.now_ms);
    auto midnight = et_midnight_today(at_ms(c.now_ms));
    ASSERT_TRUE(midnight) << c.now_ms;
    EXPECT_EQ(*midnight, c.from_ms) << c.now_ms;
  }
  EXPECT_EQ(utc_instant_text(order_history_range(std::nullopt, std::nullopt, at_ms(1709263800123))->to_ms),
            "2024-03-01 03:30:00.123 UTC");

  // A --to date alone still starts at today's midnight.
  auto to_only = order_history_range(std::nullopt, std::string("2024-03-01"), at_ms(1709335800000));
  ASSERT_TRUE(to_only);
  EXPECT_EQ(to_only->from_ms, 1709269200000);
  EXPECT_EQ(to_only->to_ms, 1709355599999);
}

TEST(HistoryRange, MidnightThatAClockChangeSkipsOrRepeatsIsAnError) {
  // New York never changes its clocks at midnight; Havana does, both ways.
  using date::literals::operator""_y;
  prepare_time_zones();
  const date::time_zone* havana = date::locate_zone("America/Havana");
  struct Case {
    const date::time_zone* zone;
    date::year_month_day day;
    std::optional<std::int64_t> midnight_ms;
  };
  const std::vector<Case> cases = {
      {havana, {2024_y, date::March, date::day(10)}, std::nullopt},    // 00:00 skipped to 01:00
      {havana, {2024_y, date::November, date::day(3)}, std::nullopt},  // 00:00 to 01:00 twice
      {havana, {2024_y, date::March, date::day(11)}, 1710129600000},   // 00:00 CDT
      {eastern_zone(), {2024_y, date::March, date::day(10)}, 1710046800000},
  };
  for (const Case& c : cases) {
    auto midnight = unique_midnight(c.zone, c.day);
    if (c.midnight_ms) {
      ASSERT_TRUE(midnight) << c.day;
      EXPECT_EQ(*midnight, *c.midnight_ms) << c.day;
    } else {
      ASSERT_FALSE(midnight) << c.day;
      EXPECT_EQ(midnight.error().message(), "failed to compute midnight ET");
    }
  }
}

TEST(InstantTexts, UtcEtAndLocalForms) {
  EXPECT_EQ(utc_instant_text(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_instant_text(-1), "1969-12-31 23:59:59.999 UTC");
  EXPECT_EQ(utc_instant_text(1709269200007), "2024-03-01 05:00:00.007 UTC");
  EXPECT_EQ(utc_instant_text(INT64_MAX), "");
  EXPECT_EQ(utc_instant_text(INT64_MIN), "");

  EXPECT_EQ(et_instant_text(1709269200000), "2024-03-01 00:00:00 EST");
  EXPECT_EQ(et_instant_text(1720065600000), "2024-07-04 00:00:00 EDT");
  EXPECT_EQ(local_instant_text(at_ms(1709263800123), date::locate_zone("America/New_York")),
            "2024-02-29 22:30:00.123 -05:00");
  EXPECT_EQ(local_instant_text(at_ms(1709263800000), date::locate_zone("Asia/Kolkata")),
            "2024-03-01 09:00:00.000 +05:30");
}

}  // namespace
}  // namespace orvane::cli
