// The outcome of an IBKR order from the messages TWS sends for it, as they come: the connector's
// order stream turns them into events (and notice lines), the outcome tracker reads the events.
// Each case is a literal TWS message sequence, with the message after which the wait ends, the
// line printed and the exit status.

#include "trading/order_outcome.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ibkr/streams.hpp"

namespace orvane::cli {
namespace {

tws::OpenOrder open_order(std::string state, std::string type = "LMT", std::string tif = "DAY") {
  tws::OpenOrder o;
  o.order_id = 101;
  o.contract.con_id = 265598;
  o.contract.symbol = "AAPL";
  o.contract.sec_type = "STK";
  o.order.action = "BUY";
  o.order.total_quantity = 100;
  o.order.order_type = std::move(type);
  if (o.order.order_type == "LMT") o.order.lmt_price = 189.2;
  o.order.tif = std::move(tif);
  o.order.account = "DU111";
  o.status = std::move(state);
  return o;
}

tws::OrderStatus order_status(std::string status, double filled = 0, double avg = 0) {
  tws::OrderStatus s;
  s.order_id = 101;
  s.status = std::move(status);
  s.filled = filled;
  s.remaining = 100 - filled;
  s.avg_fill_price = avg;
  return s;
}

tws::ErrorMessage error(std::int32_t code, std::string text) {
  return tws::ErrorMessage{101, code, std::move(text), ""};
}

const char* const kPreset = "Order TIF was set to DAY based on order preset.";
const char* const kPresetLine = "[ibkr] order 101: TWS notice 10349: Order TIF was set to DAY based on order preset.\n";

struct Case {
  const char* name;
  TradeKind kind;
  bool market;  // the command waits for a market order's fill
  std::vector<tws::Message> messages;
  int done_after;  // messages taken when the outcome is known; 0: not before the end
  const char* line;
  int exit_status;
  std::string notices;
  std::optional<tws::OpenOrder> known = std::nullopt;  // from the connect's snapshot
  bool cancel_asked = false;
};

TEST(IbkrOrderOutcome, FromTheMessagesTwsSends) {
  const Case cases[] = {
      {"notices, then the fill of a market order",
       TradeKind::Order,
       true,
       {error(10349, kPreset),
        error(2109, "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored."),
        open_order("Submitted", "MKT"), order_status("Submitted"), order_status("Filled", 100, 189.11)},
       5,
       "Order 101: FILLED 100 @ 189.11\n",
       0,
       std::string(kPresetLine) +
           "[ibkr] order 101: TWS notice 2109: Order Event Warning: Attribute 'Outside Regular Trading Hours' is "
           "ignored.\n"},
      {"a notice, then a day limit order working",
       TradeKind::Order,
       false,
       {error(10349, kPreset), open_order("Submitted"), order_status("Submitted")},
       2,
       "Order 101: WORKING\n",
       0,
       kPresetLine},
      {"rejected by 201 before anything else",
       TradeKind::Order,
       false,
       {error(201, "Order rejected - reason: No shares to borrow"), open_order("Inactive"), order_status("Inactive")},
       1,
       "Order 101: REJECTED: Order rejected - reason: No shares to borrow\n",
       1,
       ""},
      {"inactive, then the 201 that says why",
       TradeKind::Order,
       false,
       {open_order("Inactive"), order_status("Inactive"), error(201, "Order rejected - reason: Insufficient margin")},
       3,
       "Order 101: REJECTED: Order rejected - reason: Insufficient margin\n",
       1,
       ""},
      {"a notice, then TWS ends the order before taking it",
       TradeKind::Order,
       false,
       {error(10268, "The 'EtradeOnly' order attribute is not supported."), open_order("Cancelled"),
        order_status("Cancelled")},
       2,
       "Order 101: REJECTED: The 'EtradeOnly' order attribute is not supported.\n",
       1,
       "[ibkr] order 101: TWS notice 10268: The 'EtradeOnly' order attribute is not supported.\n"},
      {"TWS ends the order, then names why in a notice",
       TradeKind::Order,
       false,
       {open_order("Cancelled"), order_status("Cancelled"),
        error(10268, "The 'EtradeOnly' order attribute is not supported.")},
       3,
       "Order 101: REJECTED: The 'EtradeOnly' order attribute is not supported.\n",
       1,
       "[ibkr] order 101: TWS notice 10268: The 'EtradeOnly' order attribute is not supported.\n"},
      {"cancelled before it was taken, no reason given",
       TradeKind::Order,
       false,
       {open_order("Cancelled"), order_status("Cancelled")},
       0,
       "Order 101: CANCELLED\n",
       0,
       ""},
      {"held: PreSubmitted ends the wait",
       TradeKind::Order,
       false,
       {open_order("PreSubmitted"), order_status("PreSubmitted")},
       1,
       "Order 101: PENDING\n",
       0,
       ""},
      {"held: a market order outside regular hours",
       TradeKind::Order,
       true,
       {open_order("PreSubmitted", "MKT"), order_status("PreSubmitted")},
       1,
       "Order 101: PENDING\n",
       0,
       ""},
      {"immediate or cancel: working is no outcome; a partial fill, then the rest cancelled",
       TradeKind::Order,
       false,
       {open_order("Submitted", "LMT", "IOC"), order_status("Submitted"), order_status("Submitted", 40, 189.11),
        order_status("Cancelled", 40, 189.11), error(202, "Order Canceled - reason:")},
       4,
       "Order 101: CANCELLED after 40 of 100 filled @ 189.11\n",
       0,
       ""},
      {"immediate or cancel, filled",
       TradeKind::Order,
       false,
       {open_order("PreSubmitted", "LMT", "IOC"), open_order("Submitted", "LMT", "IOC"),
        order_status("Filled", 100, 189.1)},
       3,
       "Order 101: FILLED 100 @ 189.1\n",
       0,
       ""},
      {"a cancel: pending, cancelled, confirmed",
       TradeKind::Cancel,
       false,
       {order_status("PendingCancel"), order_status("Cancelled"), error(202, "Order Canceled - reason:")},
       2,
       "Order 101: CANCELLED\n",
       0,
       "",
       open_order("Submitted"),
       true},
      {"a cancel TWS refuses",
       TradeKind::Cancel,
       false,
       {error(10148, "OrderId 101 that needs to be cancelled cannot be cancelled, state: Filled.")},
       1,
       "Order 101: cancel refused: OrderId 101 that needs to be cancelled cannot be cancelled, state: Filled.\n",
       1,
       "",
       open_order("Submitted"),
       true},
      {"a cancel of an order TWS had not taken yet, after a notice",
       TradeKind::Cancel,
       false,
       {error(10349, kPreset), order_status("Cancelled")},
       2,
       "Order 101: CANCELLED\n",
       0,
       kPresetLine,
       open_order("PendingSubmit"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ibkr::KnownOrders known;
    if (c.known) known.open[101] = *c.known;
    ibkr::OrderBook book(std::move(known));
    ibkr::SentRequests sent;
    sent.placed(101);
    if (c.cancel_asked) sent.cancelling(101);
    OutcomeTarget target;
    target.kind = c.kind;
    target.ids = {"101"};
    target.symbol = "AAPL";
    target.until_filled = c.market;
    OutcomeTracker tracker(target);
    std::string notices;
    int done_after = 0;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      ibkr::OrderBook::Taken taken = book.take(c.messages[i], false, "DU111", sent);
      for (const std::string& line : taken.lines) notices += line;
      for (const StateEvent& event : taken.events) tracker.take(event);
      if (done_after == 0 && tracker.done()) done_after = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(done_after, c.done_after);
    EXPECT_EQ(outcome_line(c.kind, tracker.outcome(), "101", "AAPL"), c.line);
    EXPECT_EQ(outcome_exit_status(c.kind, tracker.outcome()), c.exit_status);
    EXPECT_EQ(notices, c.notices);
  }
}

}  // namespace
}  // namespace orvane::cli
