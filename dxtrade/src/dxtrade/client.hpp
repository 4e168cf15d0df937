#pragma once
// DxTradeClient: the DXtrade connector object, shared as a Broker after connect.
// It owns the session's HTTP client, which holds the session's one cookie jar. An account
// switch holds the session lock for its whole request, and every request takes it while its
// headers are built; the current account id has a lock of its own; everything else is
// read-only after connect.

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "broker.hpp"
#include "dxtrade/headers.hpp"
#include "dxtrade/http_client.hpp"

namespace orvane::dxtrade {

struct ClientFields {
  std::string base_url;  // trimmed of trailing "/"
  std::string csrf_token;
  std::string tracking_id;
  std::optional<std::string> default_stock_route;
  std::unique_ptr<HttpClient> http;  // with the session's cookie jar
  std::optional<std::string> account_id;
  bool allow_live = false;
};

class DxTradeClient final : public Broker {
 public:
  explicit DxTradeClient(ClientFields fields);

  const std::string& base_url() const { return base_url_; }
  const std::string& csrf_token() const { return csrf_token_; }
  const std::string& tracking_id() const { return tracking_id_; }
  const std::optional<std::string>& default_stock_route() const { return default_stock_route_; }
  bool allow_live() const { return allow_live_; }
  const HttpClient& http() const { return *http_; }

  // A copy taken under its lock.
  std::optional<std::string> account_id() const;

  // The 16 XHR headers from the current field values, the Cookie header from the jar. Waits
  // for an account switch in progress, so that a request begun during the switch goes with
  // the cookies of its answer; holds the session lock only while building them.
  Headers xhr_headers() const;

  // The REST call every platform operation makes: `method` on `url` with the XHR headers,
  // optionally a body (JSON text; the Content-Type of the set already names JSON).
  // Status 400 or above: "HTTP {} from {}: {}"; transport failures: the client's text.
  Result<HttpResponse> rest_call(Method method, const std::string& url,
                                 std::optional<std::string> body = std::nullopt) const;
  // The same, answering the body text.
  Result<std::string> rest_text(Method method, const std::string& url,
                                std::optional<std::string> body = std::nullopt) const;
  // The same, reading the body as one JSON document; IO error "Failed to read JSON: {}".
  Result<nlohmann::json> rest_json_value(Method method, const std::string& url,
                                         std::optional<std::string> body = std::nullopt) const;
  // The same, reading the body as one record by the record reading rules.
  template <class T>
  Result<T> rest_json(Method method, const std::string& url, std::optional<std::string> body = std::nullopt) const {
    auto text = rest_text(method, url, std::move(body));
    if (!text) return fail(std::move(text.error()));
    return read_json_record<T>(*text);
  }

  // Broker operations. Order entry lives in order_entry.cpp, instrument lookup in
  // instrument_lookup.cpp, market data in market_data.cpp, order history and short locates
  // in history_locates.cpp.
  Result<std::string> place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                  double quantity, std::optional<double> limit_price, std::optional<double> stop_price,
                                  std::string_view time_in_force, std::optional<std::string_view> position_effect,
                                  std::optional<std::string_view> instrument_id) override;
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) override;
  Result<std::string> close_position(std::string_view position_code, std::string_view symbol) override;
  Result<std::vector<SymbolMatch>> search_symbols(std::string_view query) override;
  Result<Instrument> instrument_info(std::string_view symbol) override;
  Status switch_account(std::string_view account_id) override;
  Status subscribe_quotes(TextList symbols) override;
  Status subscribe_depth(TextList symbols_to_add, TextList symbols_to_remove) override;
  Status subscribe_time_and_sales(TextList symbols_to_add, TextList symbols_to_remove) override;
  Result<std::vector<Position>> fetch_positions() override;
  Result<std::vector<Order>> fetch_orders() override;
  std::string_view name() const override;
  Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  Status request_short_locate(std::string_view symbol, std::int64_t quantity, std::string_view destination) override;
  Status accept_short_locate(std::string_view locate_id) override;
  Status decline_short_locate(std::string_view locate_id) override;
  void disconnect() override;
  Result<std::unique_ptr<TradeRequest>> prepare_order(const OrderSpec& order) override;
  Result<std::unique_ptr<TradeRequest>> prepare_cancel(std::string_view account_id, std::string_view order_id) override;
  Result<std::unique_ptr<TradeRequest>> prepare_close(const Position& position) override;
  Result<QuoteRequestAnswer> request_quotes(TextList symbols, std::chrono::steady_clock::time_point deadline) override;
  Status watch_quotes(TextList symbols) override;

 private:
  const std::string base_url_;
  const std::string csrf_token_;
  const std::string tracking_id_;
  const std::optional<std::string> default_stock_route_;
  const std::unique_ptr<HttpClient> http_;
  mutable std::mutex session_mutex_;  // held by an account switch for its whole request
  mutable std::mutex account_mutex_;
  std::optional<std::string> account_id_;
  const bool allow_live_;
};

}  // namespace orvane::dxtrade
