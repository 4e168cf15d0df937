#include "dxtrade/market_data.hpp"

#include "diag.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/rest_support.hpp"
#include "model.hpp"
#include "numbers.hpp"

namespace orvane::dxtrade {

namespace {

std::string symbol_array(TextList symbols) {
  std::string out = "[";
  for (const std::string& s : symbols) {
    if (out.size() > 1) out += ',';
    append_json_string(out, s);
  }
  out += ']';
  return out;
}

std::string depth_array(TextList symbols) {
  std::string out = "[";
  for (const std::string& s : symbols) {
    for (std::string_view filter : {"ORDER", "COMPOSITE_REGIONAL"}) {
      if (out.size() > 1) out += ',';
      out += R"({"modelFilter":)";
      append_json_string(out, filter);
      out += R"(,"symbol":)";
      append_json_string(out, s);
      out += '}';
    }
  }
  out += ']';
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
  auto response = send_request(client.http(), Method::Put, url, client.xhr_headers(), body);
  if (!response) {
    if (debug) write_diag(fmt::format(fmt::runtime(lines.failed), response.error().message()));
    return;
  }
  std::string text = body_or_empty(std::move(*response));
  if (debug) write_diag(fmt::format(fmt::runtime(lines.answered), truncate_chars(text, 500)));
}

}  // namespace

std::string instrument_subscription_body(TextList symbols) {
  return R"({"instruments":)" + symbol_array(symbols) + "}";
}

std::string quote_subscription_body(TextList symbols) {
  return R"({"symbolsToAdd":)" + symbol_array(symbols) + R"(,"symbolsToRemove":[]})";
}

std::string depth_subscription_body(TextList symbols_to_add, TextList symbols_to_remove) {
  return R"({"symbolsToAdd":)" + depth_array(symbols_to_add) + R"(,"symbolsToRemove":)" +
         depth_array(symbols_to_remove) + "}";
}

std::string time_and_sales_subscription_body(TextList symbols_to_add, TextList symbols_to_remove) {
  return R"({"symbolsToAdd":)" + symbol_array(symbols_to_add) + R"(,"symbolsToRemove":)" +
         symbol_array(symbols_to_remove) + "}";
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
