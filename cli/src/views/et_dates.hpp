#pragma once
// Date ranges of the order-history commands, computed in US Eastern time
// (America/New_York, from the system's time-zone database).

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "time_zones.hpp"

namespace orvane::cli {

// Strict "%Y-%m-%d" (one or two digits for month and day, nothing after the day).
// The error (configuration kind) says what is wrong: "premature end of input", "input
// contains invalid characters", "input is out of range" or "trailing input".
Result<date::year_month_day> parse_date(std::string_view text);

// America/New_York. The machine's own zone is orvane::machine_zone (time_zones.hpp), the
// one the connectors read zone-less broker times in too.
const date::time_zone* eastern_zone();

// 00:00:00.000 ET of `day` in milliseconds; the earlier instant when that local time occurs
// twice, nullopt when it does not exist.
std::optional<std::int64_t> et_start_of_day(date::year_month_day day);
// 23:59:59.999 ET of `day`, likewise.
std::optional<std::int64_t> et_end_of_day(date::year_month_day day);

// Today as traders of US markets count it: the calendar date of `now` in New York, whatever
// the machine's zone (a machine in Europe or on UTC is a day ahead for hours every evening).
date::year_month_day et_date(std::chrono::system_clock::time_point now);
// Midnight of `day` in `zone`, or the error "failed to compute midnight ET" when that local
// time is not unique (skipped or repeated by a clock change at midnight).
Result<std::int64_t> unique_midnight(const date::time_zone* zone, date::year_month_day day);
// Midnight ET of today (et_date), by unique_midnight. New York's clocks change at 02:00, so
// the error does not occur with the real zone; the handlers report it as an internal error.
Result<std::int64_t> et_midnight_today(std::chrono::system_clock::time_point now);

std::int64_t to_millis(std::chrono::system_clock::time_point t);

struct HistoryRange {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
};

// The order-history range from the --from / --to texts. The error's message is the complete
// message line (without its line feed); --from is checked before --to, then the order of the
// two. Without --from, a failure of et_midnight_today is the line "internal error: failed to
// compute midnight ET".
Result<HistoryRange> order_history_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                                         std::chrono::system_clock::time_point now);

// "2024-03-01 05:00:00 UTC"; a non-zero millisecond part shows as ".999". Empty text when the
// instant is outside the calendar's range.
std::string utc_instant_text(std::int64_t millis);
// "2024-03-01 00:00:00 EST": the instant in ET with the zone abbreviation.
std::string et_instant_text(std::int64_t millis);
// "2024-03-01 10:15:30.123 -05:00": the instant in `local` with its numeric offset.
std::string local_instant_text(std::chrono::system_clock::time_point t, const date::time_zone* local);

}  // namespace orvane::cli
