#pragma once
// How TWS records become the shared records, and how order entry arguments become a
// TWS order. All pure.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "broker.hpp"
#include "config.hpp"
#include "error.hpp"
#include "model.hpp"
#include "tws/messages.hpp"
#include "tws/requests.hpp"

namespace orvane::ibkr {

// The 30 account summary tags requested for group "All", comma-joined.
extern const std::string_view kSummaryTags;

// Address and client id before the per-process offset: the configured ones or
// "127.0.0.1:4002" and 2001.
std::pair<std::string, std::int32_t> gateway_settings(const Config& config);
// Base id plus the connect counter, wrapping within 32 bits.
std::int32_t effective_client_id(std::int32_t base, std::uint32_t connects_before);

// The hint appended to a failed tws::Client::connect, chosen by the error's code: TWS
// turned the client away, or nothing listens at the address; none for other failures.
std::string_view connect_hint(const CoreError& error);

// The configuration-kind error "{what}: {cause's text}", keeping the cause's code.
CoreError config_failure(std::string_view what, const CoreError& cause);

// "DU" accounts are paper accounts.
Account account_record(const std::string& id);

// ApiPending/PendingSubmit/PreSubmitted -> PENDING, Submitted -> WORKING, ...; other texts
// upper-cased.
std::string order_status_name(std::string_view tws_status);
// MKT -> MARKET, LMT -> LIMIT, STP -> STOP, STP LMT -> STOP_LIMIT; others unchanged.
std::string order_type_name(std::string_view tws_order_type);
// GTC, IOC and GTD kept; every other time in force is DAY.
std::string time_in_force_name(std::string_view tws_tif);
// STK -> Stock, OPT -> Option, ...; an unknown code X -> Other("X").
std::string security_type_name(std::string_view sec_type);

Position convert_position(const tws::PositionData& row);
Order convert_order(const tws::OpenOrder& order, const tws::OrderStatus* status);
// The parsed account-summary values of one account, by tag. With $LEDGER:ALL, TWS
// reports the ledger tags (UnrealizedPnL, RealizedPnL, ...) once per currency and once
// more with currency BASE, converted to the account's base currency: a tag that has a
// BASE row keeps that row's value whatever order the rows arrive in. A tag without a
// BASE row keeps its latest row.
class SummaryValues {
 public:
  void add(const std::string& tag, std::string_view currency, double value);
  const std::map<std::string, double>& by_tag() const { return values_; }

 private:
  std::map<std::string, double> values_;
  std::set<std::string> from_base_;  // tags whose value came from a BASE row
};

// Metrics from the parsed summary values of one account (tag -> value); nothing when
// no value was parsed.
std::optional<AccountMetrics> summary_metrics(const std::map<std::string, double>& values);
SymbolMatch convert_symbol_sample(const tws::ContractDescription& description);
Instrument convert_contract_details(const tws::ContractDetails& details);

// Security type STK, the symbol as given, SMART, USD.
tws::Contract stock_contract(std::string_view symbol);

// place_order's arguments turned into a TWS order, validated in this order: side
// ("BUY" or "SELL" exactly), order type (MARKET, or LIMIT with a limit price), time in
// force (GTC, IOC, anything else DAY). Configuration errors carry the refusal text.
Result<tws::OrderRequest> order_request(std::string_view side, std::string_view order_type, double quantity,
                                        std::optional<double> limit_price, std::string_view time_in_force);

// What a placeOrder request carries, as one compact JSON object (orderId, the contract's
// symbol, secType, exchange and currency, then action, totalQuantity, orderType, lmtPrice
// when set, tif and account): the request as the journal records it.
std::string order_request_text(std::int32_t order_id, const tws::Contract& contract, const tws::OrderRequest& order);

// An order known only from its orderStatus (its openOrder never reached this client, as for
// an order placed before the connect): id, status, fills and average price.
Order order_from_status(const tws::OrderStatus& status);

// cancel_order's id: an optional sign and decimal digits that fit 32 bits.
Result<std::int32_t> parse_order_id(std::string_view text);

}  // namespace orvane::ibkr
