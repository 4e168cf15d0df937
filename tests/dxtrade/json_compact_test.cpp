#include <gtest/gtest.h>

#include "dxtrade/json_read.hpp"

namespace orvane::json {
namespace {

TEST(JsonCompactText, RewritesValuesWithoutInsignificantSpace) {
  struct Case {
    const char* json;
    const char* compact;
  };
  const Case cases[] = {
      {R"( { "b" : 1 , "a" : [ true , false , null ] } )", R"({"b":1,"a":[true,false,null]})"},
      {R"({"k":{}, "l":[], "m":[[]]})", R"({"k":{},"l":[],"m":[[]]})"},
      {R"([1.0, 1.5, -0.0, 1e20, 1.5e-7, 12345678901234567890, -9223372036854775808, 0])",
       R"([1.0,1.5,-0.0,1e+20,1.5e-07,12345678901234567890,-9223372036854775808,0])"},
      {R"(["q\"b\\s\/\b\f\n\r\t\u0001\u001f\u007f"])", "[\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"]"},
      {R"({"\u00e9\ud83d\ude00 key":"caf\u00e9"})", "{\"\xc3\xa9\xf0\x9f\x98\x80 key\":\"caf\xc3\xa9\"}"},
      {R"("text")", R"("text")"},
      {"3.25", "3.25"},
  };
  for (const Case& c : cases) {
    auto root = parse_view(c.json);
    ASSERT_TRUE(root) << c.json;
    EXPECT_EQ(compact_text(*root), c.compact) << c.json;
  }
}

}  // namespace
}  // namespace orvane::json
