#include <gtest/gtest.h>

#include "ibkr/borrow.hpp"

namespace orvane::ibkr {
namespace {

TEST(IbkrBorrow, FirstValueOfEachTickWhicheverMessageCarriesIt) {
  BorrowAvailability b;
  EXPECT_FALSE(take_borrow_tick(b, tws::TickSize{1, 0, 100}));  // bid size: not a borrow tick
  EXPECT_FALSE(take_borrow_tick(b, tws::TickGeneric{1, tws::kTickShortable, 3}));
  EXPECT_FALSE(take_borrow_tick(b, tws::TickGeneric{1, tws::kTickShortable, 1}));  // later value ignored
  EXPECT_FALSE(take_borrow_tick(b, tws::TickSize{1, tws::kTickShortableShares, std::nullopt}));
  EXPECT_TRUE(take_borrow_tick(b, tws::TickSize{1, tws::kTickShortableShares, 250000}));
  EXPECT_EQ(b, (BorrowAvailability{3.0, 250000.0, std::nullopt}));

  BorrowAvailability generic;
  EXPECT_FALSE(take_borrow_tick(generic, tws::TickGeneric{1, tws::kTickShortableShares, 900}));
  EXPECT_TRUE(take_borrow_tick(generic, tws::TickSize{1, tws::kTickShortable, 2}));
  EXPECT_EQ(generic, (BorrowAvailability{2.0, 900.0, std::nullopt}));
}

}  // namespace
}  // namespace orvane::ibkr
