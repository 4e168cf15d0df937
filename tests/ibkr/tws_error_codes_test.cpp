// What TWS means by an error code: the codes the order stream and the requests read a meaning
// into, the edges of the table's ranges, the codes it does not list, and is_informational as
// the table's reading.

#include <gtest/gtest.h>

#include "tws/error_codes.hpp"

namespace orvane::tws {
namespace {

using enum CodeMeaning;

TEST(TwsErrorCodes, MeaningOfEachCode) {
  struct Case {
    std::int32_t code;
    CodeMeaning meaning;
  };
  const Case cases[] = {
      // The order is not taken: the message is the reason.
      {201, OrderRejected},
      {203, OrderRejected},
      {200, OrderRejected},
      {103, OrderRejected},
      {110, OrderRejected},
      {321, OrderRejected},
      {434, OrderRejected},
      // The answer to a cancel, and its refusals.
      {202, OrderCancelled},
      {10147, CancelRefused},
      {10148, CancelRefused},
      {161, CancelRefused},
      {135, CancelRefused},
      // Notices: the order or request goes on.
      {10349, Informational},
      {399, Informational},
      {404, Informational},
      {2109, Informational},
      {2100, Informational},
      {2199, Informational},
      {2104, Informational},
      {2158, Informational},
      {1100, Informational},
      {1102, Informational},
      {1300, Informational},
      {10090, Informational},
      {10167, Informational},
      // Not listed: a failure of the request; about an order, a notice unless TWS ends it.
      {-1, Unlisted},
      {0, Unlisted},
      {102, Unlisted},
      {104, Unlisted},
      {162, Unlisted},
      {326, Unlisted},
      {354, Unlisted},
      {504, Unlisted},
      {1099, Unlisted},
      {1103, Unlisted},
      {2099, Unlisted},
      {2200, Unlisted},
      {10146, Unlisted},
      {10149, Unlisted},
      {10311, Unlisted},
      {10350, Unlisted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_meaning(c.code), c.meaning) << c.code;
    EXPECT_EQ(is_informational(c.code), c.meaning == Informational) << c.code;
  }
}

// The lookup finds exactly what a reading of the table row by row finds, over every code the
// table could hold and past both ends.
TEST(TwsErrorCodes, LookupAgreesWithTheTableRowByRow) {
  const auto table = error_code_table();
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_LE(table[i].first, table[i].last) << table[i].first;
    EXPECT_FALSE(table[i].what.empty()) << table[i].first;
    EXPECT_NE(table[i].meaning, Unlisted) << table[i].first;
    if (i > 0) {
      EXPECT_LT(table[i - 1].last, table[i].first) << table[i].first;
    }
  }
  for (std::int32_t code = -10; code <= table.back().last + 10; ++code) {
    CodeMeaning expected = Unlisted;
    for (const CodeEntry& entry : table) {
      if (entry.first <= code && code <= entry.last) expected = entry.meaning;
    }
    ASSERT_EQ(code_meaning(code), expected) << code;
  }
}

}  // namespace
}  // namespace orvane::tws
