#pragma once
// What the simulated TWS gateway knows: the login's accounts, positions, open orders,
// account summary rows, P&L figures, symbol search hits and contract details.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ibkr/tws/messages.hpp"

namespace orvane::sandbox::tws {

using ibkr::tws::Contract;
using ibkr::tws::ContractDetails;

struct PositionRow {
  std::string account;
  Contract contract;  // con_id, symbol, sec_type, exchange, currency matter
  double position = 0;
  double avg_cost = 0;
};

struct OrderStatusRow {
  std::string status;
  double filled = 0;
  double remaining = 0;
  double avg_fill_price = 0;
};

struct OpenOrderRow {
  std::int32_t order_id = 0;
  Contract contract;
  std::string action = "BUY";
  double total_quantity = 0;
  std::string order_type = "LMT";
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif = "DAY";
  std::string account;
  std::string state = "Submitted";  // the order state's status inside openOrder
  // Sent as an orderStatus message beside the openOrder, when present.
  std::optional<OrderStatusRow> status;
  // TWS sends openOrder first; this sends the status first instead.
  bool status_before_order = false;
};

struct SummaryRow {
  std::string account;
  std::string tag;
  std::string value;
  std::string currency = "USD";
};

struct PnlRow {
  std::string account;
  std::optional<double> daily;
  std::optional<double> unrealized;
  std::optional<double> realized;
};

struct SymbolSample {
  Contract contract;  // con_id, symbol, sec_type, primary_exchange, currency, description
  std::vector<std::string> derivative_sec_types;
};

struct Scenario {
  std::vector<std::string> managed_accounts;
  std::int32_t next_order_id = 1;
  std::vector<PositionRow> positions;
  std::vector<OpenOrderRow> open_orders;
  std::vector<SummaryRow> account_summary;
  std::vector<PnlRow> pnl;  // sent once on reqPnL for that account
  std::vector<SymbolSample> symbol_samples;
  std::vector<ContractDetails> contracts;
  std::string connection_time = "20240301 09:30:00 US/Eastern";
};

// Reads the "tws" section of a sandbox scenario file. Members left out keep their
// defaults; a member of the wrong type fails with a text naming it.
ibkr::tws::Outcome<Scenario> scenario_from_json(const nlohmann::json& section);

}  // namespace orvane::sandbox::tws
