#include "watch/watch_model.hpp"

#include <algorithm>
#include <cmath>

#include "numbers.hpp"

namespace orvane::watch {
namespace {

std::size_t row_count(const WatchModel& model, Section section) {
  return section == Section::Positions ? model.positions.size() : model.orders.size();
}

}  // namespace

bool fresh(const Quote& quote, TimePoint now) { return quote.time && now - *quote.time <= kQuoteFreshFor; }

std::string_view stage_text(Stage stage) {
  switch (stage) {
    case Stage::Staged:
      return "staged";
    case Stage::Sent:
      return "sent";
    case Stage::Acknowledged:
      return "acknowledged";
    case Stage::Filled:
      return "filled";
    case Stage::Cancelled:
      return "cancelled";
    case Stage::Rejected:
      return "rejected";
    case Stage::Ended:
      return "ended";
  }
  return "acknowledged";
}

const SymbolInfo* WatchModel::symbol_info(std::string_view symbol) const {
  auto it = symbols.find(symbol);
  return it == symbols.end() ? nullptr : &it->second;
}

const std::string* WatchModel::selected_symbol() const {
  if (!selected) return nullptr;
  if (selected->section == Section::Positions) {
    return selected->index < positions.size() ? &positions[selected->index].symbol : nullptr;
  }
  return selected->index < orders.size() ? &orders[selected->index].symbol : nullptr;
}

const PositionRow* WatchModel::position_of(std::string_view symbol) const {
  for (const PositionRow& row : positions) {
    if (row.symbol == symbol && row.quantity != 0) return &row;
  }
  return nullptr;
}

std::optional<Selection> move_selection(const WatchModel& model, int delta) {
  const std::size_t total = model.positions.size() + model.orders.size();
  if (total == 0) return std::nullopt;
  std::size_t flat = 0;
  if (auto current = clamp_selection(model)) {
    flat = current->section == Section::Positions ? current->index : model.positions.size() + current->index;
    const auto moved = std::clamp(static_cast<long long>(flat) + delta, 0LL, static_cast<long long>(total) - 1);
    flat = static_cast<std::size_t>(moved);
  }
  if (flat < model.positions.size()) return Selection{Section::Positions, flat};
  return Selection{Section::Orders, flat - model.positions.size()};
}

std::optional<Selection> clamp_selection(const WatchModel& model) {
  if (!model.selected) return std::nullopt;
  Selection selection = *model.selected;
  if (row_count(model, selection.section) == 0) {
    selection.section = selection.section == Section::Positions ? Section::Orders : Section::Positions;
    selection.index = selection.section == Section::Positions ? row_count(model, selection.section) : 0;
  }
  const std::size_t rows = row_count(model, selection.section);
  if (rows == 0) return std::nullopt;
  selection.index = std::min(selection.index, rows - 1);
  return selection;
}

namespace {

RowKey position_key(const PositionRow& row) { return {Section::Positions, row.uid.empty() ? row.symbol : row.uid, 0}; }

RowKey order_key(const OrderRow& row) {
  return row.own != 0 ? RowKey{Section::Orders, "", row.own} : RowKey{Section::Orders, row.id, 0};
}

}  // namespace

std::optional<RowKey> selected_key(const WatchModel& model) {
  const auto selection = clamp_selection(model);
  if (!selection) return std::nullopt;
  if (selection->section == Section::Positions) return position_key(model.positions[selection->index]);
  return order_key(model.orders[selection->index]);
}

std::optional<Selection> reselect(const WatchModel& model, const std::optional<RowKey>& key) {
  if (key && model.selected) {
    if (key->section == Section::Positions) {
      for (std::size_t i = 0; i < model.positions.size(); ++i) {
        if (position_key(model.positions[i]) == *key) return Selection{Section::Positions, i};
      }
    } else {
      for (std::size_t i = 0; i < model.orders.size(); ++i) {
        if (order_key(model.orders[i]) == *key) return Selection{Section::Orders, i};
      }
    }
  }
  return clamp_selection(model);
}

ThemeChoice theme_choice(const std::optional<std::string>& name) {
  if (!name) return {};
  const std::string folded = ascii_upper(*name);
  if (folded == "DARK") return {Theme::Dark, std::nullopt};
  if (folded == "LIGHT") return {Theme::Light, std::nullopt};
  return {Theme::Dark, "Unknown theme '" + *name + "': the dark theme is used"};
}

PositionRow position_row(const Position& position) {
  PositionRow row;
  row.uid = position.uid.value_or("");
  if (position.symbol) {
    row.symbol = *position.symbol;
  } else if (position.positionKey && position.positionKey->positionCode) {
    row.symbol = *position.positionKey->positionCode;
  } else {
    row.symbol = "?";
  }
  row.quantity = position.quantity.value_or(0);
  row.cost_basis = position.costBasis;
  return row;
}

Stage stage_of(const Order& order) {
  const std::string status = ascii_upper(order.status.value_or(""));
  if (status == "FILLED" || status == "COMPLETED") return Stage::Filled;
  if (status == "CANCELLED" || status == "CANCELED" || status == "EXPIRED" || status == "INACTIVE") {
    return Stage::Cancelled;
  }
  if (status == "REJECTED") return Stage::Rejected;
  if (order.finalStatus == true) return Stage::Ended;
  return Stage::Acknowledged;
}

OrderRow order_row(const Order& order) {
  OrderRow row;
  if (order.orderChainId) {
    row.id = *order.orderChainId;
  } else if (order.orderId) {
    row.id = *order.orderId;
  }
  row.symbol = order.instrument.value_or("?");
  const OrderLeg* leg = order.legs && !order.legs->empty() ? &order.legs->front() : nullptr;
  const double quantity = leg && leg->quantity ? *leg->quantity : order.quantity.value_or(0);
  if (order.side) {
    row.side = ascii_upper(*order.side);
  } else if (quantity != 0) {
    row.side = quantity > 0 ? "BUY" : "SELL";
  }
  row.quantity = std::abs(quantity);
  row.type = order.type.value_or("");
  if (leg && leg->filledQuantity) {
    row.filled = std::abs(*leg->filledQuantity);
  } else {
    row.filled = std::abs(order.filledQuantity.value_or(0));
  }
  row.price = leg && leg->price ? leg->price : order.limitPrice;
  row.status = order.status.value_or("");
  row.stage = stage_of(order);
  return row;
}

LocateRow locate_row(const ShortLocateRequest& request) {
  LocateRow row;
  row.id = request.id;
  row.symbol = request.symbol;
  row.quantity = static_cast<double>(request.requestedQuantity);
  row.status = std::string(display_text(request.status));
  if (request.status != ShortLocateStatus::Pending) {
    row.available = static_cast<double>(request.availableQuantity);
    row.rate = request.ratePerShare;
  }
  return row;
}

void apply_metrics(Header& header, const AccountMetrics& metrics) {
  if (metrics.equity) header.equity = metrics.equity;
  if (metrics.cashWithoutLoan) header.cash = metrics.cashWithoutLoan;
  if (metrics.availableFunds) header.available = metrics.availableFunds;
  if (metrics.openPl) header.open_pl = metrics.openPl;
}

void apply_price(Quote& quote, const PriceUpdate& update, TimePoint received) {
  if (update.bid) quote.bid = update.bid;
  if (update.ask) quote.ask = update.ask;
  if (update.last) quote.last = update.last;
  if (update.bidSize) quote.bid_size = update.bidSize;
  if (update.askSize) quote.ask_size = update.askSize;
  quote.time = received;
}

}  // namespace orvane::watch
