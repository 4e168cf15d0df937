#include "dxtrade/instrument_lookup.hpp"

#include <fmt/format.h>

#include "dxtrade/client.hpp"
#include "dxtrade/model_json.hpp"
#include "dxtrade/url.hpp"

namespace orvane::dxtrade {

std::string search_symbols_url(std::string_view base_url, std::string_view query) {
  return fmt::format("{}/api/suggest/multiasset?text={}&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
                     base_url, query_value(query));
}

std::string instrument_info_url(std::string_view base_url, std::string_view symbol) {
  return fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true", base_url,
                     query_value(symbol));
}

Result<std::vector<SymbolMatch>> read_symbol_matches(std::string_view body) {
  auto answer = read_json_record<MultiAssetRoot>(body);
  if (!answer) return fail(std::move(answer.error()));
  std::vector<SymbolMatch> matches;
  if (!answer->root || !answer->root->suggests) return matches;
  for (DxTradeSuggest& s : *answer->root->suggests) {
    matches.push_back(SymbolMatch{.id = std::move(s.id),
                                  .name = std::move(s.name),
                                  .description = std::move(s.description),
                                  .type = std::move(s.type),
                                  .exchange = std::move(s.exchange),
                                  .tickSize = s.tickSize});
  }
  return matches;
}

Result<std::vector<SymbolMatch>> DxTradeClient::search_symbols(std::string_view query) {
  auto body = rest_text(Method::Get, search_symbols_url(base_url(), query));
  if (!body) return fail(std::move(body.error()));
  return read_symbol_matches(*body);
}

Result<Instrument> DxTradeClient::instrument_info(std::string_view symbol) {
  return rest_json<Instrument>(Method::Get, instrument_info_url(base_url(), symbol));
}

}  // namespace orvane::dxtrade
