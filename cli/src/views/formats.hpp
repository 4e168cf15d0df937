#pragma once
// The machine-readable forms of the views (-o json / -o csv). Each record is described
// once, as a JSON object with the record's own member names and absent members as null;
// the JSON output is an array of those objects (one object for status), and the CSV output
// has one column per member, a header row first, and RFC 4180 quoting.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "broker_state.hpp"
#include "model.hpp"
#include "views/lookup.hpp"

namespace orvane::cli {

enum class OutputFormat { Table, Json, Csv };

// "table", "json" or "csv"; anything else is no format.
std::optional<OutputFormat> parse_output_format(std::string_view name);
// The names parse_output_format() accepts, in the order help shows them.
inline constexpr const char* kOutputFormatNames[] = {"table", "json", "csv"};

// One CSV field: quoted when it holds a comma, a double quote, CR or LF.
void append_csv_field(std::string& out, std::string_view value);

// Each returns the whole standard-output text of the view in `format` (Json or Csv).
std::string format_status(const BrokerState& state, OutputFormat format);
std::string format_positions(const std::vector<Position>& positions, OutputFormat format);
std::string format_orders(const std::vector<Order>& orders, OutputFormat format);
std::string format_accounts(const std::vector<Account>& accounts, const std::optional<std::string>& current_id,
                            OutputFormat format);
std::string format_lookups(const std::vector<LookupResult>& results, OutputFormat format);
std::string format_locate_destinations(const std::vector<std::string>& destinations, OutputFormat format);
std::string format_locate_list(const std::vector<ShortLocateRequest>& requests, OutputFormat format);
// JSON: an array of {symbol, bid, bidSize, ask, askSize, last, volume, time}; CSV: those
// columns.
std::string format_quotes(const std::vector<PriceUpdate>& quotes, OutputFormat format);
// One record as compact JSON, in the member names of its view's -o json form: a position,
// an account's metrics (the `metrics` of `status`), a locate (of `locate list`), a quote (of
// `quote`).
std::string position_record_json(const Position& position);
std::string metrics_record_json(const AccountMetrics& metrics);
std::string locate_record_json(const ShortLocateRequest& request);
std::string quote_record_json(const PriceUpdate& quote);

// Records described elsewhere (the trading commands' documents), in the same forms: JSON one
// object (`one_object`: the first record, null without one) or an array of them; CSV a header
// row of the members of `shape` (a record with every member present, whose members that are
// objects spread over one column each) and a row per record.
std::string records_document(const nlohmann::ordered_json& shape, const std::vector<nlohmann::ordered_json>& records,
                             OutputFormat format, bool one_object = false);
// The `borrow` member of a lookup record: the verdict of the Borrow line.
nlohmann::ordered_json borrow_record(const BorrowVerdict& verdict);

// One locate as one document, in the record form of `locate list`: JSON an object (null
// without a request), CSV the header and its row (the header alone without a request).
std::string format_locate(const ShortLocateRequest* request, OutputFormat format);
// The same document for a locate known only by its id and status: the other members null
// (empty in CSV).
std::string format_locate_id(const std::string& id, ShortLocateStatus status, OutputFormat format);

}  // namespace orvane::cli
