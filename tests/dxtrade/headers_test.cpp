/*
 * Pins the header sets for page navigation, XHR calls and the settings write, including the order
 * of their entries. The XHR set is built from one group of values, and leaving out the CSRF token
 * or tracking id yields the shorter sets for login and account switch.
 */
#include "dxtrade/headers.hpp"

#include <gtest/gtest.h>

namespace orvane::dxtrade {
namespace {

// The complete XHR set of 16 headers; the shorter forms are derived from it.
const Headers kXhrFull = {
    {"Content-Type", "application/json; charset=UTF-8"},
    {"Accept", "*/*"},
    {"Accept-Language", "en-US,en;q=0.9"},
    {"Accept-Encoding", "gzip, deflate, br, zstd"},
    {"X-Requested-With", "XMLHttpRequest"},
    {"X-CSRF-Token", "tok"},
    {"X-Atmosphere-tracking-id", "trk"},
    {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
    {"Sec-CH-UA-Mobile", "?0"},
    {"Sec-CH-UA-Platform", R"("Linux")"},
    {"Sec-Fetch-Dest", "empty"},
    {"Sec-Fetch-Mode", "cors"},
    {"Sec-Fetch-Site", "same-origin"},
    {"Origin", "https://host"},
    {"Referer", "https://host/"},
    {"Cookie", "a=1; b=2"},
};

// Works on its own copy and keeps the order of the rest. Names must match in case; an unknown name
// removes nothing.
Headers without(Headers set, std::string_view name) {
  std::erase_if(set, [&](const auto& h) { return h.first == name; });
  return set;
}

TEST(HeaderSets, ProfileValuesHaveTheirExactLengths) {
  // The lengths include the quotation marks that belong to the values: "Linux" is 5 letters and 2
  // quotes, hence 7.
  EXPECT_EQ(kSecChUa.size(), 65u);
  EXPECT_EQ(kSecChUaPlatform.size(), 7u);
}

TEST(HeaderSets, NavigationSetIsElevenHeadersInOrder) {
  Headers expected = {
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", R"("Linux")"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  EXPECT_EQ(navigation_headers(), expected);
}

TEST(HeaderSets, XhrSetAndItsReducedForms) {
  std::string csrf = "tok", tracking = "trk";
  XhrValues full{.base_url = "https://host", .cookie = "a=1; b=2", .csrf_token = &csrf, .tracking_id = &tracking};
  EXPECT_EQ(xhr_header_set(full), kXhrFull);

  XhrValues account_switch = full;
  // A null pointer leaves the header out altogether, which takes the set from 16 to 15.
  account_switch.tracking_id = nullptr;
  EXPECT_EQ(xhr_header_set(account_switch), without(kXhrFull, "X-Atmosphere-tracking-id"));

  // Both pointers stay null here, as no token or tracking id is given, so 14 headers remain.
  XhrValues login{.base_url = "https://host", .cookie = "a=1; b=2"};
  EXPECT_EQ(xhr_header_set(login), without(without(kXhrFull, "X-Atmosphere-tracking-id"), "X-CSRF-Token"));
}

TEST(HeaderSets, EmptyTokenAndCookieAreStillSent) {
  std::string empty;
  // Pointers to an empty string are not null: the headers are sent with empty values and the set
  // keeps its 16 entries and positions.
  Headers set = xhr_header_set({.base_url = "http://h", .cookie = "", .csrf_token = &empty, .tracking_id = &empty});
  ASSERT_EQ(set.size(), 16u);
  EXPECT_EQ(set[5], (std::pair<std::string, std::string>{"X-CSRF-Token", ""}));
  EXPECT_EQ(set[15], (std::pair<std::string, std::string>{"Cookie", ""}));
}

TEST(HeaderSets, SettingsPutSendsOnlyThreeHeaders) {
  Headers expected = {{"Content-Type", "application/json; charset=UTF-8"}, {"X-CSRF-Token", "t"}, {"Cookie", "c=1"}};
  EXPECT_EQ(settings_put_headers("t", "c=1"), expected);
}

}  // namespace
}  // namespace orvane::dxtrade
