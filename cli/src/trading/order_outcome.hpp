#pragma once
// What became of a trade request, read from the broker's event stream: the order's status
// (DXtrade order messages, IBKR orderStatus/openOrder), the rejection notices that give the
// reason, and for a position close the position's change. Pure: the caller feeds the events
// it receives and decides how long to wait.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "model.hpp"
#include "views/formats.hpp"

namespace orvane::cli {

// The request whose outcome is awaited.
struct OutcomeTarget {
  TradeKind kind = TradeKind::Order;
  // The ids an order of this request may carry: the request id (DXtrade's clientOrderId, an
  // IBKR order id, the chain id of a cancel) and the ids the broker's answer named.
  std::vector<std::string> ids;
  std::string symbol;
  // A market order: WORKING is a step on the way to its fill, not yet its outcome.
  bool until_filled = false;
  // A position close: the position's code, and the account whose positions count.
  std::string position_code;
  std::string account;
  // A position close: the position's quantity when the close went out. A position message that
  // still shows it unchanged tells nothing yet (another close's message, a poll).
  std::optional<double> held;
};

struct Outcome {
  enum class Status {
    None,          // nothing about the request arrived
    Pending,       // the broker has the order, not yet working
    Working,       // working (partly filled, perhaps)
    Filled,        // filled
    Rejected,      // rejected, with `reason`
    Cancelled,     // cancelled (or expired)
    Refused,       // a cancel the broker refused, with `reason`
    Closed,        // the position is gone
    PositionLeft,  // the position changed but is still open (`remaining`)
  };
  Status status = Status::None;
  std::optional<Order> order;  // the order as last reported
  std::string reason;
  double remaining = 0;
};

class OutcomeTracker {
 public:
  explicit OutcomeTracker(OutcomeTarget target);

  // Adds an id the broker's answer named (DXtrade's order chain id, for one).
  void add_id(std::string id);
  // Takes one event of the stream.
  void take(const StateEvent& event);
  // Whether the outcome is known and final: nothing later changes what the command reports.
  bool done() const;
  // A rejection whose reason has not come yet, or an order cancelled before anything filled
  // (which the broker may go on to name a reason for): worth a short wait for the notice.
  bool awaiting_reason() const;
  const Outcome& outcome() const { return outcome_; }

 private:
  bool matches(const Order& order) const;
  void take_order(const Order& order);
  void take_rejection(const OrderRejection& rejection);
  void take_positions(const event::Positions& positions);
  std::optional<std::string> known_reason(const Order& order) const;
  // The reason of a notice that names this order by its id (not by its symbol only).
  std::optional<std::string> reason_by_id(const Order& order) const;
  // Whether `rejection` names the request: one of its ids, or the code or id of `order`.
  bool names(const OrderRejection& rejection, const Order* order) const;

  OutcomeTarget target_;
  Outcome outcome_;
  bool final_ = false;
  std::vector<OrderRejection> rejections_;  // notices seen so far
};

// The process exit status of an outcome: 0 when the request did what it asked (an order
// accepted, working or filled; a cancel done; a position closed or changed), 1 when it was
// rejected or refused (a cancel that came too late included), 3 when nothing is known.
int outcome_exit_status(TradeKind kind, const Outcome& outcome);

// The status word of the journal and the JSON forms: PENDING, WORKING, FILLED, REJECTED,
// CANCELLED, REFUSED, CLOSED, CHANGED, UNKNOWN.
std::string_view outcome_word(Outcome::Status status);

// The line standard output shows: "Order 7000001: WORKING", "Order 7000001: PENDING",
// "Order 7000001: FILLED 10 @ 189.11", "Order 7000001: REJECTED: Insufficient buying power",
// "Order 5550001: CANCELLED", "Order 101: CANCELLED after 40 of 100 filled @ 189.11" (an
// immediate order's remainder), "Position AAPL: CLOSED", "Position AAPL: 50 left".
// `fallback_id` names an order the broker did not report.
std::string outcome_line(TradeKind kind, const Outcome& outcome, std::string_view fallback_id, std::string_view symbol);

// One position of `position close --all` as its report names it.
struct CloseReport {
  std::string symbol;
  double position = 0;     // the position's quantity before the close
  std::string request_id;  // empty when no request went out
  // The outcome word (CLOSED, CHANGED, FILLED, WORKING, REJECTED, ...), REFUSED or UNKNOWN as
  // sending ended, LEFT_OUT (a closing order works already, or no close could be made),
  // NOT_SENT (the journal could not be written).
  std::string status;
  std::string reason;               // why it was left out, refused, rejected or not sent; why it is unknown
  std::optional<double> remaining;  // what is left of the position, when the broker said
  std::optional<Order> order;       // the closing order as the broker reported it (IBKR)
};
// The report of `position close --all` as one document: JSON an array of symbol, position,
// requestId, status, remaining, orderId, filledQuantity, averagePrice and reason (null where
// there is none); CSV those columns, a row per position.
std::string format_close_reports(const std::vector<CloseReport>& reports, OutputFormat format);

}  // namespace orvane::cli
