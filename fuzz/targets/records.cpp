// The JSON record readers on their own: every record the REST answers and the push
// messages are read as, and every push body reader.
//
// The first byte picks the reader, the rest is the JSON text. Besides "no crash", the
// target checks what must hold for any input:
//  - compact_text writes JSON that reads back to the same compact text;
//  - an order that was read survives the order JSON writer: both the compact and the
//    indented form are valid JSON and read back to the same order (less the members the
//    writer leaves out).

#include "targets/records.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dxtrade/http_client.hpp"
#include "dxtrade/json_read.hpp"
#include "dxtrade/model_json.hpp"
#include "dxtrade/push_readers.hpp"
#include "support/fuzz_support.hpp"

namespace {

namespace json = orvane::json;
namespace dx = orvane::dxtrade;
using orvane::Order;
using orvane::fuzz::records::kBodyTypes;
using orvane::fuzz::records::kChoices;
using orvane::fuzz::records::Record;

// The members the order JSON writer does not write.
Order written_part(Order order) {
  order.instruments = {};
  order.createdTime.reset();
  order.modifiedTime.reset();
  order.lastFillTime.reset();
  return order;
}

void check_order_round_trip(const Order& order) {
  for (int indent : {-1, 2}) {
    const std::string text = orvane::order_json(order, indent);
    fuzz_check(nlohmann::json::accept(text));
    auto again = json::read_text<Order>(text);
    fuzz_check(again.has_value());
    fuzz_check(*again == written_part(order));
  }
}

void check_compact_text(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return;
  const std::string compact = json::compact_text(*root);
  fuzz_check(nlohmann::json::accept(compact));
  auto again = json::parse(compact);
  fuzz_check(again.has_value());
  fuzz_check(json::compact_text(*again) == compact);
  (void)json::lenient_text_of(*root);
}

template <class T>
void read_record(std::string_view text) {
  auto record = json::read_text<T>(text);
  if (!record) {
    (void)record.error().message();
    return;
  }
  if constexpr (std::is_same_v<T, Order>) check_order_round_trip(*record);
  if constexpr (std::is_same_v<T, std::vector<Order>>) {
    for (const Order& order : *record) check_order_round_trip(order);
  }
}

void read_push_body(dx::detail::BodyReader reader, std::string_view type, std::string_view text) {
  // The account id lives in its own document: the body reader may reuse the thread's parser.
  static simdjson::dom::parser account_parser;
  static const json::Element account_id = *json::parse(R"("ACC-1")", account_parser);
  auto body = json::parse(text);
  if (!body) return;
  dx::detail::Envelope envelope{std::string(type), account_id, *body};
  dx::PushMessage message = reader(envelope, {"ACC-1", 1717171717000});
  (void)dx::expand(std::move(message));
}

// The body reader of each push message type, by its type name.
dx::detail::BodyReader body_reader(std::string_view type) {
  static constexpr std::pair<std::string_view, dx::detail::BodyReader> kReaders[] = {
      {"ACCOUNTS", dx::detail::read_accounts},
      {"ACCOUNT_SWITCHED", dx::detail::read_account_switched},
      {"ACCOUNT_METRICS", dx::detail::read_account_metrics},
      {"ORDERS", dx::detail::read_orders},
      {"POSITIONS", dx::detail::read_positions},
      {"INSTRUMENTS", dx::detail::read_instruments},
      {"MESSAGE", dx::detail::read_message},
      {"QUOTE", dx::detail::read_quote},
      {"TRADE", dx::detail::read_trade},
      {"SUMMARY", dx::detail::read_summary},
      {"LADDER", dx::detail::read_ladder},
      {"TIME_AND_SALE", dx::detail::read_time_and_sale},
      {"SHORT_LOCATE_DESTINATIONS", dx::detail::read_short_locate_destinations},
      {"SHORT_LOCATE_ORDER", dx::detail::read_short_locate_order},
      {"SHORT_LOCATE_UPDATE", dx::detail::read_short_locate_update},
      {"USER_SETTINGS", dx::detail::read_user_settings},
      {"RUZI_DEFAULT_BROKERAGE_ROUTING", dx::detail::read_default_routes},
  };
  for (const auto& [name, reader] : kReaders) {
    if (name == type) return reader;
  }
  orvane::fuzz::check_failed("a body reader for every listed type", __FILE__, __LINE__);
}

void read(Record record, std::string_view text) {
  switch (record) {
    case Record::Order:
      return read_record<Order>(text);
    case Record::OrderLeg:
      return read_record<orvane::OrderLeg>(text);
    case Record::Position:
      return read_record<orvane::Position>(text);
    case Record::PositionKey:
      return read_record<orvane::PositionKey>(text);
    case Record::Instrument:
      return read_record<orvane::Instrument>(text);
    case Record::AccountMetrics:
      return read_record<orvane::AccountMetrics>(text);
    case Record::DxTradeAccount:
      return read_record<orvane::DxTradeAccount>(text);
    case Record::OrderList:
      return read_record<std::vector<Order>>(text);
    case Record::PositionList:
      return read_record<std::vector<orvane::Position>>(text);
    case Record::InstrumentList:
      return read_record<std::vector<orvane::Instrument>>(text);
    case Record::JsonValue:
      (void)dx::read_json_value(text);
      return;
    case Record::Count:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvane::fuzz::enable_debug_lines();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t choice = data[0] % kChoices;
  const std::string_view text = orvane::fuzz::as_text(data + 1, size - 1);
  check_compact_text(text);
  constexpr auto kRecords = static_cast<std::size_t>(Record::Count);
  if (choice < kRecords) {
    read(static_cast<Record>(choice), text);
  } else {
    const std::string_view type = kBodyTypes[choice - kRecords];
    read_push_body(body_reader(type), type, text);
  }
  return 0;
}
