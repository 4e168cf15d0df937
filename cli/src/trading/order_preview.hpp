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
#include "views/formats.hpp"
#include "views/lookup.hpp"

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

// What the account holds and the broker says of an order's symbol: what the preview says of
// short sales and of a market that is closed.
struct OrderSituation {
  double held = 0;  // the account's position in the symbol: negative when short
  BorrowVerdict borrow;
  // The broker's locates of the symbol (`locate list`'s records, DXtrade); nothing where the
  // broker has none (IBKR).
  std::optional<std::vector<ShortLocateRequest>> locates;
  std::optional<bool> market_open;  // nothing: the broker does not say
};

// The shares of `order` that are sold short with `held` in the account: all of a sell when
// nothing or a short is held, what a sell sells beyond a long position; 0 for a buy.
double short_quantity(const OrderSpec& order, double held);
// The borrow verdict as the preview names it: "ETB (Easy to Borrow)", "HTB (Hard to Borrow)",
// "Not shortable", "--" (the broker did not say), "True (raw)"; with IBKR's shortable shares
// after it, ", 1200 shares shortable".
std::string borrow_text(const BorrowVerdict& verdict);

// The preview's lines of the situation, information that does not ask: "Market closed: the
// order waits for the open"; a sell that opens or increases a short, "SHORT SALE:     opens a
// short position of 10; borrow: HTB (Hard to Borrow)" (or "adds 10 to the short position of
// 25", "sells the 100 held and 50 short"), followed on DXtrade by the symbol's locates
// ("Locate:         880002 Accepted: 100 shares via LOCB", or "Locates:        none for TSLA");
// a buy that covers a short, "Covers short:   buys back 10 of the short position of 25" (or
// "buys back the whole short position of 25", "buys back the short position of 25 and opens a
// long position of 15").
std::string render_situation(const OrderSpec& order, const OrderSituation& situation);
// The warnings of a short sale the broker may refuse, which do not ask a second time (the
// broker is the one to refuse it): "GME is not shortable: the broker may reject the short
// sale"; on DXtrade "GME is hard to borrow and no locate of it is accepted: the platform may
// reject the short sale (orvane-cli locate request GME 10 asks for one)".
std::vector<std::string> short_sale_warnings(const OrderSpec& order, const OrderSituation& situation);
// The warning of a market order while the market is closed (the order fills at the opening
// price, which nothing checks), said and not asked about: "The market is closed: the market
// order fills at the opening price, which can be far from the last price 4.505" (or "...,
// whatever it is" without a last price). Nothing for other orders, or an open market.
std::optional<std::string> closed_market_warning(const OrderSpec& order, const OrderSituation& situation,
                                                 const std::optional<PriceUpdate>& quote);

// The order preview on standard error. The first line names a live account in capitals.
// `precheck`: DXtrade's pre-check answer, or why it failed; absent for a broker without one.
// `situation`: its lines (render_situation) after the last price.
std::string render_order_preview(const PreviewAccount& account, const OrderSpec& order,
                                 const std::optional<PriceUpdate>& quote, std::string_view quote_wait,
                                 const std::optional<Result<OrderPrecheck>>& precheck, std::string_view request_id,
                                 const std::optional<OrderSituation>& situation = std::nullopt);

// What `order buy|sell --dry-run` shows a script: the request that would go out.
struct OrderDryRun {
  PreviewAccount account;
  OrderSpec order;
  std::string request_id;
  std::string request_text;  // the request as it would go out (TradeRequest::text)
  std::optional<PriceUpdate> quote;
  std::optional<Result<OrderPrecheck>> precheck;
  OrderSituation situation;
  std::vector<std::string> warnings;  // every warning under the preview, in its order
};
// JSON: one object of account, live, symbol, side, type, quantity, limitPrice, stopPrice,
// timeInForce, requestId, lastPrice, precheck (resultingBuyingPower, buyingPowerEffect,
// patternDayTrader, error; null for a broker without one), shortSale, shortQuantity, borrow (as
// lookup's), marketOpen, warnings and request (the request's JSON); CSV: those columns, the
// objects spread as lookup's are, and one row.
std::string format_order_dry_run(const OrderDryRun& dry_run, OutputFormat format);

// What `position close --dry-run` shows a script of one close that would go out.
struct CloseDryRun {
  std::string symbol;
  double position = 0;    // the position's quantity
  bool by_order = false;  // a market order opposite to the position (IBKR), else the platform's close
  std::string request_id;
  std::string request_text;
};
// JSON: one object per close (`one_object`, for `position close SYMBOL`) or an array (`--all`)
// of account, symbol, position, closedBy ("MARKET_ORDER" or "POSITION_CLOSE"), side, quantity,
// requestId and request; CSV: those columns, a row per close.
std::string format_close_dry_runs(const PreviewAccount& account, const std::vector<CloseDryRun>& closes,
                                  OutputFormat format, bool one_object);

// One position of `position close --all`: the close that goes out, or why it is left out.
struct CloseItem {
  Position position;
  std::string symbol;
  std::string closing;  // what closes it, as render_close_preview names it
  std::string request_id;
  std::vector<Order> working;           // the other working orders of the symbol
  std::optional<std::string> left_out;  // why it is not closed: its refusal
};
// The preview of `position close --all`: per position its Position, Closed by, Request id and
// Also working lines, or "Left out:       MSFT 40: {refusal}".
std::string render_close_all_preview(const PreviewAccount& account, const std::vector<CloseItem>& items);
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
