#include "dxtrade/cookie_store.hpp"

#include <gtest/gtest.h>

namespace orvane::dxtrade {
namespace {

using namespace std::chrono_literals;
using Clock = CookieStore::Clock;

Endpoint at(const std::string& url) {
  auto ep = parse_url(url);
  EXPECT_TRUE(ep) << url;
  return ep.value_or(Endpoint{});
}

const Clock::time_point kNow = Clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2));

// Each case: Set-Cookie values received from `from`, then the Cookie header a request to
// each URL of `sent` gets.
TEST(CookieStore, DomainPathSecureAndExpiryDecideWhereACookieGoes) {
  struct Case {
    std::string name;
    std::string from;
    std::vector<std::string> set_cookies;
    std::vector<std::pair<std::string, std::string>> sent;  // URL, Cookie header
  };
  const std::vector<Case> cases = {
      {"host-only by default",
       "https://trade.example.com/",
       {"a=1"},
       {{"https://trade.example.com/x", "a=1"},
        {"https://TRADE.example.com/x", "a=1"},
        {"https://www.trade.example.com/", ""},
        {"https://example.com/", ""},
        {"http://trade.example.com:8080/", "a=1"}}},
      {"a Domain attribute covers the hosts below it",
       "https://trade.example.com/",
       {"a=1; Domain=.Example.COM"},
       {{"https://example.com/", "a=1"}, {"https://other.example.com/", "a=1"}, {"https://badexample.com/", ""}}},
      {"a Domain the host is not in is ignored",
       "https://trade.example.com/",
       {"a=1; Domain=other.com", "b=2; Domain=www.trade.example.com"},
       {{"https://other.com/", ""}, {"https://trade.example.com/", ""}, {"https://www.trade.example.com/", ""}}},
      {"an address is matched only as a whole",
       "http://127.0.0.1:8080/",
       {"a=1; Domain=0.0.1"},
       {{"http://127.0.0.1/", ""}}},
      {"paths",
       "https://h/api/auth/login",
       {"def=1", "root=2; Path=/", "api=3; Path=/api", "bad=4; Path=relative"},
       {{"https://h/api/auth/x", "def=1; bad=4; api=3; root=2"},
        {"https://h/api", "api=3; root=2"},
        {"https://h/apix", "root=2"},
        {"https://h/", "root=2"}}},
      {"Secure cookies only over https",
       "https://h/",
       {"s=1; Secure", "p=2"},
       {{"https://h/", "s=1; p=2"}, {"http://h/", "p=2"}}},
      {"expiry: Max-Age before Expires, past dates delete",
       "https://h/",
       {"keep=1; Expires=Wed, 02 Mar 2026 00:00:00 GMT; Max-Age=60", "old=2; Expires=Sun, 01 Mar 2026 23:59:59 GMT",
        "zero=3; Max-Age=0", "gone=4; Max-Age=-1", "later=5; expires=Fri, 01-Jan-2027 00:00:00 GMT",
        "badage=6; Max-Age=1x"},
       {{"https://h/", "keep=1; later=5; badage=6"}}},
      {"a later value replaces the earlier one and keeps its place",
       "https://h/",
       {"a=1", "b=2", "a=3", "b=x; Max-Age=0"},
       {{"https://h/", "a=3"}}},
      {"pairs the RFC ignores",
       "https://h/",
       {"flag; Secure", "=nameless", " spaced = v ", "eq=a=b", "cr=a\rb", std::string("nul=a\0b", 7), "del=\x7f"},
       {{"https://h/", "spaced=v; eq=a=b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CookieStore store;
    for (const auto& value : c.set_cookies) store.receive(at(c.from), value, kNow);
    for (const auto& [url, expected] : c.sent) EXPECT_EQ(store.header_for(at(url), kNow), expected) << url;
  }
}

TEST(CookieStore, CookiesExpireAsTimePasses) {
  CookieStore store;
  store.receive(at("https://h/"), "short=1; Max-Age=10", kNow);
  store.receive(at("https://h/"), "session=2", kNow);
  EXPECT_EQ(store.header_for(at("https://h/"), kNow + 9s), "short=1; session=2");
  EXPECT_EQ(store.header_for(at("https://h/"), kNow + 10s), "session=2");
  EXPECT_EQ(store.size(), 1u);
}

TEST(CookieStore, TooLargeOrTooManyCookiesAreBounded) {
  CookieStore store;
  const std::string big(CookieStore::kMaxCookieBytes, 'v');
  store.receive(at("https://h/"), "n=" + big, kNow);                 // one byte over
  store.receive(at("https://h/"), "n" + big.substr(1) + "=", kNow);  // exactly at the bound
  EXPECT_EQ(store.size(), 1u);

  CookieStore many;
  for (std::size_t i = 0; i <= CookieStore::kMaxPerDomain; ++i) {
    many.receive(at("https://h/"), "c" + std::to_string(i) + "=1", kNow);
  }
  EXPECT_EQ(many.size(), CookieStore::kMaxPerDomain);
  EXPECT_EQ(many.header_for(at("https://h/"), kNow).substr(0, 8), "c1=1; c2");  // the oldest went
  for (std::size_t i = 0; i < CookieStore::kMaxCookies; ++i) {
    many.receive(at("https://h" + std::to_string(i) + "/"), "x=1", kNow);
  }
  EXPECT_EQ(many.size(), CookieStore::kMaxCookies);
}

TEST(CookieDates, TheLenientFormsOfTheRfcAreRead) {
  using std::chrono::sys_days;
  const auto march2 = sys_days(std::chrono::year(2026) / 3 / 2);
  struct Case {
    std::string text;
    std::optional<std::chrono::sys_seconds> expected;
  };
  const std::vector<Case> cases = {
      {"Mon, 02 Mar 2026 10:20:30 GMT", march2 + 10h + 20min + 30s},
      {"Monday, 02-Mar-26 10:20:30 GMT", march2 + 10h + 20min + 30s},
      {"Mon Mar  2 10:20:30 2026", march2 + 10h + 20min + 30s},
      {"2 march 2026 1:2:3", march2 + 1h + 2min + 3s},
      {"02 Mar 70 00:00:00", sys_days(std::chrono::year(1970) / 3 / 2)},
      {"Mon, 31 Feb 2026 10:20:30 GMT", std::nullopt},
      {"Mon, 02 Mar 1600 10:20:30 GMT", std::nullopt},
      {"Mon, 02 Mar 2026 24:00:00 GMT", std::nullopt},
      {"Mon, 02 Mar 2026", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_cookie_date(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace orvane::dxtrade
