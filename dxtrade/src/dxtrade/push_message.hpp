#pragma once
// Decoding DXtrade push frames (Atmosphere framing) into messages, and messages into
// StateEvents. Decoding is a pure function of the frame text: no state between frames.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dxtrade/account_record.hpp"
#include "json_value.hpp"
#include "model.hpp"

namespace orvane::dxtrade {

// Market-data wire records kept by the decoded messages (see the ladder and
// time-and-sales readers).
struct LadderExchangeWire {
  std::string exchangeCode;
  std::int64_t size = 0;
};
struct LadderLevelWire {
  double price = 0;
  std::int64_t size = 0;
  std::vector<LadderExchangeWire> marketMakerTOs;
};
struct LadderSymbolWire {
  std::string symbol;
  std::string modelFilter;
};
struct LadderBookWire {
  LadderSymbolWire orderBookSymbol;
  std::vector<LadderLevelWire> bids;
  std::vector<LadderLevelWire> asks;
};
struct TimeAndSaleEntryWire {
  std::int64_t time = 0;
  std::optional<std::string> exchangeCode;
  double price = 0;
  double size = 0;
  std::optional<std::string> type;
};
struct TimeAndSaleSymbolWire {
  std::string symbol;
  std::vector<TimeAndSaleEntryWire> list;
};

namespace push {
struct Accounts {
  std::vector<DxTradeAccount> accounts;
  std::optional<DxTradeAccount> current;
};
struct AccountSwitched {
  std::string accountId;
};
struct AccountMetrics {
  ::orvane::AccountMetrics metrics;
  std::string accountId;
};
struct Orders {
  std::string accountId;
  std::vector<Order> orders;
};
struct Positions {
  std::string accountId;
  std::vector<Position> positions;
};
struct Instruments {
  std::vector<Instrument> instruments;
};
struct Quotes {
  std::vector<PriceUpdate> updates;
};
struct Trades {
  std::vector<PriceUpdate> updates;
};
struct Summaries {  // always empty
  std::vector<PriceUpdate> updates;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
};
struct ShortLocateUpdate {
  ShortLocateRequest request;
};
struct ShortLocateOrders {
  std::vector<ShortLocateRequest> requests;
};
struct DefaultRoutes {
  DefaultRoutesMap routes;
};
struct UserSettings {
  UserSettingsMap settings;
};
struct Ladder {
  std::vector<LadderBookWire> books;
};
struct TimeAndSales {
  std::vector<TimeAndSaleSymbolWire> records;
};
struct OrderRejections {
  std::vector<OrderRejection> rejections;
};
struct Unhandled {
  std::string type;
  JsonValue body;
};
}  // namespace push

using PushMessage =
    std::variant<push::Accounts, push::AccountSwitched, push::AccountMetrics, push::Orders, push::Positions,
                 push::Instruments, push::Quotes, push::Trades, push::Summaries, push::ShortLocateDestinations,
                 push::ShortLocateUpdate, push::ShortLocateOrders, push::DefaultRoutes, push::UserSettings,
                 push::Ladder, push::TimeAndSales, push::OrderRejections, push::Unhandled>;

struct DecodedFrame {
  std::optional<std::string> tracking_id;  // exactly 36 characters when present
  std::vector<PushMessage> messages;       // in the order of the pieces
};

struct DecodeOptions {
  // "Now" in milliseconds since the epoch, for locate times the platform leaves out; the
  // system clock at decode time when absent.
  std::optional<std::int64_t> now_ms;
};

// Splits one text frame into pieces and decodes each; writes the "[ws]" diagnostic lines.
// Never fails: bad pieces are skipped and bad bodies become Unhandled.
DecodedFrame decode_frame(std::string_view frame, const DecodeOptions& options = {});

// Expands one message into its StateEvents, in order, handing each to `sink`.
// An Unhandled message yields nothing and writes its "[ws] Unhandled message" line.
template <class Sink>
void expand(PushMessage&& message, Sink&& sink);

// Same, collected into a vector.
std::vector<StateEvent> expand(PushMessage&& message);

inline bool is_accounts(const PushMessage& message) { return std::holds_alternative<push::Accounts>(message); }

// The settings write message sent on the push socket:
// {"body":{"settings":{"<key>":"<route>"}},"type":"SAVE_USER_SETTINGS"}
std::string settings_write_message(std::string_view key, std::string_view route);
// The same setting as the REST write's body: {"settings":{"<key>":"<route>"}}
std::string settings_body(std::string_view key, std::string_view route);

}  // namespace orvane::dxtrade

#include "dxtrade/push_message_expand.inl"
