#pragma once
// Input layout of the records target, shared with the seed generator: the first byte
// picks the reader, the rest is the JSON text.

#include <cstdint>
#include <string_view>

namespace orvane::fuzz::records {

// Record readers, in the order of the first byte's values.
enum class Record : std::uint8_t {
  Order,
  OrderLeg,
  Position,
  PositionKey,
  Instrument,
  AccountMetrics,
  DxTradeAccount,
  OrderList,
  PositionList,
  InstrumentList,
  JsonValue,  // any JSON document (the generic REST answer reader)
  Count
};

// The push body readers follow the record readers: value Record::Count + i reads a
// body of kBodyTypes[i].
inline constexpr std::string_view kBodyTypes[] = {
    "ACCOUNTS",
    "ACCOUNT_SWITCHED",
    "ACCOUNT_METRICS",
    "ORDERS",
    "POSITIONS",
    "INSTRUMENTS",
    "MESSAGE",
    "QUOTE",
    "TRADE",
    "SUMMARY",
    "LADDER",
    "TIME_AND_SALE",
    "SHORT_LOCATE_DESTINATIONS",
    "SHORT_LOCATE_ORDER",
    "SHORT_LOCATE_UPDATE",
    "USER_SETTINGS",
    "RUZI_DEFAULT_BROKERAGE_ROUTING",
};

inline constexpr std::size_t kChoices =
    static_cast<std::size_t>(Record::Count) + sizeof(kBodyTypes) / sizeof(kBodyTypes[0]);

inline std::uint8_t body_choice(std::string_view type) {
  for (std::size_t i = 0; i < sizeof(kBodyTypes) / sizeof(kBodyTypes[0]); ++i) {
    if (kBodyTypes[i] == type) return static_cast<std::uint8_t>(static_cast<std::size_t>(Record::Count) + i);
  }
  return 0xff;
}

}  // namespace orvane::fuzz::records
