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

// Members a platform may leave out: absent is not the same as empty or zero.
using OptionalString = std::optional<std::string>;
using OptionalDouble = std::optional<double>;
using OptionalInt64 = std::optional<std::int64_t>;
using OptionalInt32 = std::optional<std::int32_t>;
using OptionalBool = std::optional<bool>;

struct OrderLeg {
  OptionalString instrument;
  OptionalString positionEffect;
  OptionalDouble price;
  OptionalDouble legRatio;
  OptionalDouble quantity;
  OptionalDouble filledQuantity;
  OptionalDouble remainingQuantity;
  OptionalDouble averagePrice;
  bool operator==(const OrderLeg&) const = default;
};

struct Order {
  OptionalString account;
  OptionalString orderId;  // lenient text
  OptionalString orderCode;
  OptionalInt64 version;
  OptionalString clientOrderId;
  OptionalString actionCode;
  OptionalInt64 legCount;
  OptionalString type;
  OptionalString instrument;
  OptionalString status;
  OptionalBool finalStatus;
  OptionalString side;
  OptionalString tif;
  std::optional<std::vector<OrderLeg>> legs;
  OptionalString issueTime;
  OptionalString transactionTime;
  OptionalString orderChainId;  // lenient text
  OptionalDouble quantity;      // lenient number from here to remainingQuantity
  OptionalDouble limitPrice;
  OptionalDouble averagePrice;
  OptionalDouble filledQuantity;
  OptionalDouble remainingQuantity;
  OptionalString rejectReason;
  OptionalString timeInForce;
  JsonValue instruments;  // stored unchanged, default null
  OptionalInt64 createdTime;
  OptionalInt64 modifiedTime;
  OptionalInt64 lastFillTime;
  bool operator==(const Order&) const = default;
};

struct PositionKey {
  OptionalString instrumentId;  // lenient text
  OptionalString positionCode;
  bool operator==(const PositionKey&) const = default;
};

struct Position {
  OptionalString uid;
  OptionalString accountId;
  std::optional<PositionKey> positionKey;
  OptionalDouble quantity;
  OptionalDouble cost;
  OptionalDouble costBasis;
  OptionalDouble openCost;
  OptionalDouble marginRate;
  OptionalInt64 time;
  OptionalInt64 modifiedTime;
  OptionalString userLogin;
  JsonValue takeProfit;
  JsonValue stopLoss;
  OptionalString symbol;
  bool operator==(const Position&) const = default;
};

// Short-sale availability that a broker reports apart from the instrument's own fields
// (IBKR: the market data ticks "shortable" and "shortable shares"). Filled in by the
// connector; not part of any JSON form.
struct BorrowAvailability {
  // Above 2.5: at least 1,000 shares can be borrowed; above 1.5: shares must be located
  // first; otherwise not shortable.
  OptionalDouble shortable;
  OptionalDouble shortable_shares;
  // Why neither value came: the broker refused the request, or the wait ran out.
  OptionalString unavailable_reason;
  bool operator==(const BorrowAvailability&) const = default;
};

struct Instrument {
  OptionalString id;  // lenient text
  OptionalString symbol;
  OptionalString description;
  OptionalString type;
  OptionalString subtype;
  OptionalString currency;
  OptionalInt32 currencyPrecision;
  OptionalInt32 precision;
  OptionalDouble pipsSize;
  OptionalDouble quantityIncrement;
  OptionalInt32 quantityPrecision;
  OptionalDouble priceIncrement;
  OptionalDouble lotSize;
  OptionalDouble multiplier;
  OptionalBool open;
  OptionalString tradingHours;
  std::optional<std::map<std::string, std::string>> additionalFields;
  std::optional<BorrowAvailability> borrow;
  // IBKR: the regular trading hours (the contract details' liquid hours, entries joined with
  // ";" as in tradingHours) and the time zone both are written in ("US/Eastern"). Filled in
  // by the connector; not part of any JSON form.
  OptionalString liquidHours;
  OptionalString timeZoneId;
  bool operator==(const Instrument&) const = default;
};

struct AccountMetrics {
  OptionalDouble availableFunds;
  OptionalDouble openPl;
  OptionalDouble equity;
  OptionalDouble initialMargin;
  OptionalDouble maintenanceMargin;
  OptionalDouble netLiquidation;
  OptionalDouble cashWithoutLoan;
  OptionalDouble stockBuyingPower;  // "bp" in diagnostics
  OptionalDouble settledFunds;
  OptionalDouble dayClosedPl;  // "dayRpl" in diagnostics
  OptionalDouble dayNetPl;
  OptionalDouble dayOpenPl;
  bool operator==(const AccountMetrics&) const = default;
};

struct Account {
  std::string id;  // never absent, may be empty
  OptionalString accountCode;
  OptionalBool paperMoney;
  OptionalString cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  OptionalString currency;
  bool operator==(const Account&) const = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };
std::string_view display_text(ShortLocateStatus status);

struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  std::string destination;
  std::string createdTime;  // UTC time text
  OptionalString expiresAt;
  std::int64_t availableQuantity = 0;
  double ratePerShare = 0;
  double totalCost = 0;
  std::int64_t requestedQuantity = 0;
  ShortLocateStatus status = ShortLocateStatus::Pending;
  bool operator==(const ShortLocateRequest&) const = default;
};

struct PriceUpdate {
  OptionalDouble bid;
  OptionalDouble ask;
  OptionalDouble last;
  OptionalInt64 time;  // milliseconds since the Unix epoch
  OptionalInt64 volume;
  std::string symbol;
  // The sizes beside the best bid and ask, where the broker reports them.
  OptionalDouble bidSize;
  OptionalDouble askSize;
  bool operator==(const PriceUpdate&) const = default;

  // Takes what `update` brings; what it leaves out stays as it was.
  void merge(const PriceUpdate& update) {
    if (update.bid) bid = update.bid;
    if (update.ask) ask = update.ask;
    if (update.last) last = update.last;
    if (update.time) time = update.time;
    if (update.volume) volume = update.volume;
    if (update.bidSize) bidSize = update.bidSize;
    if (update.askSize) askSize = update.askSize;
  }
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

// Whether `order` can still fill or be cancelled: not marked final, and its status none of
// FILLED, COMPLETED, CANCELLED, CANCELED, REJECTED, EXPIRED, INACTIVE (in any case).
bool is_open(const Order& order);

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

// JSON string literal of UTF-8 text (quotes included). With append_float_form (numbers.hpp)
// it is the core's own JSON writer, kept for the texts that need it: the order records above,
// which the order history writes in bulk, the order requests whose prices and quantities go in
// the float form, and the compact text of pushed values. The program's other JSON is written
// with nlohmann (json_text.hpp).
void append_json_string(std::string& out, std::string_view text);

}  // namespace orvane
