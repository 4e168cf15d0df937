#pragma once
// BrokerState: the picture of one broker session, built by applying StateEvents in order.
// A plain value with one owner at a time; no locks.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model.hpp"

namespace orvane {

struct BrokerState {
  std::optional<AccountMetrics> metrics;
  std::vector<Account> accounts;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;
  std::string status = "Disconnected";
  std::vector<std::string> short_locate_destinations;
  std::vector<ShortLocateRequest> short_locates;
  std::optional<Account> current_account;
  std::map<std::string, PriceUpdate> prices;
  std::map<std::string, AccountMetrics> metrics_by_account;
  DefaultRoutesMap default_routes;
  UserSettingsMap user_settings;
  std::map<std::string, std::vector<Position>> buffered_positions;
  std::map<std::string, std::vector<Order>> buffered_orders;
  bool connected = false;

  // Applies one event by the session rules; never fails. Writes "[state]" debug lines.
  void apply(StateEvent event);

  std::optional<std::string> current_account_id() const;
  // Whether user_settings hold "DEFAULT_ORDER_ROUTE_{current} STOCK".
  bool user_has_stock_route() const;
  // Gives the positions that name no symbol the symbol of their instrument, when it is known
  // (the platform's position updates name the instrument only by its id).
  void complete_symbols(std::vector<Position>& positions) const;

 private:
  bool matches(const std::string& account_id) const;

  void on(event::Accounts&& e);
  void on(event::AccountSwitched&& e);
  void on(event::AccountMetrics&& e);
  void on(event::Orders&& e);
  void on(event::Positions&& e);
  void on(event::Instruments&& e);
  void on(event::PriceUpdate&& e);
  void on(event::ShortLocateDestinations&& e);
  void on(event::ShortLocateUpdate&& e);
  void on(event::OrderRejection&& e);
  void on(event::DefaultRoutes&& e);
  void on(event::UserSettings&& e);
  void on(event::Depth&&) {}
  void on(event::TimeAndSale&&) {}
  void on(event::Idle&&) {}
};

// "DEFAULT_ORDER_ROUTE_{account} {instrument_type}"
std::string route_setting_key(std::string_view account_id, std::string_view instrument_type);

}  // namespace orvane
