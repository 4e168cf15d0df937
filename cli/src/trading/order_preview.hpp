#pragma once
// What a trading command checks and shows before anything is sent: the arguments (checked
// before connecting), the instrument's increments and the order's prices against the last
// price (checked once connected), the working orders a close leaves or doubles, and the
// preview a person confirms. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "commands/command_line.hpp"
#include "error.hpp"
#include "model.hpp"

namespace orvane::cli {

// A limit price more than this far through the last price (a stop-limit's: through its stop
// price) asks for a second confirmation.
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

// The warnings of an order's prices that ask for a second confirmation (with --yes, for
// --allow-far-price), each as its text, the limit price's before the stop price's:
// - a limit price more than 10 % through the last price (above it for a buy, below it for a
//   sell): "The limit price 250 is 32.2 % above the last price 189.11"; a stop-limit's limit
//   is measured against its stop price instead: "The limit price 150 is 11.8 % below the stop
//   price 170";
// - a stop that triggers at once (a sell stop at or above the last price, a buy stop at or
//   below it): "The stop price 195 is at or above the last price 189.11: the sell stop would
//   trigger at once";
// - a price that needs the last price when there is none: "The limit price 1800 cannot be
//   checked: no last price within 5 s" (no quote came within `quote_wait`), or "...: the
//   quote has no last price".
// A market order has none.
std::vector<std::string> price_warnings(const OrderSpec& order, const std::optional<PriceUpdate>& quote,
                                        std::string_view quote_wait);

// The warning of a pre-check whose resulting buying power is negative: "The buying power
// after the order would be negative: -28998.40". Nothing otherwise.
std::optional<std::string> buying_power_warning(const std::optional<Result<OrderPrecheck>>& precheck);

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
// `working`: the other working orders of the symbol, one "Also working:" line each.
std::string render_close_preview(const PreviewAccount& account, const Position& position, std::string_view symbol,
                                 std::string_view closing, const std::vector<Order>& working = {});

// An order's side, "BUY" or "SELL": its side, else the sign of its quantity; "" when neither
// tells.
std::string order_side(const Order& order);
// A working order as the close's messages name it: "Order 102 BUY 25 TSLA MARKET", "Order
// 5550002 SELL 40 MSFT STOP_LIMIT 405".
std::string working_order_text(const Order& order);

// The refusal of a close whose position a working order closes already: "A closing order is
// already working: Order 102 BUY 25 TSLA MARKET; cancel it first with orvane-cli order cancel
// 102".
std::string closing_order_refusal(const Order& closing);
// The warning about the other working orders of a closed position's symbol: "1 other working
// order of AAPL stays working after the close and can open a new position (orvane-cli order
// cancel 5550001 cancels it)"; for several, "... (orvane-cli order cancel --all --symbol AAPL
// cancels them)".
std::string working_orders_warning(std::string_view symbol, const std::vector<Order>& others);

// The question that confirms sending: "Send this order? [y/N] ", or on a live account the
// request to type the account id.
std::string confirmation_question(const PreviewAccount& account, std::string_view what);
// Whether `answer` confirms: y or yes (any case) on a paper account; the account id exactly on
// a live one.
bool confirms(const PreviewAccount& account, const std::optional<std::string>& answer);

}  // namespace orvane::cli
