/*
 * Checks how Set-Cookie values are folded into a cookie map and how that map is joined into one
 * Cookie header, with entries in map order.
 */
#include "dxtrade/cookies.hpp"

#include <gtest/gtest.h>

namespace orvane::dxtrade {
namespace {

TEST(SessionCookies, SetCookieValuesAreTrimmedAndReplaceOlderOnes) {
  CookieMap map;
  // Only the text before the first semicolon counts, split at its first equals sign, so "eq=a=b"
  // gives the value "a=b". Max-Age=0 does not remove the cookie, an empty value is kept, and
  // "flag" is dropped for having no equals sign.
  std::vector<std::string> first = {"JSESSIONID=abc; Path=/; HttpOnly", " x = 1 ", "flag; Secure",
                                    "empty=", "eq=a=b; Max-Age=0"};
  store_set_cookies(map, first);
  EXPECT_EQ(map, (CookieMap{{"JSESSIONID", "abc"}, {"x", "1"}, {"empty", ""}, {"eq", "a=b"}}));

  std::vector<std::string> later = {"JSESSIONID=def"};
  store_set_cookies(map, later);
  EXPECT_EQ(map.at("JSESSIONID"), "def");
  EXPECT_EQ(map.size(), 4u);
}

TEST(SessionCookies, TrimsUnicodeWhiteSpace) {
  CookieMap map;
  // U+00A0 and U+3000 around the name, a tab after the value.
  std::vector<std::string> values = {"\xC2\xA0name\xE3\x80\x80=v\t"};
  store_set_cookies(map, values);
  EXPECT_EQ(map, (CookieMap{{"name", "v"}}));
  // Strips U+2003 in front and U+0085 behind; the space between a and b stays.
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x83 a b \xC2\x85"), "a b");
  EXPECT_EQ(trim_unicode_space("\xFF x"), "\xFF x");  // an invalid byte is not white space
}

TEST(SessionCookies, HeaderJoinsEntries) {
  EXPECT_EQ(cookie_header({}), "");
  EXPECT_EQ(cookie_header({{"a", "1"}}), "a=1");
  EXPECT_EQ(cookie_header({{"a", "1"}, {"b", ""}}), "a=1; b=");
}

}  // namespace
}  // namespace orvane::dxtrade
