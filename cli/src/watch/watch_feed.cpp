#include "watch/watch_feed.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "numbers.hpp"

namespace orvane::watch {

namespace {

using Json = nlohmann::ordered_json;

Json parse_object(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  return value.is_object() ? value : Json();
}

std::optional<double> number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return std::nullopt;
}

Position position_of(const Json& data) {
  Position p;
  p.uid = text(data, "uid");
  p.accountId = text(data, "accountId");
  p.symbol = text(data, "symbol");
  if (auto key = data.find("positionKey"); key != data.end() && key->is_object()) {
    p.positionKey = PositionKey{text(*key, "instrumentId"), text(*key, "positionCode")};
  }
  p.quantity = number(data, "quantity");
  p.costBasis = number(data, "costBasis");
  return p;
}

Order order_of(const Json& data) {
  Order o;
  o.account = text(data, "account");
  o.orderId = text(data, "orderId");
  o.orderChainId = text(data, "orderChainId");
  o.type = text(data, "type");
  o.instrument = text(data, "instrument");
  o.status = text(data, "status");
  o.side = text(data, "side");
  o.quantity = number(data, "quantity");
  o.limitPrice = number(data, "limitPrice");
  o.filledQuantity = number(data, "filledQuantity");
  if (auto final_status = data.find("finalStatus"); final_status != data.end() && final_status->is_boolean()) {
    o.finalStatus = final_status->get<bool>();
  }
  if (auto legs = data.find("legs"); legs != data.end() && legs->is_array()) {
    o.legs.emplace();
    for (const Json& leg : *legs) {
      if (!leg.is_object()) continue;
      OrderLeg l;
      l.instrument = text(leg, "instrument");
      l.price = number(leg, "price");
      l.quantity = number(leg, "quantity");
      l.filledQuantity = number(leg, "filledQuantity");
      o.legs->push_back(std::move(l));
    }
  }
  return o;
}

AccountMetrics metrics_of(const Json& data) {
  AccountMetrics m;
  m.equity = number(data, "equity");
  m.cashWithoutLoan = number(data, "cashWithoutLoan");
  m.availableFunds = number(data, "availableFunds");
  m.openPl = number(data, "openPl");
  return m;
}

PriceUpdate quote_of(const Json& data) {
  PriceUpdate q;
  q.symbol = text(data, "symbol").value_or("");
  q.bid = number(data, "bid");
  q.ask = number(data, "ask");
  q.last = number(data, "last");
  q.bidSize = number(data, "bidSize");
  q.askSize = number(data, "askSize");
  return q;
}

LocateRow locate_of(const Json& data) {
  LocateRow row;
  row.id = text(data, "id").value_or("");
  row.symbol = text(data, "symbol").value_or("");
  row.quantity = number(data, "requestedQuantity").value_or(0);
  row.status = text(data, "status").value_or("");
  if (row.status != "Pending") {
    row.available = number(data, "availableQuantity");
    row.rate = number(data, "ratePerShare");
  }
  return row;
}

Connection connection_of(std::string_view state) {
  if (state == "session_ended") return Connection::SessionEnded;
  if (state == "logging_in") return Connection::LoggingIn;
  if (state == "stopped") return Connection::Stopped;
  return Connection::Connected;
}

bool same_position(const PositionRow& a, const PositionRow& b) {
  return a.uid.empty() && b.uid.empty() ? a.symbol == b.symbol : a.uid == b.uid;
}

bool near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)}); }

bool same_terms(const OrderRow& own, const OrderRow& broker) {
  const bool prices = own.price && broker.price ? near(*own.price, *broker.price) : own.price == broker.price;
  return own.symbol == broker.symbol && own.side == broker.side && near(own.quantity, broker.quantity) && prices;
}

std::string number_text(double value) { return shortest_decimal(value); }

}  // namespace

std::optional<cli::EventLine> parse_event_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const Json object = parse_object(line);
  if (!object.is_object()) return std::nullopt;
  auto type = text(object, "type");
  auto data = object.find("data");
  if (!type || data == object.end() || !data->is_object()) return std::nullopt;
  cli::EventLine out;
  out.type = *type;
  out.account = text(object, "account").value_or("");
  out.data = data->dump(-1, ' ', false, Json::error_handler_t::replace);
  if (out.type == "quote" || out.type == "position") out.symbol = text(*data, "symbol").value_or("");
  if (out.type == "order") out.symbol = text(*data, "instrument").value_or("");
  return out;
}

std::optional<double> open_pl(const PositionRow& position, const Quote& quote) {
  if (!position.cost_basis) return std::nullopt;
  std::optional<double> price = quote.last;
  if (!price && quote.bid && quote.ask) price = (*quote.bid + *quote.ask) / 2;
  if (!price) return std::nullopt;
  return (*price - *position.cost_basis) * position.quantity;
}

bool apply_lookup(WatchModel& model, std::string_view document) {
  const Json value = Json::parse(document, nullptr, false);
  if (!value.is_array()) return false;
  for (const Json& entry : value) {
    if (!entry.is_object()) continue;
    auto symbol = text(entry, "symbol");
    if (!symbol) continue;
    SymbolInfo& info = model.symbols[to_upper_unicode(*symbol)];
    if (auto borrow = entry.find("borrow"); borrow != entry.end() && borrow->is_object()) {
      const std::string status = text(*borrow, "status").value_or("");
      info.borrow = status == "NOT_SHORTABLE" ? "NONE" : status;
    }
    if (auto instrument = entry.find("instrument"); instrument != entry.end() && instrument->is_object()) {
      if (auto q = number(*instrument, "quantityIncrement"); q && *q > 0) info.quantity_increment = q;
      if (auto p = number(*instrument, "priceIncrement"); p && *p > 0) info.price_increment = p;
    }
  }
  return true;
}

void Feed::saw_symbol(const std::string& symbol) {
  if (symbol.empty() || symbol == "?") return;
  if (std::find(symbols_.begin(), symbols_.end(), symbol) == symbols_.end()) symbols_.push_back(symbol);
}

void Feed::refresh_pl(WatchModel& model, std::string_view symbol) {
  const SymbolInfo* info = model.symbol_info(symbol);
  for (PositionRow& row : model.positions) {
    if (row.symbol != symbol) continue;
    row.open_pl = info ? open_pl(row, info->quote) : std::nullopt;
  }
}

bool Feed::apply_order(WatchModel& model, const Order& order, TimePoint now) {
  OrderRow row = order_row(order);
  if (row.id.empty()) return false;
  saw_symbol(row.symbol);
  auto same_id = [&](const OrderRow& o) { return o.own == 0 && o.id == row.id; };
  auto it = std::find_if(model.orders.begin(), model.orders.end(), same_id);
  if (it == model.orders.end()) {
    // The broker's first word of an order the view sent: the staged row takes its name.
    it = std::find_if(model.orders.begin(), model.orders.end(),
                      [&](const OrderRow& o) { return o.own != 0 && sent_.contains(o.own) && same_terms(o, row); });
    if (it != model.orders.end()) {
      row.ack_time = std::chrono::duration_cast<std::chrono::milliseconds>(now - sent_[it->own]);
      sent_.erase(it->own);
    }
  } else {
    row.ack_time = it->ack_time;
  }
  if (row.working()) {
    ended_.erase(row.id);
    gone_.erase(row.id);
  } else if (gone_.contains(row.id)) {
    return false;  // shown with its final stage already, and gone since
  } else if (!ended_.contains(row.id)) {
    ended_[row.id] = now;
  }
  if (it == model.orders.end()) {
    model.orders.push_back(std::move(row));
    return true;
  }
  if (*it == row) return false;
  *it = std::move(row);
  return true;
}

bool Feed::apply(WatchModel& model, const cli::EventLine& line, TimePoint now) {
  const Json data = parse_object(line.data);
  if (!data.is_object()) return false;
  const std::string& type = line.type;
  if (type == "heartbeat" || type == "snapshot_end") return false;
  if (type == "connection") {
    model.header.connection = connection_of(text(data, "state").value_or(""));
    model.header.connection_text = text(data, "reason").value_or("");
    if (!line.account.empty()) model.header.account_id = line.account;
    if (auto it = data.find("paper"); it != data.end() && it->is_boolean()) {
      model.header.live = !it->get<bool>();
    } else if (model.header.connection == Connection::Connected && !line.account.empty()) {
      model.header.live = true;  // not known to be a paper account: as trading takes it
    }
    return true;
  }
  model.header.updated = now;
  if (!line.account.empty() && model.header.account_id.empty()) model.header.account_id = line.account;
  const std::optional<RowKey> selected = selected_key(model);
  if (type == "account") {
    apply_metrics(model.header, metrics_of(data));
  } else if (type == "position") {
    PositionRow row = position_row(position_of(data));
    const std::string symbol = row.symbol;
    saw_symbol(symbol);
    auto it = std::find_if(model.positions.begin(), model.positions.end(),
                           [&](const PositionRow& p) { return same_position(p, row); });
    if (row.quantity == 0) {
      if (it != model.positions.end()) model.positions.erase(it);
    } else if (it == model.positions.end()) {
      model.positions.push_back(std::move(row));
    } else {
      *it = std::move(row);
    }
    refresh_pl(model, symbol);
  } else if (type == "order") {
    apply_order(model, order_of(data), now);
  } else if (type == "quote") {
    const PriceUpdate update = quote_of(data);
    if (update.symbol.empty()) return false;
    apply_price(model.symbols[update.symbol].quote, update, now);
    refresh_pl(model, update.symbol);
  } else if (type == "locate") {
    LocateRow row = locate_of(data);
    auto it =
        std::find_if(model.locates.begin(), model.locates.end(), [&](const LocateRow& l) { return l.id == row.id; });
    if (it == model.locates.end()) {
      model.locates.push_back(std::move(row));
    } else {
      *it = std::move(row);
    }
  } else if (type == "fill") {
    if (!model.status.question) {
      const auto quantity = number(data, "quantity");
      const auto price = number(data, "price");
      model.status.text = fmt::format(
          "Filled {} {} {}{}", text(data, "side").value_or(""), quantity ? number_text(std::abs(*quantity)) : "?",
          text(data, "symbol").value_or("?"), price ? " @ " + number_text(*price) : std::string());
    }
  } else if (type == "rejection") {
    if (!model.status.question) {
      model.status.text = fmt::format("Rejected {}: {}", text(data, "symbol").value_or("?"),
                                      text(data, "reason").value_or("no reason given"));
    }
  } else {
    return false;
  }
  model.selected = reselect(model, selected);
  return true;
}

std::uint64_t Feed::stage(WatchModel& model, const OrderRow& order) {
  OrderRow row = order;
  row.stage = Stage::Staged;
  row.own = next_token_++;
  model.orders.push_back(row);
  return row.own;
}

void Feed::sent(WatchModel& model, std::uint64_t token, TimePoint now) {
  for (OrderRow& row : model.orders) {
    if (row.own != token) continue;
    row.stage = Stage::Sent;
    sent_[token] = now;
  }
}

void Feed::dropped(WatchModel& model, std::uint64_t token) {
  const std::optional<RowKey> selected = selected_key(model);
  sent_.erase(token);
  std::erase_if(model.orders, [&](const OrderRow& row) { return row.own == token; });
  model.selected = reselect(model, selected);
}

void Feed::unknown(WatchModel& model, std::uint64_t token) {
  for (OrderRow& row : model.orders) {
    if (row.own == token) row.status = "UNKNOWN";
  }
}

bool Feed::expire(WatchModel& model, TimePoint now) {
  const std::optional<RowKey> selected = selected_key(model);
  const std::size_t before = model.orders.size();
  std::erase_if(model.orders, [&](const OrderRow& row) {
    if (row.own != 0) return false;
    auto it = ended_.find(row.id);
    return it != ended_.end() && now - it->second >= kEndedOrderShownFor;
  });
  std::erase_if(ended_, [&](const auto& entry) {
    if (now - entry.second < kEndedOrderShownFor) return false;
    gone_.insert(entry.first);
    return true;
  });
  if (model.orders.size() == before) return false;
  model.selected = reselect(model, selected);
  return true;
}

std::optional<TimePoint> Feed::next_expiry() const {
  std::optional<TimePoint> next;
  for (const auto& [id, at] : ended_) {
    if (!next || at + kEndedOrderShownFor < *next) next = at + kEndedOrderShownFor;
  }
  return next;
}

}  // namespace orvane::watch
