#pragma once
// The TWS API messages this client reads, decoded from their fields in the layout of
// protocol version 176 (the only version the client speaks), and the records they carry.
//
// decode_message is pure: the fields of one message in, a message value or a
// DecodeError out. Fields the connector has no use for are still read in order, so a
// message that is too short or has a number that does not parse is caught wherever the
// fault sits.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tws/error_codes.hpp"
#include "tws/wire.hpp"

namespace orvane::tws {

// The protocol version this client announces ("v176..176") and accepts.
inline constexpr int kProtocolVersion = 176;

// Message ids from the server.
namespace in {
inline constexpr int kTickPrice = 1;
inline constexpr int kTickSize = 2;
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kManagedAccounts = 15;
inline constexpr int kTickGeneric = 45;
inline constexpr int kTickString = 46;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kExecutionDataEnd = 55;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPosition = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
inline constexpr int kCompletedOrder = 101;
inline constexpr int kCompletedOrdersEnd = 102;
}  // namespace in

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
  bool include_expired = false;
  std::string sec_id_type;
  std::string sec_id;
  std::string description;
  std::string issuer_id;
  bool operator==(const Contract&) const = default;
};

struct NextValidId {
  std::int32_t order_id = 0;
  bool operator==(const NextValidId&) const = default;
};

struct ManagedAccounts {
  std::vector<std::string> accounts;  // in TWS order, empty entries dropped
  bool operator==(const ManagedAccounts&) const = default;
};

struct PositionData {
  std::string account;
  Contract contract;
  double position = 0;
  double avg_cost = 0;
  bool operator==(const PositionData&) const = default;
};

struct PositionEnd {
  bool operator==(const PositionEnd&) const = default;
};

// The order part of an openOrder message, as far as anyone here reads it.
struct OrderInfo {
  std::string action;  // BUY, SELL, SSHORT, SLONG
  double total_quantity = 0;
  std::string order_type;
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif;
  std::string oca_group;
  std::string account;
  std::string order_ref;
  std::int32_t client_id = 0;
  std::int64_t perm_id = 0;
  std::int32_t parent_id = 0;
  bool outside_rth = false;
  bool transmit = true;
  bool operator==(const OrderInfo&) const = default;
};

struct OpenOrder {
  std::int32_t order_id = 0;
  Contract contract;
  OrderInfo order;
  std::string status;  // the order state's status
  std::string warning_text;
  bool operator==(const OpenOrder&) const = default;
};

struct OrderStatus {
  std::int32_t order_id = 0;
  std::string status;
  double filled = 0;
  double remaining = 0;
  double avg_fill_price = 0;
  std::int64_t perm_id = 0;
  std::int32_t parent_id = 0;
  double last_fill_price = 0;
  std::int32_t client_id = 0;
  std::string why_held;
  double mkt_cap_price = 0;
  bool operator==(const OrderStatus&) const = default;
};

struct OpenOrderEnd {
  bool operator==(const OpenOrderEnd&) const = default;
};

struct AccountSummary {
  std::int32_t req_id = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
  bool operator==(const AccountSummary&) const = default;
};

struct AccountSummaryEnd {
  std::int32_t req_id = 0;
  bool operator==(const AccountSummaryEnd&) const = default;
};

// Absent members were not sent (the protocol's unset marker or an empty field).
struct PnL {
  std::int32_t req_id = 0;
  std::optional<double> daily_pnl;
  std::optional<double> unrealized_pnl;
  std::optional<double> realized_pnl;
  bool operator==(const PnL&) const = default;
};

struct ContractDescription {
  Contract contract;  // con_id, symbol, sec_type, primary_exchange, currency, description, issuer_id
  std::vector<std::string> derivative_sec_types;
  bool operator==(const ContractDescription&) const = default;
};

struct SymbolSamples {
  std::int32_t req_id = 0;
  std::vector<ContractDescription> descriptions;
  bool operator==(const SymbolSamples&) const = default;
};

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
  std::string trading_hours;  // entries separated by ";"
  std::string liquid_hours;
  std::string ev_rule;
  double ev_multiplier = 0;
  std::vector<std::pair<std::string, std::string>> sec_id_list;
  std::int32_t agg_group = 0;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  std::optional<double> min_size;
  std::optional<double> size_increment;
  std::optional<double> suggested_size_increment;
  bool operator==(const ContractDetails&) const = default;
};

struct ContractData {
  std::int32_t req_id = 0;
  ContractDetails details;
  bool operator==(const ContractData&) const = default;
};

struct ContractDataEnd {
  std::int32_t req_id = 0;
  bool operator==(const ContractDataEnd&) const = default;
};

struct ExecDetails {
  std::int32_t req_id = 0;
  std::int32_t order_id = 0;
  Contract contract;
  std::string exec_id;
  std::string time;  // as TWS writes it (the connector reads it)
  std::string account;
  std::string side;  // BOT or SLD
  double shares = 0;
  double price = 0;
  std::int64_t perm_id = 0;
  std::int32_t client_id = 0;
  double cum_qty = 0;  // of the order, up to and including this execution
  double avg_price = 0;
  bool operator==(const ExecDetails&) const = default;
};

struct ExecDetailsEnd {
  std::int32_t req_id = 0;
  bool operator==(const ExecDetailsEnd&) const = default;
};

// A finished (filled, cancelled or inactive) order, from reqCompletedOrders. It carries
// no API order id: TWS's permanent id names it.
struct CompletedOrder {
  Contract contract;
  OrderInfo order;             // client_id and parent_id are not part of this message
  std::string status;          // the order state's status ("Filled", "Cancelled", ...)
  double filled_quantity = 0;  // absent (unset) reads as 0
  std::string completed_time;  // as TWS writes it
  std::string completed_status;
  bool operator==(const CompletedOrder&) const = default;
};

struct CompletedOrdersEnd {
  bool operator==(const CompletedOrdersEnd&) const = default;
};

// One market data tick of a price (tickPrice, with the size TWS sends beside it), a size
// (tickSize), a plain value (tickGeneric) or a text (tickString).
struct TickPrice {
  std::int32_t ticker_id = 0;
  std::int32_t tick_type = 0;
  double price = 0;
  std::optional<double> size;  // absent: unset
  std::int32_t attributes = 0;
  bool operator==(const TickPrice&) const = default;
};

struct TickSize {
  std::int32_t ticker_id = 0;
  std::int32_t tick_type = 0;
  std::optional<double> size;  // absent: unset
  bool operator==(const TickSize&) const = default;
};

struct TickGeneric {
  std::int32_t ticker_id = 0;
  std::int32_t tick_type = 0;
  double value = 0;
  bool operator==(const TickGeneric&) const = default;
};

struct TickString {
  std::int32_t ticker_id = 0;
  std::int32_t tick_type = 0;
  std::string value;
  bool operator==(const TickString&) const = default;
};

struct CommissionReport {
  std::string exec_id;
  std::optional<double> commission;
  std::string currency;
  bool operator==(const CommissionReport&) const = default;
};

// errMsg: `id` is a request id, an order id, or -1 for notices about the connection.
struct ErrorMessage {
  std::int32_t id = -1;
  std::int32_t code = 0;
  std::string message;
  std::string advanced_order_reject_json;
  bool operator==(const ErrorMessage&) const = default;
};

// A message id this client does not read; the message is skipped.
struct UnknownMessage {
  int msg_id = 0;
  bool operator==(const UnknownMessage&) const = default;
};

using Message = std::variant<NextValidId, ManagedAccounts, PositionData, PositionEnd, OpenOrder, OrderStatus,
                             OpenOrderEnd, AccountSummary, AccountSummaryEnd, PnL, SymbolSamples, ContractData,
                             ContractDataEnd, ExecDetails, ExecDetailsEnd, CompletedOrder, CompletedOrdersEnd, TickSize,
                             TickGeneric, TickPrice, TickString, CommissionReport, ErrorMessage, UnknownMessage>;

// Why a message could not be decoded, with what is known of where it belongs: its
// message id (0 when even that did not parse) and the request or order id it names,
// when that field came before the fault.
struct DecodeError {
  int msg_id = 0;
  std::optional<std::int32_t> key;
  std::string text;
  bool operator==(const DecodeError&) const = default;
};

std::expected<Message, DecodeError> decode_message(const Fields& fields);
// Splits a message body into fields and decodes it.
std::expected<Message, DecodeError> decode_body(std::string_view body);

// The server's answer to the handshake: its protocol version and connection time.
struct ServerHello {
  int server_version = 0;
  std::string connection_time;
  bool operator==(const ServerHello&) const = default;
};

// Reads the handshake answer and refuses any version but kProtocolVersion.
Result<ServerHello> decode_server_hello(const Fields& fields);

// "TWS error {code}: {message}", the text a failed request carries.
std::string error_text(const ErrorMessage& error);
// The failure an error notice reports: IO kind, error_text, and the notice's code.
CoreError notice_error(const ErrorMessage& error);

// Generic tick types read by the borrow lookup (generic tick list "236").
inline constexpr std::int32_t kTickShortable = 46;        // tickGeneric
inline constexpr std::int32_t kTickShortableShares = 89;  // tickSize, see decode.cpp

// Tick types of a quote: live, and the delayed ones TWS sends where the account has no live
// market data subscription.
inline constexpr std::int32_t kTickBidSize = 0;
inline constexpr std::int32_t kTickBid = 1;
inline constexpr std::int32_t kTickAsk = 2;
inline constexpr std::int32_t kTickAskSize = 3;
inline constexpr std::int32_t kTickLast = 4;
inline constexpr std::int32_t kTickVolume = 8;
inline constexpr std::int32_t kTickLastTimestamp = 45;  // tickString, seconds since the epoch
inline constexpr std::int32_t kTickDelayedBid = 66;
inline constexpr std::int32_t kTickDelayedAsk = 67;
inline constexpr std::int32_t kTickDelayedLast = 68;
inline constexpr std::int32_t kTickDelayedBidSize = 69;
inline constexpr std::int32_t kTickDelayedAskSize = 70;
inline constexpr std::int32_t kTickDelayedVolume = 74;
inline constexpr std::int32_t kTickDelayedLastTimestamp = 88;

}  // namespace orvane::tws
