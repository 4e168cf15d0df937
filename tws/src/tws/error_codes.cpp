#include "tws/error_codes.hpp"

#include <algorithm>
#include <array>

namespace orvane::tws {

namespace {

using enum CodeMeaning;

// Sources, named per row:
//   [codes]  the TWS API documentation's "Message Codes" page
//            (interactivebrokers.github.io/tws-api/message_codes.html; the same list as
//            "API Error Codes" at ibkrcampus.com/campus/ibkr-api-page/twsapi-doc/), with its
//            sections "System Message Codes", "Warning Message Codes" and the error codes.
//   [10349]  not in that list: recent TWS versions send it when an order's time in force is
//            taken from the order preset, and the order goes on (TWS's own text: "Order TIF was
//            set to DAY based on order preset."; reported by API users, for instance
//            github.com/ib-api-reloaded/ib_async/issues/191, where such orders filled).
constexpr std::array kTable{
    // [codes] "Duplicate order id."
    CodeEntry{103, 103, OrderRejected, "duplicate order id"},
    // [codes] "Can't transmit order ID:", "Cannot transmit incomplete order."
    CodeEntry{106, 107, OrderRejected, "the order cannot be transmitted"},
    // [codes] "Price is out of the range defined by the Percentage setting at order defaults
    // frame. The order will not be transmitted."
    CodeEntry{109, 109, OrderRejected, "price outside the percentage setting of the order defaults"},
    // [codes] "The price does not conform to the minimum price variation for this contract."
    CodeEntry{110, 110, OrderRejected, "price not on the minimum price variation"},
    // [codes] "The TIF (Tif type) and the order type are incompatible."
    CodeEntry{111, 111, OrderRejected, "time in force and order type incompatible"},
    // [codes] "The Tif option should be set to DAY for MOC and LOC orders."
    CodeEntry{113, 113, OrderRejected, "MOC and LOC orders need the time in force DAY"},
    // [codes] "The order cannot be transmitted to a dead exchange.", "The block order size must
    // be at least 50."
    CodeEntry{116, 117, OrderRejected, "the order cannot go to that exchange or at that size"},
    // [codes] "It is too late to place a VWAP order for today."
    CodeEntry{120, 120, OrderRejected, "too late for a VWAP order today"},
    // [codes] "This order cannot be transmitted without a clearing account.", "Submit new order
    // failed."
    CodeEntry{132, 133, OrderRejected, "the new order was not submitted"},
    // [codes] "Can't find order with ID ="
    CodeEntry{135, 135, CancelRefused, "no order with that id"},
    // [codes] "Cancel attempted when order is not in a cancellable state."
    CodeEntry{161, 161, CancelRefused, "the order is not in a cancellable state"},
    // [codes] "No security definition has been found for the request."
    CodeEntry{200, 200, OrderRejected, "no security definition"},
    // [codes] "Order rejected - Reason:"
    CodeEntry{201, 201, OrderRejected, "order rejected"},
    // [codes] "Order cancelled - Reason:"
    CodeEntry{202, 202, OrderCancelled, "order cancelled"},
    // [codes] "The security is not available or allowed for this account."
    CodeEntry{203, 203, OrderRejected, "security not available or allowed for this account"},
    // [codes] "Server error when reading an API client request.", "Server error when validating
    // an API client request."
    CodeEntry{320, 321, OrderRejected, "the request could not be read or validated"},
    // [codes] "Order message error": a warning about an order that goes ahead.
    CodeEntry{399, 399, Informational, "order message (warning)"},
    // [codes] "Shares for this order are not immediately available for short sale. The order
    // will be held while we attempt to locate the shares."
    CodeEntry{404, 404, Informational, "shares not yet available for short sale: the order is held"},
    // [codes] "The order size cannot be zero."
    CodeEntry{434, 434, OrderRejected, "order size zero"},
    // [codes] System Message Codes: connectivity between TWS and the servers lost (1100),
    // restored with data lost (1101) or kept (1102).
    CodeEntry{1100, 1102, Informational, "connectivity between TWS and its servers"},
    // [codes] System Message Codes: the API client's port changed (1300).
    CodeEntry{1300, 1300, Informational, "TWS socket port reset"},
    // [codes] Warning Message Codes 2100-2169 (market data farm connection notices, order event
    // warnings such as 2109 "Outside Regular Trading Hours is ignored"); the codes TWS added
    // after them up to 2199 (2176 among them, on fractional sizes) are warnings too.
    CodeEntry{2100, 2199, Informational, "warning"},
    // [codes] "Part of requested market data is not subscribed."
    CodeEntry{10090, 10090, Informational, "part of the market data not subscribed"},
    // [codes] "OrderId that needs to be cancelled is not found.", "OrderId that needs to be
    // cancelled cannot be cancelled, state:"
    CodeEntry{10147, 10148, CancelRefused, "the order to cancel is unknown or past cancelling"},
    // [codes] "Requested market data is not subscribed. Displaying delayed market data."
    CodeEntry{10167, 10167, Informational, "delayed market data shown"},
    // [10349] "Order TIF was set to DAY based on order preset."
    CodeEntry{10349, 10349, Informational, "time in force set by the order preset"},
};

constexpr bool well_ordered() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].first > kTable[i].last) return false;
    if (i > 0 && kTable[i - 1].last >= kTable[i].first) return false;
  }
  return true;
}
static_assert(well_ordered(), "the code table is sorted and its ranges do not overlap");

}  // namespace

std::span<const CodeEntry> error_code_table() { return kTable; }

CodeMeaning code_meaning(std::int32_t code) {
  // The first row whose range ends at or after the code: it holds the code or none does.
  auto it = std::lower_bound(kTable.begin(), kTable.end(), code,
                             [](const CodeEntry& entry, std::int32_t c) { return entry.last < c; });
  if (it == kTable.end() || it->first > code) return Unlisted;
  return it->meaning;
}

bool is_informational(std::int32_t code) { return code_meaning(code) == Informational; }

}  // namespace orvane::tws
