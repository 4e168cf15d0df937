// Whether an instrument's market is open: TWS trading hours read against the clock in the
// exchange's zone (sessions, days marked CLOSED, days the hours do not list, the summer and
// winter offsets), and which of the broker's answers counts.
#include "trading/market_hours.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

namespace orvane::cli {
namespace {

using std::chrono::system_clock;

// A moment given in UTC, "2024-05-31 13:30".
system_clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute) {
  return date::sys_days(date::year(year) / date::month(month) / date::day(day)) + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

TEST(MarketHours, SessionsAgainstTheClock) {
  const date::time_zone* eastern = tws_time_zone("US/Eastern");
  ASSERT_NE(eastern, nullptr);
  struct Case {
    const char* name;
    const char* hours;
    system_clock::time_point now;
    std::optional<bool> open;
  };
  const char* const demo = "20240531:0930-20240531:1600;20240601:CLOSED";
  const Case cases[] = {
      {"at the open (09:30 EDT)", demo, utc(2024, 5, 31, 13, 30), true},
      {"a minute before the open", demo, utc(2024, 5, 31, 13, 29), false},
      {"at the close", demo, utc(2024, 5, 31, 20, 0), false},
      {"a minute before the close", demo, utc(2024, 5, 31, 19, 59), true},
      {"evening of the day in New York, the next day in UTC", demo, utc(2024, 6, 1, 2, 0), false},
      {"a day marked CLOSED", demo, utc(2024, 6, 1, 15, 0), false},
      {"a day the hours do not list", demo, utc(2024, 6, 3, 15, 0), std::nullopt},
      {"the short form of a session", "20240531:0930-1600", utc(2024, 5, 31, 14, 0), true},
      {"the lunch break between two sessions", "20240531:0930-1200,1300-1600", utc(2024, 5, 31, 16, 30), false},
      {"the second session of the day", "20240531:0930-1200,1300-1600", utc(2024, 5, 31, 17, 30), true},
      {"a session over midnight", "20240530:2000-20240531:0400", utc(2024, 5, 31, 3, 0), true},
      {"after a session over midnight", "20240530:2000-20240531:0400", utc(2024, 5, 31, 9, 0), false},
      {"winter: 09:30 EST is 14:30 UTC", "20240102:0930-20240102:1600", utc(2024, 1, 2, 14, 0), false},
      {"winter, open", "20240102:0930-20240102:1600", utc(2024, 1, 2, 14, 30), true},
      {"empty entries are skipped", ";20240531:0930-1600;", utc(2024, 5, 31, 14, 0), true},
      {"nothing", "", utc(2024, 5, 31, 14, 0), std::nullopt},
      {"not hours", "04:00-20:00 ET", utc(2024, 5, 31, 14, 0), std::nullopt},
      {"no such hour", "20240531:2530-1600", utc(2024, 5, 31, 14, 0), std::nullopt},
      {"no such day", "20240231:0930-1600", utc(2024, 5, 31, 14, 0), std::nullopt},
      {"a session that ends before it starts", "20240531:1600-0930", utc(2024, 5, 31, 14, 0), std::nullopt},
      {"no dash", "20240531:0930", utc(2024, 5, 31, 14, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_in_hours(c.hours, *eastern, c.now), c.open) << c.name;
  }
}

TEST(MarketHours, TimeZonesByTheirTwsNames) {
  // The old US names are the zones of New York and Chicago, in summer and in winter (whether
  // the database lists them itself or only under their new names).
  const struct {
    const char* tws;
    const char* iana;
  } names[] = {{"US/Eastern", "America/New_York"}, {"US/Central", "America/Chicago"}};
  for (const auto& n : names) {
    const date::time_zone* zone = tws_time_zone(n.tws);
    ASSERT_NE(zone, nullptr) << n.tws;
    for (auto when : {utc(2024, 1, 2, 12, 0), utc(2024, 7, 2, 12, 0)}) {
      EXPECT_EQ(zone->get_info(when).offset, date::locate_zone(n.iana)->get_info(when).offset) << n.tws;
    }
  }
  EXPECT_NE(tws_time_zone("Europe/London"), nullptr);
  EXPECT_EQ(tws_time_zone("Mars/Olympus"), nullptr);
  EXPECT_EQ(tws_time_zone(""), nullptr);
}

TEST(MarketHours, WhatTheBrokerSaysCounts) {
  const auto inside = utc(2024, 5, 31, 20, 30);  // 16:30 EDT: after the regular session, before 20:00
  Instrument ibkr;
  ibkr.timeZoneId = "US/Eastern";
  ibkr.tradingHours = "20240531:0400-20240531:2000";
  EXPECT_EQ(market_open(ibkr, inside), true);
  // The regular (liquid) hours, when given, are the ones that count.
  ibkr.liquidHours = "20240531:0930-20240531:1600";
  EXPECT_EQ(market_open(ibkr, inside), false);
  Instrument no_zone = ibkr;
  no_zone.timeZoneId.reset();
  EXPECT_EQ(market_open(no_zone, inside), std::nullopt);
  Instrument unknown_zone = ibkr;
  unknown_zone.timeZoneId = "Nowhere/Else";
  EXPECT_EQ(market_open(unknown_zone, inside), std::nullopt);
  // DXtrade says it: its `open` wins over any hours.
  Instrument dx = ibkr;
  dx.open = true;
  EXPECT_EQ(market_open(dx, inside), true);
  dx.open = false;
  EXPECT_EQ(market_open(dx, utc(2024, 5, 31, 14, 0)), false);
  EXPECT_EQ(market_open(Instrument{}, inside), std::nullopt);
}

}  // namespace
}  // namespace orvane::cli
