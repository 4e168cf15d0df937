#pragma once
// What a trading command checks and shows before anything is sent: the arguments (checked
// before connecting), the instrument's increments and the distance of a limit price from the
// last price (checked once connected), and the preview a person confirms. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "command_line.hpp"
#include "error.hpp"
#include "model.hpp"

namespace orvane::cli {

// A limit price more than this far through the last price asks for a second confirmation.
inline constexpr double kFarPriceFraction = 0.10;

// A decimal number written plainly ("10", "0.5", "189.12"): digits with at most one decimal
// point, no sign, no exponent; positive and finite. The error (configuration kind) names the
// argument: "Quantity must be a positive number: '-5'".
Result<double> parse_positive_number(std::string_view text, std::string_view what);

// Whether a symbol can be one: 1 to 32 characters, letters, digits, '.', '-' or '/'. The error
// is the message line.
std::optional<std::string> symbol_mistake(std::string_view symbol);

// The order a command asks for, from arguments already checked: MARKET without prices, LIMIT
// with --limit, STOP_MARKET with --stop, STOP_LIMIT with both; the time in force upper-cased;
// the symbol upper-cased.
OrderSpec order_spec(const command::OrderPlace& args);

// The mistake of `args` found without connecting, as the message line with its line end.
std::optional<std::string> order_argument_mistake(const command::OrderPlace& args);
// The same, for what the broker kind rules out: IBKR takes market and limit orders only,
// and times in force day, gtc and ioc.
std::optional<std::string> order_broker_mistake(const command::OrderPlace& args, BrokerKind kind);

// Whether `value` is a whole multiple of `increment` (within the rounding of decimal prices).
bool on_increment(double value, double increment);
// The instrument's refusal of the order's numbers: quantity or prices off its increments.
std::optional<std::string> increment_mistake(const OrderSpec& order, const Instrument& instrument);

// How far a limit price lies through the last price, as a fraction: above it for a buy, below
// it for a sell. Nothing when the order has no limit price or there is no last price, or when
// the price is not through it.
std::optional<double> far_price_fraction(const OrderSpec& order, const std::optional<PriceUpdate>& quote);
// "The limit price 250 is 32.2 % above the last price 189.11"
std::string far_price_text(const OrderSpec& order, const PriceUpdate& quote, double fraction);

// The account line of a preview and what the confirmation asks for.
struct PreviewAccount {
  std::string id;
  bool live = false;
};

// The order preview on standard error. The first line names a live account in capitals.
// `precheck`: DXtrade's pre-check answer, or why it failed; absent for a broker without one.
std::string render_order_preview(const PreviewAccount& account, const OrderSpec& order,
                                 const std::optional<PriceUpdate>& quote, std::string_view quote_wait,
                                 const std::optional<Result<OrderPrecheck>>& precheck, std::string_view request_id);
std::string render_cancel_preview(const PreviewAccount& account, const std::vector<Order>& orders);
// `closing`: what the close sends, e.g. "SELL 150 at market" or "the platform's position close".
std::string render_close_preview(const PreviewAccount& account, const Position& position, std::string_view symbol,
                                 std::string_view closing);

// The question that confirms sending: "Send this order? [y/N] ", or on a live account the
// request to type the account id.
std::string confirmation_question(const PreviewAccount& account, std::string_view what);
// Whether `answer` confirms: y or yes (any case) on a paper account; the account id exactly on
// a live one.
bool confirms(const PreviewAccount& account, const std::optional<std::string>& answer);

}  // namespace orvane::cli
