#include "broker_state.hpp"

#include <algorithm>

#include "debug_text.hpp"
#include "diag.hpp"

namespace orvane {

std::string route_setting_key(std::string_view account_id, std::string_view instrument_type) {
  return fmt::format("DEFAULT_ORDER_ROUTE_{} {}", account_id, instrument_type);
}

void BrokerState::apply(StateEvent event) {
  std::visit([this](auto&& e) { on(std::forward<decltype(e)>(e)); }, std::move(event));
}

std::optional<std::string> BrokerState::current_account_id() const {
  if (!current_account) return std::nullopt;
  return current_account->id;
}

bool BrokerState::user_has_stock_route() const {
  if (!current_account) return false;
  return user_settings.contains(route_setting_key(current_account->id, "STOCK"));
}

bool BrokerState::matches(const std::string& account_id) const {
  return account_id.empty() || !current_account || account_id == current_account->id;
}

void BrokerState::complete_symbols(std::vector<Position>& list) const {
  for (Position& p : list) {
    if (p.symbol || !p.positionKey || !p.positionKey->instrumentId) continue;
    const std::string& wanted = *p.positionKey->instrumentId;
    auto it = std::find_if(instruments.begin(), instruments.end(),
                           [&](const Instrument& i) { return i.id && *i.id == wanted; });
    if (it != instruments.end()) p.symbol = it->symbol;
  }
}

void BrokerState::on(event::Accounts&& e) {
  std::optional<std::string> new_id;
  if (e.current) new_id = e.current->id;
  diag_debug("[state] ACCOUNTS: old_current={} new_current={} available={}\n", debug_text(current_account_id()),
             debug_text(new_id), e.accounts.size());
  if (new_id != current_account_id()) {
    metrics.reset();
    if (new_id) {
      auto it = metrics_by_account.find(*new_id);
      if (it != metrics_by_account.end()) metrics = it->second;
    }
    positions.clear();
    orders.clear();
    diag_debug("[state] Account changed — metrics_cached={}\n", metrics.has_value());
  }
  current_account = std::move(e.current);
  accounts = std::move(e.accounts);
  if (current_account) {
    const std::string& id = current_account->id;
    if (auto node = buffered_positions.extract(id)) {
      complete_symbols(node.mapped());
      diag_debug("[state] Applying {} buffered positions for account {}\n", node.mapped().size(), id);
      positions = std::move(node.mapped());
    }
    if (auto node = buffered_orders.extract(id)) {
      diag_debug("[state] Applying {} buffered orders for account {}\n", node.mapped().size(), id);
      orders = std::move(node.mapped());
    }
  }
  buffered_positions.clear();
  buffered_orders.clear();
}

void BrokerState::on(event::AccountSwitched&& e) {
  diag_debug("[state] ACCOUNT_SWITCHED: old={} new={}\n", debug_text(current_account_id()), e.accountId);
  auto it = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == e.accountId; });
  if (it == accounts.end()) {
    diag_debug("[state] ACCOUNT_SWITCHED: account {} not found in accounts list\n", e.accountId);
    return;
  }
  bool same = current_account_id() == e.accountId;
  current_account = *it;
  metrics.reset();
  if (auto m = metrics_by_account.find(e.accountId); m != metrics_by_account.end()) metrics = m->second;
  if (!same) {
    positions.clear();
    orders.clear();
  }
  diag_debug("[state] Switched to account {}, same={}, metrics_cached={}\n", e.accountId, same, metrics.has_value());
}

void BrokerState::on(event::AccountMetrics&& e) {
  bool match = matches(e.accountId);
  diag_debug("[state] ACCOUNT_METRICS accountId={} current={} matches={}\n", debug_text(e.accountId),
             debug_text(current_account_id()), match);
  if (!e.accountId.empty()) metrics_by_account.insert_or_assign(e.accountId, e.metrics);
  if (match) {
    diag_debug("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}\n", debug_text(e.metrics.equity),
               debug_text(e.metrics.stockBuyingPower), debug_text(e.metrics.openPl), debug_text(e.metrics.dayClosedPl));
    metrics = e.metrics;
  }
}

void BrokerState::on(event::Orders&& e) {
  if (!current_account && !e.accountId.empty()) {
    buffered_orders.insert_or_assign(e.accountId, std::move(e.orders));
  } else if (matches(e.accountId)) {
    orders = std::move(e.orders);
  }
}

void BrokerState::on(event::Positions&& e) {
  if (!current_account && !e.accountId.empty()) {
    buffered_positions.insert_or_assign(e.accountId, std::move(e.positions));
  } else if (matches(e.accountId)) {
    complete_symbols(e.positions);
    positions = std::move(e.positions);
  }
}

void BrokerState::on(event::Instruments&& e) {
  for (Instrument& instrument : e.instruments) {
    diag_debug("[state] INSTRUMENT sym={} additionalFields={}\n", debug_text(instrument.symbol),
               debug_text(instrument.additionalFields));
    auto it = std::find_if(instruments.begin(), instruments.end(),
                           [&](const Instrument& i) { return i.symbol == instrument.symbol; });
    if (it != instruments.end()) {
      *it = std::move(instrument);
    } else {
      instruments.push_back(std::move(instrument));
    }
  }
}

void BrokerState::on(event::PriceUpdate&& e) {
  const PriceUpdate& u = e.update;
  diag_debug("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}\n", u.symbol, debug_text(u.bid), debug_text(u.ask),
             debug_text(u.last));
  auto it = prices.find(u.symbol);
  if (it == prices.end()) {
    prices.emplace(u.symbol, std::move(e.update));
    return;
  }
  it->second.merge(u);
}

void BrokerState::on(event::ShortLocateDestinations&& e) {
  diag_debug("[state] SHORT_LOCATE_DESTINATIONS: {}\n", debug_text(e.destinations));
  short_locate_destinations = std::move(e.destinations);
}

void BrokerState::on(event::ShortLocateUpdate&& e) {
  diag_debug("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}\n", e.request.id, e.request.symbol,
             display_text(e.request.status));
  auto it = std::find_if(short_locates.begin(), short_locates.end(),
                         [&](const ShortLocateRequest& r) { return r.id == e.request.id; });
  if (it != short_locates.end()) {
    *it = std::move(e.request);
  } else {
    short_locates.push_back(std::move(e.request));
  }
}

void BrokerState::on(event::OrderRejection&& e) {
  const OrderRejection& r = e.rejection;
  diag_debug("[state] ORDER_REJECTION: code={} symbol={} reason={}\n", r.code, r.symbol, r.reason);
  for (Order& o : orders) {
    bool by_code = !r.code.empty() && (o.orderCode == r.code || o.orderId == r.code);
    bool by_symbol = !r.symbol.empty() && o.instrument == r.symbol && o.status == "REJECTED";
    if (by_code || by_symbol) o.rejectReason = r.reason;
  }
}

void BrokerState::on(event::DefaultRoutes&& e) {
  diag_debug("[state] DEFAULT_ROUTES: {}\n", debug_text(e.routes));
  default_routes = std::move(e.routes);
}

void BrokerState::on(event::UserSettings&& e) {
  diag_debug("[state] USER_SETTINGS: {} keys\n", e.settings.size());
  user_settings = std::move(e.settings);
}

}  // namespace orvane
