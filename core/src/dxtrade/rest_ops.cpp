// The platform's REST operations of order entry, instrument lookup, market-data
// subscriptions, order history and short locates. Each is built on DxTradeClient's
// rest_call / rest_text / rest_json helpers; until an operation is written it refuses
// with a configuration error.

#include "dxtrade/client.hpp"

namespace orvane::dxtrade {

namespace {
std::unexpected<CoreError> not_implemented() { return fail(CoreError::config("not implemented")); }
}  // namespace

Result<std::string> DxTradeClient::place_order(std::string_view, std::string_view, std::string_view, double,
                                               std::optional<double>, std::optional<double>, std::string_view,
                                               std::optional<std::string_view>, std::optional<std::string_view>) {
  return not_implemented();
}

Result<std::string> DxTradeClient::cancel_order(std::string_view, std::string_view) { return not_implemented(); }

Result<std::string> DxTradeClient::close_position(std::string_view, std::string_view) { return not_implemented(); }

Result<std::vector<SymbolMatch>> DxTradeClient::search_symbols(std::string_view) { return not_implemented(); }

Result<Instrument> DxTradeClient::instrument_info(std::string_view) { return not_implemented(); }

Status DxTradeClient::subscribe_quotes(TextList) { return not_implemented(); }

Status DxTradeClient::subscribe_depth(TextList, TextList) { return not_implemented(); }

Status DxTradeClient::subscribe_time_and_sales(TextList, TextList) { return not_implemented(); }

Status DxTradeClient::request_order_history(std::int64_t, std::int64_t) { return not_implemented(); }

Status DxTradeClient::request_short_locate(std::string_view, std::int64_t, std::string_view) {
  return not_implemented();
}

Status DxTradeClient::accept_short_locate(std::string_view) { return not_implemented(); }

Status DxTradeClient::decline_short_locate(std::string_view) { return not_implemented(); }

}  // namespace orvane::dxtrade
