#include "ibkr/borrow.hpp"

#include <fmt/format.h>

#include "ibkr/streams.hpp"

namespace orvane::ibkr {

bool take_borrow_tick(BorrowAvailability& borrow, const tws::Message& message) {
  std::optional<std::pair<std::int32_t, double>> tick;
  if (const auto* generic = std::get_if<tws::TickGeneric>(&message)) {
    tick = {generic->tick_type, generic->value};
  } else if (const auto* size = std::get_if<tws::TickSize>(&message); size && size->size) {
    tick = {size->tick_type, *size->size};
  }
  if (tick) {
    if (tick->first == tws::kTickShortable && !borrow.shortable) borrow.shortable = tick->second;
    if (tick->first == tws::kTickShortableShares && !borrow.shortable_shares) borrow.shortable_shares = tick->second;
  }
  return borrow.shortable && borrow.shortable_shares;
}

BorrowAvailability read_borrow(tws::Subscription& ticks, std::chrono::steady_clock::time_point deadline,
                               std::chrono::milliseconds wait) {
  BorrowAvailability borrow;
  for (;;) {
    tws::Received r = ticks.next_until(deadline);
    switch (r.kind) {
      case tws::Received::Kind::Message:
        if (take_borrow_tick(borrow, *r.message)) return borrow;
        continue;
      case tws::Received::Kind::Malformed:
        continue;  // one unreadable tick; others may still come
      case tws::Received::Kind::Failed:
      case tws::Received::Kind::Ended:
        if (!borrow.shortable && !borrow.shortable_shares) borrow.unavailable_reason = r.error;
        return borrow;
      case tws::Received::Kind::Empty:
        if (!borrow.shortable && !borrow.shortable_shares) {
          borrow.unavailable_reason = fmt::format("no shortable data within {}", wait_text(wait));
        }
        return borrow;
    }
  }
}

}  // namespace orvane::ibkr
