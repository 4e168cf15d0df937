#include "views/et_dates.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <cctype>

#include "time_zones.hpp"

namespace orvane::cli {

namespace {

using std::chrono::milliseconds;

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  // Reads between `min` and `max` digits (with an optional sign when `signed_value`).
  Result<long long> number(std::size_t min, std::size_t max, bool signed_value) {
    bool negative = false;
    if (signed_value && pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative = text_[pos_] == '-';
      ++pos_;
    }
    long long value = 0;
    std::size_t count = 0;
    while (pos_ < text_.size() && count < max && is_digit(text_[pos_])) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count < min) return fail(CoreError::config(pos_ == text_.size() ? kPremature : kInvalid));
    return negative ? -value : value;
  }

  Status literal(char c) {
    if (pos_ == text_.size()) return fail(CoreError::config(kPremature));
    if (text_[pos_] != c) return fail(CoreError::config(kInvalid));
    ++pos_;
    return {};
  }

  bool at_end() const { return pos_ == text_.size(); }

  static constexpr const char* kPremature = "premature end of input";
  static constexpr const char* kInvalid = "input contains invalid characters";

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr const char* kOutOfRange = "input is out of range";

// Earlier instant of a local time in `zone`; nullopt when the local time does not exist.
std::optional<date::sys_seconds> earliest_instant(const date::time_zone* zone, date::local_seconds local) {
  date::local_info info = zone->get_info(local);
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  return date::sys_seconds{local.time_since_epoch() - info.first.offset};
}

std::int64_t seconds_to_millis(date::sys_seconds t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

Result<date::year_month_day> parse_date(std::string_view text) {
  DateReader reader(text);
  auto year = reader.number(1, 18, true);
  if (!year) return fail(year.error());
  if (auto dash = reader.literal('-'); !dash) return fail(dash.error());
  auto month = reader.number(1, 2, false);
  if (!month) return fail(month.error());
  if (auto dash = reader.literal('-'); !dash) return fail(dash.error());
  auto day = reader.number(1, 2, false);
  if (!day) return fail(day.error());
  if (!reader.at_end()) return fail(CoreError::config("trailing input"));
  if (*year < static_cast<int>(date::year::min()) || *year > static_cast<int>(date::year::max())) {
    return fail(CoreError::config(kOutOfRange));
  }
  date::year_month_day ymd{date::year(static_cast<int>(*year)), date::month(static_cast<unsigned>(*month)),
                           date::day(static_cast<unsigned>(*day))};
  if (!ymd.ok()) return fail(CoreError::config(kOutOfRange));
  return ymd;
}

const date::time_zone* eastern_zone() {
  static const date::time_zone* zone = [] {
    prepare_time_zones();
    return date::locate_zone("America/New_York");
  }();
  return zone;
}

std::optional<std::int64_t> et_start_of_day(date::year_month_day day) {
  auto instant = earliest_instant(eastern_zone(), date::local_seconds{date::local_days{day}});
  if (!instant) return std::nullopt;
  return seconds_to_millis(*instant);
}

std::optional<std::int64_t> et_end_of_day(date::year_month_day day) {
  using namespace std::chrono_literals;
  auto instant = earliest_instant(eastern_zone(), date::local_seconds{date::local_days{day}} + 23h + 59min + 59s);
  if (!instant) return std::nullopt;
  return seconds_to_millis(*instant) + 999;
}

date::year_month_day et_date(std::chrono::system_clock::time_point now) {
  auto local_time = eastern_zone()->to_local(date::floor<std::chrono::seconds>(now));
  return date::year_month_day{date::floor<date::days>(local_time)};
}

Result<std::int64_t> unique_midnight(const date::time_zone* zone, date::year_month_day day) {
  date::local_seconds midnight{date::local_days{day}};
  date::local_info info = zone->get_info(midnight);
  if (info.result != date::local_info::unique) return fail(CoreError::config("failed to compute midnight ET"));
  return seconds_to_millis(date::sys_seconds{midnight.time_since_epoch() - info.first.offset});
}

Result<std::int64_t> et_midnight_today(std::chrono::system_clock::time_point now) {
  return unique_midnight(eastern_zone(), et_date(now));
}

std::int64_t to_millis(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<milliseconds>(t.time_since_epoch()).count();
}

Result<HistoryRange> order_history_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                                         std::chrono::system_clock::time_point now) {
  HistoryRange range;
  if (from) {
    auto day = parse_date(*from);
    if (!day) {
      return fail(
          CoreError::config(fmt::format("Invalid date '{}': {} (expected YYYY-MM-DD)", *from, day.error().message())));
    }
    auto start = et_start_of_day(*day);
    if (!start) return fail(CoreError::config(fmt::format("Failed to convert date '{}' to ET", *from)));
    range.from_ms = *start;
  } else {
    auto midnight = et_midnight_today(now);
    if (!midnight) return fail(CoreError::config(fmt::format("internal error: {}", midnight.error().message())));
    range.from_ms = *midnight;
  }
  if (to) {
    auto day = parse_date(*to);
    if (!day) return fail(CoreError::config(fmt::format("Invalid date '{}': {}", *to, day.error().message())));
    range.to_ms = et_end_of_day(*day).value_or(to_millis(now));
  } else {
    range.to_ms = to_millis(now);
  }
  if (range.from_ms > range.to_ms) {
    return fail(CoreError::config(fmt::format("Invalid date range: --from {} is later than --to {}",
                                              from.value_or("today"), to.value_or("now"))));
  }
  return range;
}

std::string utc_instant_text(std::int64_t millis) {
  std::int64_t day_count = millis / 86'400'000;
  std::int64_t rest = millis % 86'400'000;
  if (rest < 0) {
    rest += 86'400'000;
    --day_count;
  }
  // Days of the years the calendar type holds (about ±32767).
  if (day_count < -12'000'000 || day_count > 12'000'000) return {};
  date::year_month_day ymd{date::sys_days{date::days{static_cast<int>(day_count)}}};
  if (!ymd.ok()) return {};
  std::int64_t secs = rest / 1000;
  std::int64_t ms = rest % 1000;
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600,
                                 secs / 60 % 60, secs % 60);
  if (ms != 0) text += fmt::format(".{:03}", ms);
  return text + " UTC";
}

std::string et_instant_text(std::int64_t millis) {
  date::sys_seconds t{std::chrono::floor<std::chrono::seconds>(milliseconds(millis))};
  return date::format("%F %T %Z", date::make_zoned(eastern_zone(), t));
}

std::string local_instant_text(std::chrono::system_clock::time_point t, const date::time_zone* local) {
  return date::format("%F %T %Ez", date::make_zoned(local, date::floor<milliseconds>(t)));
}

}  // namespace orvane::cli
