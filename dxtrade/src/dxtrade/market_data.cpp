#include "dxtrade/market_data.hpp"

#include "diag.hpp"
#include "dxtrade/client.hpp"
#include "json_text.hpp"
#include "numbers.hpp"

namespace orvane::dxtrade {

namespace {

nlohmann::json symbol_array(TextList symbols) {
  nlohmann::json out = nlohmann::json::array();
  for (const std::string& s : symbols) out.push_back(s);
  return out;
}

nlohmann::json depth_array(TextList symbols) {
  nlohmann::json out = nlohmann::json::array();
  for (const std::string& s : symbols) {
    for (const char* filter : {"ORDER", "COMPOSITE_REGIONAL"}) out.push_back({{"modelFilter", filter}, {"symbol", s}});
  }
  return out;
}

// The diagnostic lines of one subscription request (written only with the debug log on).
struct SubscriptionLines {
  std::string_view before;    // URL, body
  std::string_view answered;  // answer text, first 500 characters
  std::string_view failed;    // the client's description of the failure
};

// Fire and forget: the outcome is only logged.
void subscribe(const DxTradeClient& client, const std::string& path, const std::string& body,
               const SubscriptionLines& lines) {
  std::string url = client.base_url() + path;
  bool debug = debug_enabled();
  if (debug) write_diag(fmt::format(fmt::runtime(lines.before), url, body));
  auto response = send_checked(client.http(), {Method::Put, url, client.xhr_headers(), body}, BrokenBody::Kept);
  if (!response) {
    if (debug) write_diag(fmt::format(fmt::runtime(lines.failed), response.error().message()));
    return;
  }
  if (debug) write_diag(fmt::format(fmt::runtime(lines.answered), truncate_chars(response->body, 500)));
}

}  // namespace

// nlohmann::json keeps an object's keys in ascending order.
std::string instrument_subscription_body(TextList symbols) {
  return compact_json(nlohmann::json{{"instruments", symbol_array(symbols)}});
}

std::string quote_subscription_body(TextList symbols) {
  return compact_json(
      nlohmann::json{{"symbolsToAdd", symbol_array(symbols)}, {"symbolsToRemove", nlohmann::json::array()}});
}

std::string depth_subscription_body(TextList symbols_to_add, TextList symbols_to_remove) {
  return compact_json(nlohmann::json{{"symbolsToAdd", depth_array(symbols_to_add)},
                                     {"symbolsToRemove", depth_array(symbols_to_remove)}});
}

std::string time_and_sales_subscription_body(TextList symbols_to_add, TextList symbols_to_remove) {
  return compact_json(nlohmann::json{{"symbolsToAdd", symbol_array(symbols_to_add)},
                                     {"symbolsToRemove", symbol_array(symbols_to_remove)}});
}

Status DxTradeClient::subscribe_quotes(TextList symbols) {
  // The quote subscription goes out even when the instrument subscription failed.
  subscribe(*this, "/api/instruments/subscribeInstrumentSymbols", instrument_subscription_body(symbols),
            {"[instruments] PUT {} body={}\n", "[instruments] subscribe response: {}\n",
             "[instruments] subscribe failed: {}\n"});
  subscribe(*this, "/api/marketdata", quote_subscription_body(symbols),
            {"[quotes] PUT {} body={}\n", "[quotes] marketdata subscribe response: {}\n",
             "[quotes] marketdata subscribe failed: {}\n"});
  return {};
}

Result<QuoteRequestAnswer> DxTradeClient::request_quotes(TextList symbols, std::chrono::steady_clock::time_point) {
  // Each instrument is looked up first: one the platform does not know (404) gets no quote, and
  // the others name their price increment. A lookup that fails otherwise stops nothing.
  QuoteRequestAnswer answer;
  std::vector<std::string> known;
  for (const std::string& symbol : symbols) {
    auto instrument = instrument_info(symbol);
    if (!instrument && instrument.error().code() == ErrorCode::http(404)) {
      answer.refused.emplace_back(symbol, "the platform does not know this instrument");
      continue;
    }
    if (instrument && instrument->priceIncrement && *instrument->priceIncrement > 0) {
      answer.price_increments.emplace_back(symbol, *instrument->priceIncrement);
    }
    known.push_back(symbol);
  }
  // The platform answers a quote subscription with QUOTE (and TRADE) push messages.
  if (!known.empty()) {
    if (auto subscribed = subscribe_quotes(known); !subscribed) return fail(std::move(subscribed.error()));
  }
  return answer;
}

Status DxTradeClient::watch_quotes(TextList symbols) {
  // The platform keeps pushing the quotes of a subscription.
  return subscribe_quotes(symbols);
}

Status DxTradeClient::subscribe_depth(TextList symbols_to_add, TextList symbols_to_remove) {
  subscribe(*this, "/api/marketdepth", depth_subscription_body(symbols_to_add, symbols_to_remove),
            {"[depth] PUT {} body={}\n", "[depth] marketdepth subscribe response: {}\n",
             "[depth] marketdepth subscribe failed: {}\n"});
  return {};
}

Status DxTradeClient::subscribe_time_and_sales(TextList symbols_to_add, TextList symbols_to_remove) {
  subscribe(*this, "/api/timeandsale", time_and_sales_subscription_body(symbols_to_add, symbols_to_remove),
            {"[tas] PUT {} body={}\n", "[tas] timeandsale subscribe response: {}\n",
             "[tas] timeandsale subscribe failed: {}\n"});
  return {};
}

}  // namespace orvane::dxtrade
