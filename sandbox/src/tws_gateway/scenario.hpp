#pragma once
// What the simulated TWS gateway knows: the login's accounts, positions, open orders,
// account summary rows, P&L figures, symbol search hits and contract details, and which
// answers it gets wrong on purpose.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tws_gateway/wire.hpp"

namespace orvane::sandbox::tws {

// A contract as the gateway's messages carry it; each message writes the members its
// layout has.
struct Contract {
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;
  double strike = 0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  std::string sec_id_type;
  std::string sec_id;
  std::string description;
  std::string issuer_id;
  bool operator==(const Contract&) const = default;
};

// One answer to reqContractDetails, member for member as contractData writes it.
struct ContractDetails {
  Contract contract;
  std::string market_name;
  double min_tick = 0;
  std::string order_types;
  std::string valid_exchanges;
  std::int32_t price_magnifier = 0;
  std::int32_t under_con_id = 0;
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;
  std::string liquid_hours;
  std::string ev_rule;
  double ev_multiplier = 0;
  std::vector<std::pair<std::string, std::string>> sec_id_list;  // tag, value
  std::int32_t agg_group = 0;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  std::optional<double> min_size;  // absent: written empty
  std::optional<double> size_increment;
  std::optional<double> suggested_size_increment;
  bool operator==(const ContractDetails&) const = default;
};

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

// An error message in place of an answer.
struct ErrorAnswer {
  std::int32_t code = 0;
  std::string message;
};

// What a market data request with generic tick 236 reports for one symbol: the
// shortable tick (46, sent as tickGeneric) and the shortable shares tick (89, sent as
// tickSize), each only when given; or an error in place of both.
struct BorrowRow {
  std::string symbol;
  std::optional<double> shortable;
  std::optional<double> shortable_shares;
  std::optional<ErrorAnswer> error;
};

// What a market data request without generic ticks reports for one symbol: a quote (price
// ticks with their sizes, then the size ticks, the volume and the last trade's time), live or
// delayed as the client's market data type asks.
struct QuoteRow {
  std::string symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  double bid_size = 100;
  double ask_size = 100;
  double volume = 0;
  std::int64_t time = 0;  // seconds since the epoch; 0: the moment of the request
  // The last trade's time comes this long after the rest of the quote (as delayed data often
  // has it); 0 sends it with the rest.
  std::int64_t time_delay_ms = 0;
};

// An order of this symbol is rejected: error `code` with `message` for the order, then its
// status Inactive.
struct OrderRejectRow {
  std::string symbol;
  std::int32_t code = 201;
  std::string message;
};

// One step of what TWS does with an order of a scripted symbol: an error message for the order,
// or the order's state (its openOrder with that state, then its orderStatus).
struct OrderStep {
  std::optional<ErrorAnswer> error;
  std::string status;  // Submitted, PreSubmitted, Filled, Cancelled, Inactive, ...
  // Of the order, up to and including this step; when not given, what the step before filled
  // (the whole order for Filled).
  std::optional<double> filled;
  double avg_fill_price = 0;
  std::int64_t delay_ms = 0;  // sent this long after the step before it
};

// An order of this symbol goes through `steps` in place of the gateway's own answer. It stays
// open when its last state is not a final one (Filled, Cancelled, ApiCancelled, Inactive), and
// what it filled changes the position.
struct OrderScriptRow {
  std::string symbol;
  std::vector<OrderStep> steps;
};

// A finished order for reqCompletedOrders.
struct CompletedOrderRow {
  Contract contract;
  std::string action = "BUY";
  double total_quantity = 0;
  std::string order_type = "LMT";
  std::optional<double> lmt_price;
  std::string tif = "DAY";
  std::string account;
  std::int64_t perm_id = 0;
  std::string status = "Filled";
  std::optional<double> filled_quantity;
  // Written as given when not empty; otherwise `seconds_ago` before the answer, in UTC
  // ("yyyymmdd-hh:mm:ss").
  std::string completed_time;
  std::int64_t seconds_ago = 0;
  std::string completed_status;
};

// One execution for reqExecutions.
struct ExecutionRow {
  std::int32_t order_id = 0;
  std::int64_t perm_id = 0;
  std::int32_t client_id = 0;
  Contract contract;
  std::string exec_id;
  std::string time;  // as for CompletedOrderRow::completed_time
  std::int64_t seconds_ago = 0;
  std::string account;
  std::string side = "BOT";
  double shares = 0;
  double price = 0;
  double cum_qty = 0;
  double avg_price = 0;
};

// How the gateway misanswers one kind of request. An error wins over a withheld end.
struct AnswerFault {
  // The answer without its end marker (the symbol search, whose answer is one message:
  // no answer at all).
  bool withhold_end = false;
  // An error message instead of the answer: under the request's id, or under -1 for
  // positions and open orders, whose requests carry no id.
  std::optional<ErrorAnswer> error;
};

struct Faults {
  // Close the connection once a placeOrder request has been read, without answering it.
  bool drop_after_place_order = false;
  AnswerFault positions;
  AnswerFault open_orders;
  AnswerFault account_summary;
  AnswerFault symbol_samples;
  AnswerFault contract_details;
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
  std::vector<BorrowRow> borrow;
  // Market orders fill at once at the quote's last price; limit orders work.
  std::vector<QuoteRow> quotes;
  std::vector<OrderRejectRow> order_rejects;
  std::vector<OrderScriptRow> order_scripts;
  std::vector<CompletedOrderRow> completed_orders;
  std::vector<ExecutionRow> executions;
  // Client ids that another connection holds: startApi with one of them is refused with
  // error 326 and the connection dropped.
  std::vector<std::int32_t> busy_client_ids;
  // Nagle's algorithm on at the gateway's sockets (off by default), for connections
  // accepted from then on.
  bool nagle = false;
  Faults faults;
};

// Reads the "tws" section of a sandbox scenario file. Members left out keep their
// defaults; a member of the wrong type fails with a text naming it.
Result<Scenario> scenario_from_json(const nlohmann::json& section);

}  // namespace orvane::sandbox::tws
