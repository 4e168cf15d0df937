#include "views/formats.hpp"

#include <nlohmann/json.hpp>

#include "json_text.hpp"
#include "numbers.hpp"
#include "views/order_history.hpp"

namespace orvane::cli {

namespace {

using Record = nlohmann::ordered_json;

template <class T>
Record optional_value(const std::optional<T>& value) {
  return value ? Record(*value) : Record(nullptr);
}

Record stored(const JsonValue& value) { return Record::parse(value.compact()); }

Record position_record(const Position& p) {
  Record key = nullptr;
  if (p.positionKey) {
    key = Record::object();
    key["instrumentId"] = optional_value(p.positionKey->instrumentId);
    key["positionCode"] = optional_value(p.positionKey->positionCode);
  }
  return {{"uid", optional_value(p.uid)},
          {"accountId", optional_value(p.accountId)},
          {"symbol", optional_value(p.symbol)},
          {"positionKey", key},
          {"quantity", optional_value(p.quantity)},
          {"cost", optional_value(p.cost)},
          {"costBasis", optional_value(p.costBasis)},
          {"openCost", optional_value(p.openCost)},
          {"marginRate", optional_value(p.marginRate)},
          {"time", optional_value(p.time)},
          {"modifiedTime", optional_value(p.modifiedTime)},
          {"userLogin", optional_value(p.userLogin)},
          {"takeProfit", stored(p.takeProfit)},
          {"stopLoss", stored(p.stopLoss)}};
}

Record account_record(const Account& a, bool current) {
  return {{"id", a.id},
          {"accountCode", optional_value(a.accountCode)},
          {"paperMoney", optional_value(a.paperMoney)},
          {"cashType", optional_value(a.cashType)},
          {"tradeAssetTypes", optional_value(a.tradeAssetTypes)},
          {"currency", optional_value(a.currency)},
          {"current", current}};
}

Record metrics_record(const AccountMetrics& m) {
  return {{"availableFunds", optional_value(m.availableFunds)},
          {"openPl", optional_value(m.openPl)},
          {"equity", optional_value(m.equity)},
          {"initialMargin", optional_value(m.initialMargin)},
          {"maintenanceMargin", optional_value(m.maintenanceMargin)},
          {"netLiquidation", optional_value(m.netLiquidation)},
          {"cashWithoutLoan", optional_value(m.cashWithoutLoan)},
          {"stockBuyingPower", optional_value(m.stockBuyingPower)},
          {"settledFunds", optional_value(m.settledFunds)},
          {"dayClosedPl", optional_value(m.dayClosedPl)},
          {"dayNetPl", optional_value(m.dayNetPl)},
          {"dayOpenPl", optional_value(m.dayOpenPl)}};
}

Record match_record(const SymbolMatch& m) {
  return {{"id", optional_value(m.id)},
          {"name", optional_value(m.name)},
          {"description", optional_value(m.description)},
          {"type", optional_value(m.type)},
          {"exchange", optional_value(m.exchange)},
          {"tickSize", optional_value(m.tickSize)}};
}

Record instrument_record(const Instrument& i) {
  return {{"id", optional_value(i.id)},
          {"symbol", optional_value(i.symbol)},
          {"description", optional_value(i.description)},
          {"type", optional_value(i.type)},
          {"subtype", optional_value(i.subtype)},
          {"currency", optional_value(i.currency)},
          {"currencyPrecision", optional_value(i.currencyPrecision)},
          {"precision", optional_value(i.precision)},
          {"pipsSize", optional_value(i.pipsSize)},
          {"quantityIncrement", optional_value(i.quantityIncrement)},
          {"quantityPrecision", optional_value(i.quantityPrecision)},
          {"priceIncrement", optional_value(i.priceIncrement)},
          {"lotSize", optional_value(i.lotSize)},
          {"multiplier", optional_value(i.multiplier)},
          {"open", optional_value(i.open)},
          {"tradingHours", optional_value(i.tradingHours)},
          {"additionalFields", optional_value(i.additionalFields)}};
}

Record lookup_record(const LookupResult& r) {
  return {{"symbol", r.symbol},
          {"match", match_record(r.match)},
          {"instrument", instrument_record(r.instrument)},
          {"borrow", borrow_record(r.borrow)}};
}

Record locate_record(const ShortLocateRequest& r) {
  return {{"id", r.id},
          {"symbol", r.symbol},
          {"destination", r.destination},
          {"createdTime", r.createdTime},
          {"expiresAt", optional_value(r.expiresAt)},
          {"availableQuantity", r.availableQuantity},
          {"ratePerShare", r.ratePerShare},
          {"totalCost", r.totalCost},
          {"requestedQuantity", r.requestedQuantity},
          {"status", display_text(r.status)}};
}

Record quote_record(const PriceUpdate& q) {
  return {{"symbol", q.symbol},
          {"bid", optional_value(q.bid)},
          {"bidSize", optional_value(q.bidSize)},
          {"ask", optional_value(q.ask)},
          {"askSize", optional_value(q.askSize)},
          {"last", optional_value(q.last)},
          {"volume", optional_value(q.volume)},
          {"time", q.time ? Record(utc_time_text(*q.time)) : Record(nullptr)}};
}

// The status as one object: the account and its metrics (null when the platform sent none)
// and the numbers of positions and orders.
Record status_record(const BrokerState& state) {
  return {{"account", state.current_account ? account_record(*state.current_account, true) : Record(nullptr)},
          {"metrics", state.metrics ? metrics_record(*state.metrics) : Record(nullptr)},
          {"positions", state.positions.size()},
          {"orders", state.orders.size()}};
}

std::string json_text(const Record& document) {
  // Text that is not UTF-8 is written with U+FFFD in its place rather than failing the view.
  return json_document(document);
}

// The CSV columns of a record: its members, and the members of members that are objects in
// `shape` (a record with every member present), named "outer.inner".
void columns_of(const Record& shape, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [name, value] : shape.items()) {
    if (value.is_object() && prefix.empty()) {
      columns_of(value, name + ".", out);
    } else {
      out.push_back(prefix + name);
    }
  }
}

void append_csv_cell(std::string& out, const Record& value) {
  if (value.is_null()) return;
  if (value.is_string()) {
    append_csv_field(out, value.get_ref<const std::string&>());
  } else {
    append_csv_field(out, compact_json(value));
  }
}

// One header row from `shape`, then one row per record; nested objects are spread over
// their columns, and a null where `shape` has an object leaves those columns empty.
std::string csv_text(const Record& shape, const std::vector<Record>& records) {
  std::vector<std::string> columns;
  columns_of(shape, "", columns);
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    append_csv_field(out, columns[i]);
  }
  out += "\n";
  for (const Record& record : records) {
    bool first = true;
    for (const auto& [name, value] : shape.items()) {
      if (value.is_object()) {
        const Record& inner = record[name];
        for (const auto& [inner_name, unused] : value.items()) {
          if (!first) out += ',';
          first = false;
          if (inner.is_object()) append_csv_cell(out, inner[inner_name]);
        }
      } else {
        if (!first) out += ',';
        first = false;
        append_csv_cell(out, record[name]);
      }
    }
    out += "\n";
  }
  return out;
}

template <class T, class Make>
std::string list_text(const std::vector<T>& items, OutputFormat format, const Record& shape, Make make) {
  std::vector<Record> records;
  records.reserve(items.size());
  for (const T& item : items) records.push_back(make(item));
  if (format == OutputFormat::Csv) return csv_text(shape, records);
  return json_text(Record(std::move(records)));
}

}  // namespace

// The verdict of the Borrow line: its status as a code, the platform's own value when it is
// none of the known forms, and the broker's figures.
Record borrow_record(const BorrowVerdict& b) {
  const auto code = borrow_status_code(b.status);
  return {{"status", code ? Record(*code) : Record(nullptr)},
          {"raw", b.status == BorrowVerdict::Status::Raw ? Record(b.raw) : Record(nullptr)},
          {"shortable", optional_value(b.shortable)},
          {"shortableShares", optional_value(b.shortable_shares)},
          {"unavailableReason", optional_value(b.unavailable_reason)}};
}

std::string records_document(const Record& shape, const std::vector<Record>& records, OutputFormat format,
                             bool one_object) {
  if (format == OutputFormat::Csv) return csv_text(shape, records);
  if (one_object) return json_text(records.empty() ? Record(nullptr) : records.front());
  return json_text(Record(records));
}

std::string position_record_json(const Position& position) { return compact_json(position_record(position)); }
std::string metrics_record_json(const AccountMetrics& metrics) { return compact_json(metrics_record(metrics)); }
std::string locate_record_json(const ShortLocateRequest& request) { return compact_json(locate_record(request)); }
std::string format_quotes(const std::vector<PriceUpdate>& quotes, OutputFormat format) {
  if (format == OutputFormat::Json) {
    Record all = Record::array();
    for (const PriceUpdate& q : quotes) all.push_back(quote_record(q));
    return all.dump(2, ' ', false, Record::error_handler_t::replace) + "\n";
  }
  std::string out = "symbol,bid,bidSize,ask,askSize,last,volume,time\n";
  for (const PriceUpdate& q : quotes) {
    const Record r = quote_record(q);
    bool first = true;
    for (const auto& [name, value] : r.items()) {
      if (!first) out += ',';
      first = false;
      if (value.is_string()) {
        append_csv_field(out, value.get<std::string>());
      } else if (!value.is_null()) {
        out += value.is_number_float() ? shortest_decimal(value.get<double>()) : value.dump();
      }
    }
    out += '\n';
  }
  return out;
}

std::string quote_record_json(const PriceUpdate& quote) { return compact_json(quote_record(quote)); }

std::optional<OutputFormat> parse_output_format(std::string_view name) {
  if (name == "table") return OutputFormat::Table;
  if (name == "json") return OutputFormat::Json;
  if (name == "csv") return OutputFormat::Csv;
  return std::nullopt;
}

void append_csv_field(std::string& out, std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string format_status(const BrokerState& state, OutputFormat format) {
  const Record record = status_record(state);
  if (format == OutputFormat::Json) return json_text(record);
  BrokerState shape;
  shape.current_account = Account{};
  shape.metrics = AccountMetrics{};
  return csv_text(status_record(shape), {record});
}

std::string format_positions(const std::vector<Position>& positions, OutputFormat format) {
  Position shape;
  shape.positionKey = PositionKey{};
  return list_text(positions, format, position_record(shape), position_record);
}

std::string format_orders(const std::vector<Order>& orders, OutputFormat format) {
  std::vector<const Order*> view;
  view.reserve(orders.size());
  for (const Order& order : orders) view.push_back(&order);
  return format == OutputFormat::Csv ? render_history_csv(view) : render_history_json(view);
}

std::string format_accounts(const std::vector<Account>& accounts, const std::optional<std::string>& current_id,
                            OutputFormat format) {
  return list_text(accounts, format, account_record(Account{}, false),
                   [&](const Account& a) { return account_record(a, current_id && a.id == *current_id); });
}

std::string format_lookups(const std::vector<LookupResult>& results, OutputFormat format) {
  return list_text(results, format, lookup_record(LookupResult{}), lookup_record);
}

std::string format_locate_destinations(const std::vector<std::string>& destinations, OutputFormat format) {
  if (format == OutputFormat::Json) return json_text(Record(destinations));
  std::string out = "destination\n";
  for (const std::string& d : destinations) {
    append_csv_field(out, d);
    out += "\n";
  }
  return out;
}

std::string format_locate_list(const std::vector<ShortLocateRequest>& requests, OutputFormat format) {
  return list_text(requests, format, locate_record(ShortLocateRequest{}), locate_record);
}

std::string format_locate(const ShortLocateRequest* request, OutputFormat format) {
  const Record shape = locate_record(ShortLocateRequest{});
  if (format == OutputFormat::Csv)
    return csv_text(shape, request ? std::vector{locate_record(*request)} : std::vector<Record>{});
  return json_text(request ? locate_record(*request) : Record(nullptr));
}

std::string format_locate_id(const std::string& id, ShortLocateStatus status, OutputFormat format) {
  Record record = locate_record(ShortLocateRequest{});
  for (auto& member : record.items()) member.value() = nullptr;
  record["id"] = id;
  record["status"] = display_text(status);
  if (format == OutputFormat::Csv) return csv_text(locate_record(ShortLocateRequest{}), {record});
  return json_text(record);
}

}  // namespace orvane::cli
