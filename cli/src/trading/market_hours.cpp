#include "trading/market_hours.hpp"

#include <date/tz.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "time_zones.hpp"

namespace orvane::cli {

namespace {

using date::local_days;
using date::local_seconds;

// Reads a run of exactly `count` digits at the front of `text`, taking them off.
std::optional<int> digits(std::string_view& text, std::size_t count) {
  if (text.size() < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  text.remove_prefix(count);
  return value;
}

// "20240531" at the front of `text`.
std::optional<local_days> day_of(std::string_view& text) {
  auto number = digits(text, 8);
  if (!number) return std::nullopt;
  const date::year_month_day day{date::year(*number / 10000), date::month(static_cast<unsigned>(*number / 100 % 100)),
                                 date::day(static_cast<unsigned>(*number % 100))};
  if (!day.ok()) return std::nullopt;
  return local_days(day);
}

// One end of a session: "[20240531:]0930", the day taken from `day` when it is left out (and
// then set to the one given).
std::optional<local_seconds> moment(std::string_view text, local_days& day, std::vector<local_days>& days) {
  if (text.size() > 4) {
    auto given = day_of(text);
    if (!given || text.empty() || text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
    day = *given;
    days.push_back(day);
  }
  auto hhmm = digits(text, 4);
  if (!hhmm || !text.empty() || *hhmm / 100 > 24 || *hhmm % 100 > 59) return std::nullopt;
  return day + std::chrono::hours(*hhmm / 100) + std::chrono::minutes(*hhmm % 100);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<bool> open_in_hours(std::string_view hours, const date::time_zone& zone,
                                  std::chrono::system_clock::time_point now) {
  std::vector<local_days> days;  // the days the hours speak of
  std::vector<std::pair<local_seconds, local_seconds>> sessions;
  for (std::string_view entry : split(hours, ';')) {
    if (entry.empty()) continue;
    std::string_view rest = entry;
    auto day = day_of(rest);
    if (!day || rest.empty() || rest.front() != ':') return std::nullopt;
    days.push_back(*day);
    if (rest == ":CLOSED") continue;
    // The ranges of the day: the first one names the day again ("20240531:0930-..."), later
    // ones after a "," may not.
    for (std::string_view range : split(entry, ',')) {
      const auto dash = range.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      auto start = moment(range.substr(0, dash), *day, days);
      auto end = moment(range.substr(dash + 1), *day, days);
      if (!start || !end || *end < *start) return std::nullopt;
      sessions.emplace_back(*start, *end);
    }
  }
  const auto instant = std::chrono::floor<std::chrono::seconds>(now);
  for (const auto& [start, end] : sessions) {
    try {
      if (zone.to_sys(start, date::choose::earliest) <= instant && instant < zone.to_sys(end, date::choose::latest)) {
        return true;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  const local_days today = std::chrono::floor<date::days>(zone.to_local(instant));
  for (const local_days& day : days) {
    if (day == today) return false;
  }
  return std::nullopt;
}

const date::time_zone* tws_time_zone(std::string_view id) {
  if (id.empty()) return nullptr;
  prepare_time_zones();
  // TWS names most US exchanges' zone by its old alias, which a database without the old names
  // (some systems leave them out) does not list.
  static const std::pair<std::string_view, std::string_view> kAliases[] = {
      {"US/Eastern", "America/New_York"},
      {"US/Central", "America/Chicago"},
      {"US/Mountain", "America/Denver"},
      {"US/Pacific", "America/Los_Angeles"},
  };
  std::vector<std::string_view> names = {id};
  for (const auto& [alias, name] : kAliases) {
    if (alias == id) names.push_back(name);
  }
  for (std::string_view name : names) {
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch)
      // Not in this database: the next name, if any.
    }
  }
  return nullptr;
}

std::optional<bool> market_open(const Instrument& instrument, std::chrono::system_clock::time_point now) {
  if (instrument.open) return instrument.open;
  const OptionalString& hours = instrument.liquidHours ? instrument.liquidHours : instrument.tradingHours;
  if (!hours || !instrument.timeZoneId) return std::nullopt;
  const date::time_zone* zone = tws_time_zone(*instrument.timeZoneId);
  if (!zone) return std::nullopt;
  return open_in_hours(*hours, *zone, now);
}

}  // namespace orvane::cli
