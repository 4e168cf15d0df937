#pragma once
// Instrument lookup on the platform: the symbol-suggestion and instrument-info addresses
// and the reading of the suggestion answer. Pure functions; DxTradeClient's search_symbols
// and instrument_info send the requests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "dxtrade/json_read.hpp"
#include "error.hpp"

namespace orvane::dxtrade {

// One suggestion as the platform sends it.
struct DxTradeSuggest {
  std::optional<std::string> id;  // any JSON value, kept as lenient text
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> exchange;
  std::optional<double> tickSize;
};

struct MultiAssetSuggestResponse {
  std::optional<std::vector<DxTradeSuggest>> suggests;  // missing or null: no suggestions
};

struct MultiAssetRoot {
  std::optional<MultiAssetSuggestResponse> root;  // missing or null: no suggestions
};

// The suggestion search, limited to stocks and ETFs, ungrouped; the query percent-encoded.
std::string search_symbols_url(std::string_view base_url, std::string_view query);

// The instrument description with ex-dividend data at a fixed -300 minute offset; the
// symbol percent-encoded.
std::string instrument_info_url(std::string_view base_url, std::string_view symbol);

// The suggestion answer as SymbolMatch records in answer order, or the IO error
// "Failed to read JSON: {}".
Result<std::vector<SymbolMatch>> read_symbol_matches(std::string_view body);

}  // namespace orvane::dxtrade

namespace orvane::json {

template <>
struct RecordFields<dxtrade::DxTradeSuggest> {
  using S = dxtrade::DxTradeSuggest;
  static constexpr auto fields =
      std::make_tuple(lenient_text("id", &S::id), strict("name", &S::name), strict("description", &S::description),
                      strict("type", &S::type), strict("exchange", &S::exchange), strict("tickSize", &S::tickSize));
};

template <>
struct RecordFields<dxtrade::MultiAssetSuggestResponse> {
  static constexpr auto fields = std::make_tuple(strict("suggests", &dxtrade::MultiAssetSuggestResponse::suggests));
};

template <>
struct RecordFields<dxtrade::MultiAssetRoot> {
  static constexpr auto fields = std::make_tuple(strict("root", &dxtrade::MultiAssetRoot::root));
};

}  // namespace orvane::json
