// The "tws" section of a sandbox scenario file. Contract members sit flat beside the
// row's own members ("symbol", "con_id", "sec_type", ...).

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tws_gateway/scenario.hpp"

namespace orvane::sandbox::tws {

namespace {

using nlohmann::json;

template <class T>
void take(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  try {
    out = it->get<T>();
  } catch (const json::exception&) {
    throw std::invalid_argument(fmt::format("member \"{}\" has the wrong type", key));
  }
}

template <class T>
void take(const json& object, const char* key, std::optional<T>& out) {
  T value{};
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  take(object, key, value);
  out = value;
}

Contract contract_of(const json& j) {
  Contract c;
  take(j, "con_id", c.con_id);
  take(j, "symbol", c.symbol);
  take(j, "sec_type", c.sec_type);
  take(j, "last_trade_date_or_contract_month", c.last_trade_date_or_contract_month);
  take(j, "strike", c.strike);
  take(j, "right", c.right);
  take(j, "multiplier", c.multiplier);
  take(j, "exchange", c.exchange);
  take(j, "primary_exchange", c.primary_exchange);
  take(j, "currency", c.currency);
  take(j, "local_symbol", c.local_symbol);
  take(j, "trading_class", c.trading_class);
  take(j, "description", c.description);
  if (c.sec_type.empty()) c.sec_type = "STK";
  if (c.currency.empty()) c.currency = "USD";
  return c;
}

const json& list(const json& section, const char* key) {
  static const json empty = json::array();
  auto it = section.find(key);
  if (it == section.end() || it->is_null()) return empty;
  if (!it->is_array()) throw std::invalid_argument(fmt::format("member \"{}\" must be an array", key));
  return *it;
}

void require_object(const json& j, const char* where) {
  if (!j.is_object()) throw std::invalid_argument(fmt::format("every entry of \"{}\" must be an object", where));
}

std::optional<ErrorAnswer> error_of(const json& j, const char* where) {
  auto error = j.find("error");
  if (error == j.end() || error->is_null()) return std::nullopt;
  if (!error->is_object()) throw std::invalid_argument(fmt::format("member \"error\" of {} must be an object", where));
  ErrorAnswer answer;
  take(*error, "code", answer.code);
  take(*error, "message", answer.message);
  return answer;
}

AnswerFault fault_of(const json& faults, const char* key) {
  AnswerFault fault;
  auto it = faults.find(key);
  if (it == faults.end() || it->is_null()) return fault;
  require_object(*it, "faults");
  take(*it, "withhold_end", fault.withhold_end);
  if (auto error = it->find("error"); error != it->end() && !error->is_null()) {
    if (!error->is_object()) {
      throw std::invalid_argument(fmt::format("member \"error\" of faults.{} must be an object", key));
    }
    ErrorAnswer answer;
    take(*error, "code", answer.code);
    take(*error, "message", answer.message);
    fault.error = answer;
  }
  return fault;
}

Scenario read(const json& section) {
  if (!section.is_object()) throw std::invalid_argument("the tws section must be an object");
  Scenario s;
  take(section, "managed_accounts", s.managed_accounts);
  take(section, "next_order_id", s.next_order_id);
  take(section, "connection_time", s.connection_time);
  for (const auto& j : list(section, "positions")) {
    require_object(j, "positions");
    PositionRow row;
    take(j, "account", row.account);
    row.contract = contract_of(j);
    take(j, "position", row.position);
    take(j, "avg_cost", row.avg_cost);
    s.positions.push_back(row);
  }
  for (const auto& j : list(section, "open_orders")) {
    require_object(j, "open_orders");
    OpenOrderRow row;
    take(j, "order_id", row.order_id);
    row.contract = contract_of(j);
    take(j, "action", row.action);
    take(j, "total_quantity", row.total_quantity);
    take(j, "order_type", row.order_type);
    take(j, "lmt_price", row.lmt_price);
    take(j, "aux_price", row.aux_price);
    take(j, "tif", row.tif);
    take(j, "account", row.account);
    take(j, "state", row.state);
    take(j, "status_before_order", row.status_before_order);
    if (auto it = j.find("status"); it != j.end() && !it->is_null()) {
      require_object(*it, "status");
      OrderStatusRow status;
      take(*it, "status", status.status);
      take(*it, "filled", status.filled);
      take(*it, "remaining", status.remaining);
      take(*it, "avg_fill_price", status.avg_fill_price);
      row.status = status;
    }
    s.open_orders.push_back(row);
  }
  for (const auto& j : list(section, "account_summary")) {
    require_object(j, "account_summary");
    SummaryRow row;
    take(j, "account", row.account);
    take(j, "tag", row.tag);
    take(j, "value", row.value);
    take(j, "currency", row.currency);
    s.account_summary.push_back(row);
  }
  for (const auto& j : list(section, "pnl")) {
    require_object(j, "pnl");
    PnlRow row;
    take(j, "account", row.account);
    take(j, "daily", row.daily);
    take(j, "unrealized", row.unrealized);
    take(j, "realized", row.realized);
    s.pnl.push_back(row);
  }
  for (const auto& j : list(section, "symbol_samples")) {
    require_object(j, "symbol_samples");
    SymbolSample sample;
    sample.contract = contract_of(j);
    take(j, "derivative_sec_types", sample.derivative_sec_types);
    s.symbol_samples.push_back(sample);
  }
  for (const auto& j : list(section, "contracts")) {
    require_object(j, "contracts");
    ContractDetails d;
    d.contract = contract_of(j);
    take(j, "market_name", d.market_name);
    take(j, "min_tick", d.min_tick);
    take(j, "order_types", d.order_types);
    take(j, "valid_exchanges", d.valid_exchanges);
    take(j, "long_name", d.long_name);
    take(j, "industry", d.industry);
    take(j, "category", d.category);
    take(j, "subcategory", d.subcategory);
    take(j, "time_zone_id", d.time_zone_id);
    take(j, "trading_hours", d.trading_hours);
    take(j, "liquid_hours", d.liquid_hours);
    take(j, "stock_type", d.stock_type);
    take(j, "min_size", d.min_size);
    take(j, "size_increment", d.size_increment);
    s.contracts.push_back(d);
  }
  for (const auto& j : list(section, "borrow")) {
    require_object(j, "borrow");
    BorrowRow row;
    take(j, "symbol", row.symbol);
    take(j, "shortable", row.shortable);
    take(j, "shortable_shares", row.shortable_shares);
    row.error = error_of(j, "borrow");
    s.borrow.push_back(row);
  }
  for (const auto& j : list(section, "quotes")) {
    require_object(j, "quotes");
    QuoteRow row;
    take(j, "symbol", row.symbol);
    take(j, "bid", row.bid);
    take(j, "ask", row.ask);
    take(j, "last", row.last);
    take(j, "bid_size", row.bid_size);
    take(j, "ask_size", row.ask_size);
    take(j, "volume", row.volume);
    take(j, "time", row.time);
    take(j, "time_delay_ms", row.time_delay_ms);
    s.quotes.push_back(row);
  }
  for (const auto& j : list(section, "order_rejects")) {
    require_object(j, "order_rejects");
    OrderRejectRow row;
    take(j, "symbol", row.symbol);
    take(j, "code", row.code);
    take(j, "message", row.message);
    s.order_rejects.push_back(row);
  }
  for (const auto& j : list(section, "order_scripts")) {
    require_object(j, "order_scripts");
    OrderScriptRow row;
    take(j, "symbol", row.symbol);
    for (const auto& step_json : list(j, "steps")) {
      require_object(step_json, "steps");
      OrderStep step;
      step.error = error_of(step_json, "steps");
      take(step_json, "status", step.status);
      take(step_json, "filled", step.filled);
      take(step_json, "avg_fill_price", step.avg_fill_price);
      take(step_json, "delay_ms", step.delay_ms);
      row.steps.push_back(step);
    }
    s.order_scripts.push_back(row);
  }
  for (const auto& j : list(section, "completed_orders")) {
    require_object(j, "completed_orders");
    CompletedOrderRow row;
    row.contract = contract_of(j);
    take(j, "action", row.action);
    take(j, "total_quantity", row.total_quantity);
    take(j, "order_type", row.order_type);
    take(j, "lmt_price", row.lmt_price);
    take(j, "tif", row.tif);
    take(j, "account", row.account);
    take(j, "perm_id", row.perm_id);
    take(j, "status", row.status);
    take(j, "filled_quantity", row.filled_quantity);
    take(j, "completed_time", row.completed_time);
    take(j, "seconds_ago", row.seconds_ago);
    take(j, "completed_status", row.completed_status);
    s.completed_orders.push_back(row);
  }
  for (const auto& j : list(section, "executions")) {
    require_object(j, "executions");
    ExecutionRow row;
    take(j, "order_id", row.order_id);
    take(j, "perm_id", row.perm_id);
    take(j, "client_id", row.client_id);
    row.contract = contract_of(j);
    take(j, "exec_id", row.exec_id);
    take(j, "time", row.time);
    take(j, "seconds_ago", row.seconds_ago);
    take(j, "account", row.account);
    take(j, "side", row.side);
    take(j, "shares", row.shares);
    take(j, "price", row.price);
    take(j, "cum_qty", row.cum_qty);
    take(j, "avg_price", row.avg_price);
    s.executions.push_back(row);
  }
  take(section, "busy_client_ids", s.busy_client_ids);
  take(section, "nagle", s.nagle);
  if (auto it = section.find("faults"); it != section.end() && !it->is_null()) {
    if (!it->is_object()) throw std::invalid_argument("member \"faults\" must be an object");
    take(*it, "drop_after_place_order", s.faults.drop_after_place_order);
    s.faults.positions = fault_of(*it, "positions");
    s.faults.open_orders = fault_of(*it, "open_orders");
    s.faults.account_summary = fault_of(*it, "account_summary");
    s.faults.symbol_samples = fault_of(*it, "symbol_samples");
    s.faults.contract_details = fault_of(*it, "contract_details");
  }
  return s;
}

}  // namespace

Result<Scenario> scenario_from_json(const nlohmann::json& section) {
  try {
    return read(section);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("tws scenario: {}", e.what()));
  }
}

}  // namespace orvane::sandbox::tws
