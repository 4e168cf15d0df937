#include "views/event_lines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <variant>

#include "views/formats.hpp"

namespace orvane::cli {

namespace {

using SystemClock = std::chrono::system_clock;

// What makes two reports of a position the same position.
bool same_position(const Position& a, const Position& b) {
  if (a.uid && b.uid) return *a.uid == *b.uid;
  const auto code = [](const Position& p) {
    return p.positionKey ? p.positionKey->positionCode.value_or("") : std::string();
  };
  return a.symbol == b.symbol && code(a) == code(b);
}

std::string order_key(const Order& o) { return o.orderChainId.value_or(o.orderId.value_or(std::string())); }

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// A fill of `now` since `before`: the quantity that filled in between, at the order's average
// price.
std::string fill_data(const Order& now, double quantity) {
  std::string out = "{\"orderId\":" + json_string(order_key(now));
  out += ",\"symbol\":" + (now.instrument ? json_string(*now.instrument) : std::string("null"));
  out += ",\"side\":" + (now.side ? json_string(*now.side) : std::string("null"));
  out += fmt::format(",\"quantity\":{}", quantity);
  out += ",\"price\":" + (now.averagePrice ? fmt::format("{}", *now.averagePrice) : std::string("null"));
  out += ",\"filledQuantity\":" + (now.filledQuantity ? fmt::format("{}", *now.filledQuantity) : std::string("null"));
  out += ",\"status\":" + (now.status ? json_string(*now.status) : std::string("null"));
  return out + "}";
}

std::string current_account(const BrokerState& state) { return state.current_account_id().value_or(""); }

void positions_lines(const BrokerState& before, const event::Positions& e, std::vector<EventLine>& out) {
  // With the symbols the state gives them, so a position told again unchanged is no change
  // and every line names its symbol.
  std::vector<Position> positions = e.positions;
  before.complete_symbols(positions);
  for (const Position& p : positions) {
    auto old = std::find_if(before.positions.begin(), before.positions.end(),
                            [&](const Position& q) { return same_position(p, q); });
    if (old == before.positions.end() || !(*old == p))
      out.push_back({"position", e.accountId, position_record_json(p), p.symbol.value_or("")});
  }
  for (const Position& old : before.positions) {
    const bool kept =
        std::any_of(positions.begin(), positions.end(), [&](const Position& p) { return same_position(p, old); });
    if (kept || old.quantity.value_or(0) == 0) continue;
    Position gone = old;
    gone.quantity = 0;
    out.push_back({"position", e.accountId, position_record_json(gone), gone.symbol.value_or("")});
  }
}

void orders_lines(const BrokerState& before, const event::Orders& e, std::vector<EventLine>& out) {
  for (const Order& o : e.orders) {
    auto old = std::find_if(before.orders.begin(), before.orders.end(),
                            [&](const Order& q) { return order_key(q) == order_key(o); });
    if (old != before.orders.end() && *old == o) continue;
    const std::string account = o.account.value_or(e.accountId);
    out.push_back({"order", account, order_json(o), o.instrument.value_or("")});
    const double was = old == before.orders.end() ? 0 : old->filledQuantity.value_or(0);
    const double filled = o.filledQuantity.value_or(0);
    if (filled > was) out.push_back({"fill", account, fill_data(o, filled - was)});
  }
}

std::string rejection_data(const OrderRejection& r) {
  return "{\"code\":" + json_string(r.code) + ",\"symbol\":" + json_string(r.symbol) +
         ",\"reason\":" + json_string(r.reason) + "}";
}

}  // namespace

std::vector<EventLine> event_lines(const BrokerState& before, const StateEvent& event) {
  std::vector<EventLine> out;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::AccountMetrics>) {
          if (!before.metrics || !(*before.metrics == e.metrics)) {
            out.push_back({"account", e.accountId, metrics_record_json(e.metrics)});
          }
        } else if constexpr (std::is_same_v<E, event::Positions>) {
          positions_lines(before, e, out);
        } else if constexpr (std::is_same_v<E, event::Orders>) {
          orders_lines(before, e, out);
        } else if constexpr (std::is_same_v<E, event::PriceUpdate>) {
          out.push_back({"quote", "", quote_record_json(e.update), e.update.symbol});
        } else if constexpr (std::is_same_v<E, event::ShortLocateUpdate>) {
          auto old = std::find_if(before.short_locates.begin(), before.short_locates.end(),
                                  [&](const ShortLocateRequest& r) { return r.id == e.request.id; });
          if (old == before.short_locates.end() || !(*old == e.request)) {
            out.push_back({"locate", current_account(before), locate_record_json(e.request)});
          }
        } else if constexpr (std::is_same_v<E, event::OrderRejection>) {
          out.push_back({"rejection", current_account(before), rejection_data(e.rejection)});
        }
      },
      event);
  return out;
}

std::vector<EventLine> change_lines(const BrokerState& before, const BrokerState& after) {
  const std::string account = current_account(after);
  std::vector<EventLine> out;
  const auto add = [&](const StateEvent& event) {
    std::vector<EventLine> lines = event_lines(before, event);
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  };
  if (after.metrics) add(event::AccountMetrics{*after.metrics, account});
  add(event::Positions{account, after.positions});
  add(event::Orders{account, after.orders});
  for (const Order& old : before.orders) {
    const bool kept = std::any_of(after.orders.begin(), after.orders.end(),
                                  [&](const Order& o) { return order_key(o) == order_key(old); });
    if (kept || !is_open(old)) continue;
    Order gone = old;
    gone.finalStatus = true;
    out.push_back({"order", gone.account.value_or(account), order_json(gone), gone.instrument.value_or("")});
  }
  for (const ShortLocateRequest& request : after.short_locates) add(event::ShortLocateUpdate{request});
  return out;
}

std::vector<EventLine> snapshot_lines(const BrokerState& state) {
  const std::string account = current_account(state);
  std::vector<EventLine> out;
  if (state.metrics) out.push_back({"account", account, metrics_record_json(*state.metrics)});
  for (const Position& p : state.positions)
    out.push_back({"position", p.accountId.value_or(account), position_record_json(p), p.symbol.value_or("")});
  for (const Order& o : state.orders)
    out.push_back({"order", o.account.value_or(account), order_json(o), o.instrument.value_or("")});
  for (const ShortLocateRequest& r : state.short_locates) out.push_back({"locate", account, locate_record_json(r)});
  out.push_back({"snapshot_end", account, "{}"});
  return out;
}

EventLine connection_line(std::string_view state, std::string_view reason, std::string_view account,
                          std::optional<bool> paper) {
  std::string data = "{\"state\":" + json_string(state);
  data += ",\"reason\":" + (reason.empty() ? std::string("null") : json_string(reason));
  data += ",\"paper\":" + std::string(!paper ? "null" : *paper ? "true" : "false") + "}";
  return {"connection", std::string(account), std::move(data)};
}

EventLine connection_line(std::string_view state, std::string_view reason, const BrokerState& session) {
  std::optional<bool> paper;
  if (session.current_account) paper = session.current_account->paperMoney;
  return connection_line(state, reason, session.current_account_id().value_or(""), paper);
}

EventLine heartbeat_line() { return {"heartbeat", "", "{}"}; }

namespace {

// The category of each line type, as --types names it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kCategories = {{
    {"account", "account"},
    {"position", "positions"},
    {"order", "orders"},
    {"fill", "fills"},
    {"quote", "quotes"},
    {"locate", "locates"},
    {"rejection", "rejections"},
    {"connection", "connection"},
    {"heartbeat", "heartbeat"},
}};

}  // namespace

std::optional<std::string> event_category(std::string_view word) {
  for (const auto& [type, category] : kCategories) {
    if (word == type || word == category) return std::string(category);
  }
  return std::nullopt;
}

std::string category_of(std::string_view type) {
  for (const auto& [t, category] : kCategories) {
    if (t == type) return std::string(category);
  }
  return std::string(type);
}

bool EventSelection::wants(const EventLine& line) const {
  if (line.type == "snapshot_end") return true;
  if (!types.empty() && !types.contains(category_of(line.type))) return false;
  return line.type != "quote" || quotes.contains(line.symbol);
}

std::string event_line_text(std::uint64_t seq, SystemClock::time_point at, const EventLine& line) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  std::string ts = utc_time_text(ms);  // "...:SSZ": the milliseconds go before the Z
  if (!ts.empty()) ts.insert(ts.size() - 1, fmt::format(".{:03}", ((ms % 1000) + 1000) % 1000));
  std::string out =
      fmt::format("{{\"v\":1,\"seq\":{},\"ts\":{},\"type\":{},\"account\":{},\"data\":", seq, json_string(ts),
                  json_string(line.type), line.account.empty() ? std::string("null") : json_string(line.account));
  out += line.data;
  out += "}\n";
  return out;
}

}  // namespace orvane::cli
