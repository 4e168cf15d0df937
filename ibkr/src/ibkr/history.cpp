#include "ibkr/history.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <map>
#include <sstream>

#include "ibkr/convert.hpp"

namespace orvane::ibkr {

namespace {

using namespace std::chrono;

// Zone abbreviations TWS is known to write, as fixed offsets.
std::optional<minutes> abbreviation_offset(std::string_view zone) {
  static constexpr std::array<std::pair<std::string_view, int>, 8> kOffsets = {{
      {"EST", -5 * 60},
      {"EDT", -4 * 60},
      {"CST", -6 * 60},
      {"CDT", -5 * 60},
      {"PST", -8 * 60},
      {"PDT", -7 * 60},
      {"GMT", 0},
      {"UTC", 0},
  }};
  for (const auto& [name, offset] : kOffsets) {
    if (zone == name) return minutes(offset);
  }
  return std::nullopt;
}

std::optional<date::local_seconds> read_local(std::string_view text) {
  // "yyyymmdd hh:mm:ss", digits where digits belong. The date library is handed only
  // that shape: on a seconds field it cannot read it rounds an unset value.
  constexpr std::string_view kShape = "dddddddd dd:dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  std::istringstream in{std::string(text)};
  date::local_seconds t;
  in >> date::parse("%Y%m%d %H:%M:%S", t);
  if (in.fail()) return std::nullopt;
  return t;
}

std::int64_t millis(sys_seconds t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

}  // namespace

std::optional<std::int64_t> tws_time_ms(std::string_view text, const date::time_zone* local_zone) {
  if (text.size() == 17 && text[8] == '-') {
    std::string spaced(text);
    spaced[8] = ' ';
    auto t = read_local(spaced);
    if (!t) return std::nullopt;
    return millis(sys_seconds(t->time_since_epoch()));
  }
  if (text.size() < 17 || text[8] != ' ') return std::nullopt;
  std::string joined(text.substr(0, 8));
  std::string_view rest = text.substr(8);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  joined += ' ';
  joined += rest.substr(0, std::min<std::size_t>(8, rest.size()));
  auto local = read_local(joined);
  if (!local || rest.size() < 8) return std::nullopt;
  std::string_view zone = rest.substr(8);
  while (!zone.empty() && zone.front() == ' ') zone.remove_prefix(1);
  if (zone.empty()) {
    if (!local_zone) return millis(sys_seconds(local->time_since_epoch()));
    try {
      return millis(local_zone->to_sys(*local, date::choose::earliest));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (auto offset = abbreviation_offset(zone)) return millis(sys_seconds(local->time_since_epoch()) - *offset);
  try {
    return millis(date::locate_zone(zone)->to_sys(*local, date::choose::earliest));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

History history_orders(const std::vector<tws::CompletedOrder>& completed,
                       const std::vector<tws::ExecDetails>& executions, std::string_view account, std::int64_t from_ms,
                       std::int64_t to_ms, const date::time_zone* local_zone) {
  History history;
  // The time of an order of the account, or nothing (recorded) when it does not read.
  auto order_time = [&](std::int64_t perm_id, const std::string& text) {
    auto t = tws_time_ms(text, local_zone);
    if (!t) history.unreadable.push_back({perm_id, text});
    return t;
  };
  auto in_range = [&](std::optional<std::int64_t> t) { return t && *t >= from_ms && *t <= to_ms; };

  // The latest execution of each order of the account (the one with the largest
  // cumulative quantity), and the orders in order of first appearance.
  std::map<std::int64_t, const tws::ExecDetails*> latest;
  std::vector<std::int64_t> executed_orders;
  for (const auto& e : executions) {
    if (e.account != account) continue;
    auto [it, added] = latest.try_emplace(e.perm_id, &e);
    if (added) {
      executed_orders.push_back(e.perm_id);
    } else if (e.cum_qty >= it->second->cum_qty) {
      it->second = &e;
    }
  }

  std::vector<Order>& orders = history.orders;
  std::map<std::int64_t, bool> completed_ids;
  for (const auto& c : completed) {
    if (c.order.account != account) continue;
    completed_ids[c.order.perm_id] = true;
    auto time = order_time(c.order.perm_id, c.completed_time);
    if (!in_range(time)) continue;
    tws::OpenOrder as_open;
    as_open.contract = c.contract;
    as_open.order = c.order;
    as_open.status = c.status;
    Order order = convert_order(as_open, nullptr);
    const std::string id = fmt::format("{}", c.order.perm_id);
    order.orderId = id;
    order.orderChainId = id;
    order.filledQuantity = c.filled_quantity;
    if (auto it = latest.find(c.order.perm_id); it != latest.end() && it->second->avg_price > 0) {
      order.averagePrice = it->second->avg_price;
    }
    order.transactionTime = utc_time_text(*time);
    orders.push_back(std::move(order));
  }

  for (std::int64_t perm_id : executed_orders) {
    if (completed_ids.contains(perm_id)) continue;
    const tws::ExecDetails& e = *latest.at(perm_id);
    auto time = order_time(perm_id, e.time);
    if (!in_range(time)) continue;
    Order order;
    const std::string id = fmt::format("{}", perm_id);
    order.account = e.account;
    order.orderId = id;
    order.orderChainId = id;
    order.instrument = e.contract.symbol;
    order.side = e.side == "BOT" ? "BUY" : "SELL";
    order.status = "WORKING";
    order.filledQuantity = e.cum_qty;
    if (e.avg_price > 0) order.averagePrice = e.avg_price;
    order.transactionTime = utc_time_text(*time);
    orders.push_back(std::move(order));
  }
  return history;
}

}  // namespace orvane::ibkr
