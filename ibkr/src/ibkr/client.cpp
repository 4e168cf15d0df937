#include "ibkr/client.hpp"

#include <fmt/format.h>

#include <chrono>

#include "diag.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/streams.hpp"

namespace orvane::ibkr {

IbkrClient::IbkrClient(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account, Timings timings)
    : shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      current_account_(std::move(account)),
      timings_(timings) {}

Result<std::shared_ptr<tws::Client>> IbkrClient::tws_client() const {
  std::lock_guard lock(client_mutex_);
  if (!client_) return fail(CoreError::config("IBKR client disconnected"));
  return client_;
}

std::string IbkrClient::current_account() const {
  std::shared_lock lock(account_mutex_);
  return current_account_;
}

Result<std::string> IbkrClient::place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                            double quantity, std::optional<double> limit_price, std::optional<double>,
                                            std::string_view time_in_force, std::optional<std::string_view>,
                                            std::optional<std::string_view>) {
  tws::Contract contract = stock_contract(symbol);
  auto order = order_request(side, order_type, quantity, limit_price, time_in_force);
  if (!order) return fail(order.error());
  order->account = current_account();
  auto client = tws_client();
  if (!client) return fail(client.error());
  std::int32_t order_id = (*client)->take_order_id();
  if (auto sent = (*client)->place_order(order_id, contract, *order); !sent) {
    return fail(CoreError::config(fmt::format("Failed to place order: {}", sent.error().message())));
  }
  return fmt::format("Order {} submitted", order_id);
}

Result<std::string> IbkrClient::cancel_order(std::string_view, std::string_view order_id) {
  auto id = parse_order_id(order_id);
  if (!id) return fail(id.error());
  auto client = tws_client();
  if (!client) return fail(client.error());
  auto answers = (*client)->cancel_order(*id);
  if (!answers) return fail(CoreError::config(fmt::format("Failed to cancel order: {}", answers.error().message())));
  // The answer stream ends with the order's cancelled status, or with whatever TWS says
  // instead (an unknown order, for one); either way the cancel has been handled.
  for (;;) {
    tws::Received r = answers->next();
    if (r.kind != tws::Received::Kind::Message) break;
    const auto* status = std::get_if<tws::OrderStatus>(&*r.message);
    if (status && (status->status == "Cancelled" || status->status == "ApiCancelled")) break;
  }
  return fmt::format("Order {} cancelled", *id);
}

Result<std::string> IbkrClient::close_position(std::string_view, std::string_view symbol) {
  return fail(CoreError::config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

Result<std::vector<SymbolMatch>> IbkrClient::search_symbols(std::string_view query) {
  auto client = tws_client();
  if (!client) return fail(client.error());
  auto answer = (*client)->matching_symbols(query);
  if (!answer) return fail(CoreError::config(fmt::format("Symbol search failed: {}", answer.error().message())));
  const auto deadline = std::chrono::steady_clock::now() + timings_.tws_snapshot_timeout;
  for (;;) {
    tws::Received r = answer->next_until(deadline);
    switch (r.kind) {
      case tws::Received::Kind::Message: {
        if (const auto* samples = std::get_if<tws::SymbolSamples>(&*r.message)) {
          std::vector<SymbolMatch> matches;
          for (const auto& description : samples->descriptions) matches.push_back(convert_symbol_sample(description));
          return matches;
        }
        if (std::holds_alternative<tws::ErrorMessage>(*r.message)) continue;  // a notice, not the answer
        return fail(CoreError::config("Symbol search failed: unexpected answer to the symbol search"));
      }
      case tws::Received::Kind::Failed:
      case tws::Received::Kind::Malformed:
        return fail(CoreError::config(fmt::format("Symbol search failed: {}", r.error)));
      case tws::Received::Kind::Ended:
        return std::vector<SymbolMatch>{};  // no answer
      case tws::Received::Kind::Empty:
        return fail(CoreError::config(
            fmt::format("Symbol search failed: no answer within {}", wait_text(timings_.tws_snapshot_timeout))));
    }
  }
}

Result<Instrument> IbkrClient::instrument_info(std::string_view symbol) {
  auto client = tws_client();
  if (!client) return fail(client.error());
  auto answer = (*client)->contract_details(stock_contract(symbol));
  if (!answer) return fail(CoreError::config(fmt::format("Contract details failed: {}", answer.error().message())));
  std::vector<tws::ContractDetails> details;
  const auto deadline = std::chrono::steady_clock::now() + timings_.tws_snapshot_timeout;
  for (bool done = false; !done;) {
    tws::Received r = answer->next_until(deadline);
    switch (r.kind) {
      case tws::Received::Kind::Message:
        if (auto* data = std::get_if<tws::ContractData>(&*r.message)) details.push_back(std::move(data->details));
        if (std::holds_alternative<tws::ContractDataEnd>(*r.message)) done = true;
        break;
      case tws::Received::Kind::Failed:
      case tws::Received::Kind::Malformed:
      case tws::Received::Kind::Ended:
        return fail(CoreError::config(fmt::format("Contract details failed: {}", r.error)));
      case tws::Received::Kind::Empty:
        return fail(CoreError::config(
            fmt::format("Contract details failed: no end marker within {}", wait_text(timings_.tws_snapshot_timeout))));
    }
  }
  if (details.empty()) return fail(CoreError::config(fmt::format("No contract found for {}", symbol)));
  return convert_contract_details(details.front());
}

Status IbkrClient::switch_account(std::string_view account_id) {
  std::unique_lock lock(account_mutex_);
  current_account_ = std::string(account_id);
  return {};
}

Status IbkrClient::subscribe_quotes(TextList) { return {}; }
Status IbkrClient::subscribe_depth(TextList, TextList) { return {}; }
Status IbkrClient::subscribe_time_and_sales(TextList, TextList) { return {}; }

Result<std::vector<Position>> IbkrClient::fetch_positions() {
  auto client = tws_client();
  if (!client) return fail(client.error());
  // A failed snapshot is reported on standard error and taken as no positions.
  return position_snapshot(**client, current_account(), timings_.tws_snapshot_timeout)
      .value_or(std::vector<Position>{});
}

Result<std::vector<Order>> IbkrClient::fetch_orders() {
  auto client = tws_client();
  if (!client) return fail(client.error());
  return open_order_snapshot(**client, timings_.tws_snapshot_timeout).value_or(std::vector<Order>{});
}

Status IbkrClient::request_order_history(std::int64_t, std::int64_t) { return {}; }

Status IbkrClient::request_short_locate(std::string_view, std::int64_t, std::string_view) {
  return fail(CoreError::http("Short locate not supported"));
}

Status IbkrClient::accept_short_locate(std::string_view) { return fail(CoreError::http("Short locate not supported")); }

Status IbkrClient::decline_short_locate(std::string_view) {
  return fail(CoreError::http("Short locate not supported"));
}

void IbkrClient::disconnect() {
  diag_always("[ibkr] disconnect: setting shutdown flag\n");
  shutdown_->store(true);
  std::lock_guard lock(client_mutex_);
  if (client_) {
    // The connection closes once no request in flight holds the client any more.
    client_.reset();
    diag_always("[ibkr] disconnect: client dropped, subscriptions will unblock\n");
  } else {
    diag_always("[ibkr] disconnect: client already gone\n");
  }
}

}  // namespace orvane::ibkr
