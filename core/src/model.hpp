#pragma once
// The domain records both connectors describe the broker's world with, and StateEvent,
// the one event type. Records are plain values; member names are the platform's JSON keys.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json_value.hpp"

namespace orvane {

using Text = std::optional<std::string>;
using Float = std::optional<double>;
using Int64 = std::optional<std::int64_t>;
using Int32 = std::optional<std::int32_t>;
using Bool = std::optional<bool>;

struct OrderLeg {
  Text instrument;
  Text positionEffect;
  Float price;
  Float legRatio;
  Float quantity;
  Float filledQuantity;
  Float remainingQuantity;
  Float averagePrice;
  bool operator==(const OrderLeg&) const = default;
};

struct Order {
  Text account;
  Text orderId;  // lenient text
  Text orderCode;
  Int64 version;
  Text clientOrderId;
  Text actionCode;
  Int64 legCount;
  Text type;
  Text instrument;
  Text status;
  Bool finalStatus;
  Text side;
  Text tif;
  std::optional<std::vector<OrderLeg>> legs;
  Text issueTime;
  Text transactionTime;
  Text orderChainId;  // lenient text
  Float quantity;     // lenient number from here to remainingQuantity
  Float limitPrice;
  Float averagePrice;
  Float filledQuantity;
  Float remainingQuantity;
  Text rejectReason;
  Text timeInForce;
  JsonValue instruments;  // stored unchanged, default null
  Int64 createdTime;
  Int64 modifiedTime;
  Int64 lastFillTime;
  bool operator==(const Order&) const = default;
};

struct PositionKey {
  Text instrumentId;  // lenient text
  Text positionCode;
  bool operator==(const PositionKey&) const = default;
};

struct Position {
  Text uid;
  Text accountId;
  std::optional<PositionKey> positionKey;
  Float quantity;
  Float cost;
  Float costBasis;
  Float openCost;
  Float marginRate;
  Int64 time;
  Int64 modifiedTime;
  Text userLogin;
  JsonValue takeProfit;
  JsonValue stopLoss;
  Text symbol;
  bool operator==(const Position&) const = default;
};

struct Instrument {
  Text id;  // lenient text
  Text symbol;
  Text description;
  Text type;
  Text subtype;
  Text currency;
  Int32 currencyPrecision;
  Int32 precision;
  Float pipsSize;
  Float quantityIncrement;
  Int32 quantityPrecision;
  Float priceIncrement;
  Float lotSize;
  Float multiplier;
  Bool open;
  Text tradingHours;
  std::optional<std::map<std::string, std::string>> additionalFields;
  bool operator==(const Instrument&) const = default;
};

struct AccountMetrics {
  Float availableFunds;
  Float openPl;
  Float equity;
  Float initialMargin;
  Float maintenanceMargin;
  Float netLiquidation;
  Float cashWithoutLoan;
  Float stockBuyingPower;  // "bp" in diagnostics
  Float settledFunds;
  Float dayClosedPl;  // "dayRpl" in diagnostics
  Float dayNetPl;
  Float dayOpenPl;
  bool operator==(const AccountMetrics&) const = default;
};

struct Account {
  std::string id;  // never absent, may be empty
  Text accountCode;
  Bool paperMoney;
  Text cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  Text currency;
  bool operator==(const Account&) const = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };
std::string_view display_text(ShortLocateStatus status);

struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  std::string destination;
  std::string createdTime;  // UTC time text
  Text expiresAt;
  std::int64_t availableQuantity = 0;
  double ratePerShare = 0;
  double totalCost = 0;
  std::int64_t requestedQuantity = 0;
  ShortLocateStatus status = ShortLocateStatus::Pending;
  bool operator==(const ShortLocateRequest&) const = default;
};

struct PriceUpdate {
  Float bid;
  Float ask;
  Float last;
  Int64 time;
  Int64 volume;
  std::string symbol;
  bool operator==(const PriceUpdate&) const = default;
};

struct OrderRejection {
  std::string code;
  std::string symbol;
  std::string reason;
  bool operator==(const OrderRejection&) const = default;
};

struct DepthExchange {
  std::string exchangeCode;
  std::int64_t size = 0;
  bool operator==(const DepthExchange&) const = default;
};

struct DepthLevel {
  double price = 0;
  std::int64_t size = 0;
  std::vector<DepthExchange> exchanges;
  bool operator==(const DepthLevel&) const = default;
};

struct DepthUpdate {
  std::string symbol;
  std::vector<DepthLevel> bids;
  std::vector<DepthLevel> asks;
  bool operator==(const DepthUpdate&) const = default;
};

struct TimeAndSaleTrade {
  std::string symbol;
  std::string exchangeCode;
  std::int64_t time = 0;
  double price = 0;
  double size = 0;
  bool operator==(const TimeAndSaleTrade&) const = default;
};

using DefaultRoutesMap = std::map<std::string, std::map<std::string, std::string>>;
using UserSettingsMap = std::map<std::string, std::string>;

// StateEvent variants, numbered by their position (the number shows in "Discriminant(N)").
namespace event {
struct Accounts {  // 0
  std::vector<Account> accounts;
  std::optional<Account> current;
  bool operator==(const Accounts&) const = default;
};
struct AccountSwitched {  // 1
  std::string accountId;
  bool operator==(const AccountSwitched&) const = default;
};
struct AccountMetrics {  // 2
  ::orvane::AccountMetrics metrics;
  std::string accountId;
  bool operator==(const AccountMetrics&) const = default;
};
struct Orders {  // 3
  std::string accountId;
  std::vector<Order> orders;
  bool operator==(const Orders&) const = default;
};
struct Positions {  // 4
  std::string accountId;
  std::vector<Position> positions;
  bool operator==(const Positions&) const = default;
};
struct Instruments {  // 5
  std::vector<Instrument> instruments;
  bool operator==(const Instruments&) const = default;
};
struct PriceUpdate {  // 6
  ::orvane::PriceUpdate update;
  bool operator==(const PriceUpdate&) const = default;
};
struct ShortLocateDestinations {  // 7
  std::vector<std::string> destinations;
  bool operator==(const ShortLocateDestinations&) const = default;
};
struct ShortLocateUpdate {  // 8
  ShortLocateRequest request;
  bool operator==(const ShortLocateUpdate&) const = default;
};
struct OrderRejection {  // 9
  ::orvane::OrderRejection rejection;
  bool operator==(const OrderRejection&) const = default;
};
struct Depth {  // 10
  DepthUpdate update;
  bool operator==(const Depth&) const = default;
};
struct TimeAndSale {  // 11
  TimeAndSaleTrade trade;
  bool operator==(const TimeAndSale&) const = default;
};
struct DefaultRoutes {  // 12
  DefaultRoutesMap routes;
  bool operator==(const DefaultRoutes&) const = default;
};
struct UserSettings {  // 13
  UserSettingsMap settings;
  bool operator==(const UserSettings&) const = default;
};
struct Idle {  // 14
  bool operator==(const Idle&) const = default;
};
}  // namespace event

using StateEvent =
    std::variant<event::Accounts, event::AccountSwitched, event::AccountMetrics, event::Orders, event::Positions,
                 event::Instruments, event::PriceUpdate, event::ShortLocateDestinations, event::ShortLocateUpdate,
                 event::OrderRejection, event::Depth, event::TimeAndSale, event::DefaultRoutes, event::UserSettings,
                 event::Idle>;

// "%Y-%m-%dT%H:%M:%SZ" in UTC, whole seconds (rounded down); "" outside the calendar's range.
std::string utc_time_text(std::int64_t millis);

// The order JSON form: 24 keys in fixed order, absent members as null, floats always with
// a fraction or exponent, non-finite floats as null. indent < 0 writes compact JSON;
// otherwise line breaks and `indent` spaces per level, starting at nesting `level`.
void append_order_json(std::string& out, const Order& order, int indent = -1, int level = 0);
std::string order_json(const Order& order, int indent = -1);
// A JSON array of orders, two-space indentation, no final line break (the order-history
// JSON output). `order_done` runs after each order's text is appended: a caller writing a
// long history passes `out` on and clears it there, so the whole text is never held at once.
void append_orders_json_pretty(std::string& out, std::span<const Order* const> orders,
                               const std::function<void()>& order_done = {});
std::string orders_json_pretty(const std::vector<Order>& orders);

// JSON string literal of UTF-8 text (quotes included).
void append_json_string(std::string& out, std::string_view text);

}  // namespace orvane
