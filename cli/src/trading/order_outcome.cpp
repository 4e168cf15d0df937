#include "trading/order_outcome.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "numbers.hpp"

namespace orvane::cli {

namespace {

using Status = Outcome::Status;

// The broker's status word, read the same for both brokers: DXtrade's COMPLETED and CANCELED
// are IBKR's FILLED and CANCELLED.
Status status_of(const Order& order) {
  std::string word = order.status ? to_upper_unicode(*order.status) : std::string();
  if (word == "FILLED" || word == "COMPLETED") return Status::Filled;
  if (word == "REJECTED") return Status::Rejected;
  if (word == "CANCELLED" || word == "CANCELED" || word == "EXPIRED") return Status::Cancelled;
  if (word.empty() || word == "PENDING" || word.starts_with("PENDING_") || word == "NEW" || word == "ACCEPTED") {
    return Status::Pending;
  }
  return Status::Working;  // WORKING, PARTIALLY_FILLED and the broker's other live states
}

std::string quantity_text(const std::optional<double>& value) {
  return value ? shortest_decimal(std::fabs(*value)) : std::string("?");
}

// Immediate-or-cancel and fill-or-kill orders end filled or cancelled: working is not their
// outcome.
bool immediate(const Order& order) {
  for (const auto& tif : {order.tif, order.timeInForce}) {
    const std::string word = tif ? to_upper_unicode(*tif) : std::string();
    if (word == "IOC" || word == "FOK") return true;
  }
  return false;
}

// PENDING itself (IBKR's PreSubmitted: held outside regular hours, or a stop not yet
// triggered) is where the order stays for now; NEW, ACCEPTED and PENDING_* pass on their own.
bool held(const Order& order) { return order.status && to_upper_unicode(*order.status) == "PENDING"; }

bool some_filled(const Order& order) { return order.filledQuantity && *order.filledQuantity != 0; }

}  // namespace

OutcomeTracker::OutcomeTracker(OutcomeTarget target) : target_(std::move(target)) {}

void OutcomeTracker::add_id(std::string id) {
  if (!id.empty() && std::find(target_.ids.begin(), target_.ids.end(), id) == target_.ids.end()) {
    target_.ids.push_back(std::move(id));
  }
}

bool OutcomeTracker::matches(const Order& order) const {
  for (const std::string& id : target_.ids) {
    if ((order.clientOrderId && *order.clientOrderId == id) || (order.orderChainId && *order.orderChainId == id) ||
        (order.orderId && *order.orderId == id)) {
      return true;
    }
  }
  return false;
}

bool OutcomeTracker::names(const OrderRejection& rejection, const Order* order) const {
  if (rejection.code.empty()) return false;
  if (std::find(target_.ids.begin(), target_.ids.end(), rejection.code) != target_.ids.end()) return true;
  return order && ((order->orderCode && *order->orderCode == rejection.code) ||
                   (order->orderId && *order->orderId == rejection.code));
}

std::optional<std::string> OutcomeTracker::known_reason(const Order& order) const {
  if (order.rejectReason && !order.rejectReason->empty()) return order.rejectReason;
  // A notice names the order by its code or id; failing that, one about the symbol is taken
  // (the platform's notice can come before the order's own message).
  for (const OrderRejection& r : rejections_) {
    if (r.code.empty()) continue;
    if ((order.orderCode && *order.orderCode == r.code) || (order.orderId && *order.orderId == r.code) ||
        std::find(target_.ids.begin(), target_.ids.end(), r.code) != target_.ids.end()) {
      return r.reason;
    }
  }
  for (const OrderRejection& r : rejections_) {
    if (!r.symbol.empty() && equals_ignoring_ascii_case(r.symbol, target_.symbol)) return r.reason;
  }
  return std::nullopt;
}

void OutcomeTracker::take_order(const Order& order) {
  if (!matches(order)) return;
  outcome_.order = order;
  const Status status = status_of(order);
  if (target_.kind == TradeKind::Cancel) {
    outcome_.status = status;
    final_ = status == Status::Cancelled || status == Status::Filled || status == Status::Rejected;
    return;
  }
  outcome_.status = status;
  switch (status) {
    case Status::Filled:
      // TWS can report the fill in the order itself before the status that carries its price.
      final_ = order.averagePrice.has_value();
      break;
    case Status::Cancelled:
      // Cancelled with a fill: an immediate order's remainder. Without one, the broker may
      // have ended the order for a reason it names (before or just after).
      if (some_filled(order)) {
        final_ = true;
      } else if (auto reason = reason_by_id(order)) {
        outcome_.status = Status::Rejected;
        outcome_.reason = *reason;
        final_ = true;
      }
      break;
    case Status::Rejected:
      if (auto reason = known_reason(order)) outcome_.reason = *reason;
      final_ = !outcome_.reason.empty();
      break;
    case Status::Working:
      final_ = !target_.until_filled && !immediate(order);
      break;
    case Status::Pending:
      final_ = held(order) && !immediate(order);
      break;
    default:
      break;
  }
}

std::optional<std::string> OutcomeTracker::reason_by_id(const Order& order) const {
  for (const OrderRejection& r : rejections_) {
    if (names(r, &order)) return r.reason;
  }
  return std::nullopt;
}

void OutcomeTracker::take_rejection(const OrderRejection& rejection) {
  rejections_.push_back(rejection);
  const bool ours = names(rejection, outcome_.order ? &*outcome_.order : nullptr);
  if (target_.kind == TradeKind::Cancel) {
    if (ours && !final_) {
      outcome_.status = Status::Refused;
      outcome_.reason = rejection.reason;
      final_ = true;
    }
    return;
  }
  if (target_.kind != TradeKind::Order || final_) return;
  if (outcome_.status == Status::Rejected && outcome_.order) {
    if (auto reason = known_reason(*outcome_.order)) {
      outcome_.reason = *reason;
      final_ = true;
    }
    return;
  }
  if (ours) {
    // The broker refused the order outright (IBKR names it in an error): a rejection even
    // before, or without, an order status, and also when it reported the order cancelled.
    outcome_.status = Status::Rejected;
    outcome_.reason = rejection.reason;
    final_ = true;
  }
}

void OutcomeTracker::take_positions(const event::Positions& positions) {
  if (target_.kind != TradeKind::PositionClose) return;
  if (!positions.accountId.empty() && !target_.account.empty() && positions.accountId != target_.account) return;
  const Position* held = nullptr;
  for (const Position& p : positions.positions) {
    const bool by_code =
        !target_.position_code.empty() && p.positionKey && p.positionKey->positionCode == target_.position_code;
    const bool by_symbol =
        target_.position_code.empty() && p.symbol && equals_ignoring_ascii_case(*p.symbol, target_.symbol);
    if (by_code || by_symbol) held = &p;
  }
  if (held && target_.held && held->quantity == *target_.held) return;
  if (!held || held->quantity.value_or(0) == 0) {
    outcome_.status = Status::Closed;
    outcome_.remaining = 0;
    final_ = true;
  } else {
    outcome_.status = Status::PositionLeft;
    outcome_.remaining = *held->quantity;
  }
}

void OutcomeTracker::take(const StateEvent& event) {
  if (final_) return;
  if (const auto* orders = std::get_if<event::Orders>(&event)) {
    for (const Order& order : orders->orders) take_order(order);
  } else if (const auto* rejection = std::get_if<event::OrderRejection>(&event)) {
    take_rejection(rejection->rejection);
  } else if (const auto* positions = std::get_if<event::Positions>(&event)) {
    take_positions(*positions);
  }
}

bool OutcomeTracker::done() const { return final_; }

bool OutcomeTracker::awaiting_reason() const {
  if (final_) return false;
  if (outcome_.status == Status::Rejected) return outcome_.reason.empty();
  return outcome_.status == Status::Cancelled && target_.kind != TradeKind::Cancel;
}

int outcome_exit_status(TradeKind kind, const Outcome& outcome) {
  switch (outcome.status) {
    case Status::None:
      return 3;
    case Status::Rejected:
    case Status::Refused:
      return 1;
    case Status::Filled:
      return kind == TradeKind::Cancel ? 1 : 0;
    case Status::Pending:
    case Status::Working:
      // A cancel that has not taken effect yet is still unknown.
      return kind == TradeKind::Cancel ? 3 : 0;
    case Status::Cancelled:
    case Status::Closed:
    case Status::PositionLeft:
      return 0;
  }
  return 3;
}

std::string_view outcome_word(Outcome::Status status) {
  switch (status) {
    case Status::None:
      return "UNKNOWN";
    case Status::Pending:
      return "PENDING";
    case Status::Working:
      return "WORKING";
    case Status::Filled:
      return "FILLED";
    case Status::Rejected:
      return "REJECTED";
    case Status::Cancelled:
      return "CANCELLED";
    case Status::Refused:
      return "REFUSED";
    case Status::Closed:
      return "CLOSED";
    case Status::PositionLeft:
      return "CHANGED";
  }
  return "UNKNOWN";
}

std::string outcome_line(TradeKind kind, const Outcome& outcome, std::string_view fallback_id,
                         std::string_view symbol) {
  if (outcome.status == Status::Closed) return fmt::format("Position {}: CLOSED\n", symbol);
  if (outcome.status == Status::PositionLeft) {
    return fmt::format("Position {}: {} left\n", symbol, shortest_decimal(outcome.remaining));
  }
  std::string id(fallback_id);
  if (outcome.order) {
    if (outcome.order->orderChainId) {
      id = *outcome.order->orderChainId;
    } else if (outcome.order->orderId) {
      id = *outcome.order->orderId;
    }
  }
  switch (outcome.status) {
    case Status::Filled: {
      const Order* o = outcome.order ? &*outcome.order : nullptr;
      std::string line = fmt::format("Order {}: FILLED {} @ {}", id,
                                     quantity_text(o && o->filledQuantity ? o->filledQuantity
                                                   : o                    ? o->quantity
                                                                          : std::nullopt),
                                     o && o->averagePrice ? shortest_decimal(*o->averagePrice) : std::string("?"));
      if (kind == TradeKind::Cancel) line += " (filled before the cancel)";
      return line + "\n";
    }
    case Status::Rejected:
      return fmt::format("Order {}: REJECTED: {}\n", id, outcome.reason.empty() ? "no reason given" : outcome.reason);
    case Status::Refused:
      return fmt::format("Order {}: cancel refused: {}\n", id, outcome.reason);
    case Status::Cancelled:
      if (kind != TradeKind::Cancel && outcome.order && some_filled(*outcome.order)) {
        const Order& o = *outcome.order;
        std::string filled = quantity_text(o.filledQuantity);
        if (o.quantity) filled += " of " + quantity_text(o.quantity);
        return fmt::format("Order {}: CANCELLED after {} filled @ {}\n", id, filled,
                           o.averagePrice ? shortest_decimal(*o.averagePrice) : std::string("?"));
      }
      return fmt::format("Order {}: CANCELLED\n", id);
    default:
      return fmt::format("Order {}: {}\n", id, outcome_word(outcome.status));
  }
}

std::string format_close_reports(const std::vector<CloseReport>& reports, OutputFormat format) {
  using Record = nlohmann::ordered_json;
  auto text_or_null = [](const std::string& text) { return text.empty() ? Record(nullptr) : Record(text); };
  auto number_or_null = [](const std::optional<double>& value) { return value ? Record(*value) : Record(nullptr); };
  std::vector<Record> records;
  records.reserve(reports.size());
  for (const CloseReport& r : reports) {
    const Order* o = r.order ? &*r.order : nullptr;
    const std::optional<std::string> order_id =
        o ? (o->orderChainId ? o->orderChainId : o->orderId) : std::optional<std::string>();
    records.push_back({{"symbol", r.symbol},
                       {"position", r.position},
                       {"requestId", text_or_null(r.request_id)},
                       {"status", r.status},
                       {"remaining", number_or_null(r.remaining)},
                       {"orderId", order_id ? Record(*order_id) : Record(nullptr)},
                       {"filledQuantity", number_or_null(o ? o->filledQuantity : std::nullopt)},
                       {"averagePrice", number_or_null(o ? o->averagePrice : std::nullopt)},
                       {"reason", text_or_null(r.reason)}});
  }
  Record shape = Record::object();
  for (const char* name : {"symbol", "position", "requestId", "status", "remaining", "orderId", "filledQuantity",
                           "averagePrice", "reason"}) {
    shape[name] = nullptr;
  }
  return records_document(shape, records, format);
}

}  // namespace orvane::cli
