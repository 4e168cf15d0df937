/*
 * Feeds small pages to the CSRF token search, which looks for the exact meta name and then takes
 * the next content value as plain text, without parsing the tags.
 */
#include "dxtrade/csrf.hpp"

#include <gtest/gtest.h>

namespace orvane::dxtrade {
namespace {

TEST(CsrfToken, IsFoundByTheRulesOfThePage) {
  struct Case {
    const char* page;
    const char* token;
  };
  // An empty result stands for every failure alike: no meta tag, a name in other case, a missing
  // closing quote or an empty value. When several tokens are present the first one wins.
  for (const Case& c : std::vector<Case>{
           {R"(<meta name="csrf" content="T1">)", "T1"},
           {R"(<head><meta charset="utf-8"><meta name="csrf" content="a-b_c"/></head>)", "a-b_c"},
           // content before name: the first content attribute after the name wins, wherever it is
           {R"(<meta content="T0" name="csrf"><meta name="x" content="OTHER">)", "OTHER"},
           {R"(<meta content="T0" name="csrf">)", ""},
           {R"(<meta name="CSRF" content="T1">)", ""},
           {R"(<html>no token</html>)", ""},
           {R"(<meta name="csrf" content="unterminated)", ""},
           {R"(<meta name="csrf" content="">)", ""},
           {R"(<meta name="csrf" content="first"><meta name="csrf" content="second">)", "first"},
       }) {
    EXPECT_EQ(extract_csrf_token(c.page), c.token) << c.page;
  }
}

}  // namespace
}  // namespace orvane::dxtrade
