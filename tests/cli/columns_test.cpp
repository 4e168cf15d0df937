#include "views/columns.hpp"

#include <gtest/gtest.h>

namespace orvane::cli {
namespace {

TEST(Columns, PadByCodePointsAndNeverCut) {
  std::string out;
  append_left(out, "AB", 4);
  append_right(out, "\xc3\x84\xc3\x96", 4);  // two code points, four bytes
  append_left(out, "TOOLONG", 3);
  append_right(out, "", 2);
  EXPECT_EQ(out, "AB    \xc3\x84\xc3\x96TOOLONG  ");
}

TEST(Columns, FixedDecimals) {
  std::string out;
  append_fixed(out, 1234.5, 2, 12);
  out += '|';
  append_fixed(out, -0.06, 1);
  out += '|';
  append_fixed(out, 0.125, 2);  // exactly half way: to even
  out += '|';
  append_fixed(out, 185.2, 4, 3);
  EXPECT_EQ(out, "     1234.50|-0.1|0.12|185.2000");
}

}  // namespace
}  // namespace orvane::cli
