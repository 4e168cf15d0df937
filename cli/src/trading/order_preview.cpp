#include "trading/order_preview.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

#include "json_text.hpp"
#include "numbers.hpp"

namespace orvane::cli {

namespace {

bool ascii_symbol_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '/';
}

std::string account_line(const PreviewAccount& account) {
  return fmt::format("Account:        {} ({})\n", account.id, account.live ? "LIVE" : "Paper");
}

std::string title(const PreviewAccount& account, std::string_view what) {
  if (account.live) return fmt::format("=== LIVE {}: real money ===\n", what);
  return fmt::format("=== {} ===\n", what);
}

std::string price_text(double value) { return shortest_decimal(value); }

std::string optional_number(const std::optional<double>& value) {
  return value ? shortest_decimal(*value) : std::string("--");
}

using Record = nlohmann::ordered_json;

template <class T>
Record optional_value(const std::optional<T>& value) {
  return value ? Record(*value) : Record(nullptr);
}

// A request's text as JSON; as text when it is not JSON.
Record request_record(const std::string& text) {
  Record parsed = Record::parse(text, nullptr, false);
  return parsed.is_discarded() ? Record(text) : parsed;
}

// The locates that bear on a short sale of `symbol`: requested, quoted or accepted.
std::vector<ShortLocateRequest> live_locates(const std::vector<ShortLocateRequest>& locates, std::string_view symbol) {
  std::vector<ShortLocateRequest> out;
  for (const ShortLocateRequest& l : locates) {
    const bool live = l.status == ShortLocateStatus::Pending || l.status == ShortLocateStatus::Quoted ||
                      l.status == ShortLocateStatus::Accepted;
    if (live && equals_ignoring_ascii_case(l.symbol, symbol)) out.push_back(l);
  }
  return out;
}

}  // namespace

Result<double> parse_positive_number(std::string_view text, std::string_view what) {
  auto refuse = [&] { return fail(CoreError::config(fmt::format("{} must be a positive number: '{}'", what, text))); };
  bool digits = false;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return refuse();
    }
  }
  if (!digits) return refuse();
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) {
    return refuse();
  }
  return value;
}

std::optional<std::string> symbol_mistake(std::string_view symbol) {
  bool ok = !symbol.empty() && symbol.size() <= 32;
  for (char c : symbol) ok = ok && (ascii_symbol_char(c) || c == ' ');
  // One space, inside the symbol, as TWS writes share classes ("BRK B").
  const auto space = symbol.find(' ');
  ok = ok && (space == std::string_view::npos ||
              (space > 0 && space + 1 < symbol.size() && symbol.find(' ', space + 1) == std::string_view::npos));
  if (ok) return std::nullopt;
  return fmt::format(
      "Invalid symbol '{}': a symbol has 1 to 32 letters, digits, '.', '-', '/' and at most one space inside", symbol);
}

OrderSpec order_spec(const command::OrderPlace& args) {
  OrderSpec spec;
  spec.symbol = ascii_upper(args.symbol);
  spec.side = args.side;
  spec.quantity = parse_positive_number(args.quantity, "Quantity").value_or(0);
  if (args.limit) spec.limit_price = parse_positive_number(*args.limit, "The limit price").value_or(0);
  if (args.stop) spec.stop_price = parse_positive_number(*args.stop, "The stop price").value_or(0);
  spec.order_type = spec.limit_price && spec.stop_price ? "STOP_LIMIT"
                    : spec.limit_price                  ? "LIMIT"
                    : spec.stop_price                   ? "STOP_MARKET"
                                                        : "MARKET";
  spec.time_in_force = ascii_upper(args.tif);
  return spec;
}

std::optional<std::string> order_argument_mistake(const command::OrderPlace& args) {
  if (auto mistake = symbol_mistake(args.symbol)) return *mistake + "\n";
  if (auto quantity = parse_positive_number(args.quantity, "Quantity"); !quantity)
    return quantity.error().message() + "\n";
  if (args.limit) {
    if (auto limit = parse_positive_number(*args.limit, "The limit price"); !limit)
      return limit.error().message() + "\n";
  }
  if (args.stop) {
    if (auto stop = parse_positive_number(*args.stop, "The stop price"); !stop) return stop.error().message() + "\n";
  }
  return std::nullopt;
}

std::optional<std::string> order_broker_mistake(const command::OrderPlace& args, BrokerKind kind) {
  if (kind != BrokerKind::Ibkr) return std::nullopt;
  if (args.stop) return std::string("IBKR takes market and limit orders only: --stop is not offered for IBKR\n");
  if (args.tif == "fok") {
    return std::string("IBKR takes the times in force day, gtc and ioc: fok is not offered for IBKR\n");
  }
  return std::nullopt;
}

bool on_increment(double value, double increment) {
  if (!(increment > 0) || !std::isfinite(increment)) return true;
  const double steps = value / increment;
  return std::fabs(steps - std::round(steps)) <= 1e-6 * std::max(1.0, std::fabs(steps));
}

std::optional<std::string> increment_mistake(const OrderSpec& order, const Instrument& instrument) {
  if (instrument.quantityIncrement && !on_increment(order.quantity, *instrument.quantityIncrement)) {
    return fmt::format("Quantity {} is not a multiple of {}'s quantity increment {}", shortest_decimal(order.quantity),
                       order.symbol, shortest_decimal(*instrument.quantityIncrement));
  }
  if (instrument.priceIncrement) {
    for (const auto& [price, name] : {std::pair{order.limit_price, "limit"}, {order.stop_price, "stop"}}) {
      if (price && !on_increment(*price, *instrument.priceIncrement)) {
        return fmt::format("The {} price {} is not a multiple of {}'s price increment {}", name,
                           shortest_decimal(*price), order.symbol, shortest_decimal(*instrument.priceIncrement));
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> price_warnings(const OrderSpec& order, const std::optional<PriceUpdate>& quote,
                                        std::string_view quote_wait) {
  std::vector<std::string> warnings;
  const bool buy = order.side == "BUY";
  std::optional<double> last;
  if (quote && quote->last && std::isfinite(*quote->last) && *quote->last > 0) last = quote->last;
  const std::string no_last =
      quote ? std::string("the quote has no last price") : fmt::format("no last price within {}", quote_wait);
  // How far `price` lies through `reference`: above it for a buy, below it for a sell.
  auto through = [&](double price, double reference, std::string_view price_name, std::string_view reference_name) {
    const double fraction = buy ? (price - reference) / reference : (reference - price) / reference;
    if (fraction > kFarPriceFraction) {
      warnings.push_back(fmt::format("The {} price {} is {:.1f} % {} the {} {}", price_name, price_text(price),
                                     fraction * 100, buy ? "above" : "below", reference_name, price_text(reference)));
    }
  };
  if (order.limit_price) {
    // A stop-limit's limit applies once its stop has triggered: the stop is its reference.
    if (order.stop_price && *order.stop_price > 0) {
      through(*order.limit_price, *order.stop_price, "limit", "stop price");
    } else if (last) {
      through(*order.limit_price, *last, "limit", "last price");
    } else {
      warnings.push_back(
          fmt::format("The limit price {} cannot be checked: {}", price_text(*order.limit_price), no_last));
    }
  }
  if (order.stop_price) {
    const double stop = *order.stop_price;
    if (!last) {
      warnings.push_back(fmt::format("The stop price {} cannot be checked: {}", price_text(stop), no_last));
    } else if (buy ? stop <= *last : stop >= *last) {
      warnings.push_back(
          fmt::format("The stop price {} is at or {} the last price {}: the {} stop would trigger at once",
                      price_text(stop), buy ? "below" : "above", price_text(*last), buy ? "buy" : "sell"));
    }
  }
  return warnings;
}

std::optional<std::string> buying_power_warning(const std::optional<Result<OrderPrecheck>>& precheck) {
  if (!precheck || !*precheck || !(*precheck)->resulting_buying_power) return std::nullopt;
  const double after = *(*precheck)->resulting_buying_power;
  if (!(after < 0)) return std::nullopt;
  return fmt::format("The buying power after the order would be negative: {:.2f}", after);
}

double short_quantity(const OrderSpec& order, double held) {
  if (order.side != "SELL") return 0;
  return held > 0 ? std::max(0.0, order.quantity - held) : order.quantity;
}

std::string borrow_text(const BorrowVerdict& verdict) {
  std::string text = borrow_words(verdict);
  if (verdict.shortable_shares)
    text += fmt::format(", {} shares shortable", shortest_decimal(*verdict.shortable_shares));
  return text;
}

std::string render_situation(const OrderSpec& order, const OrderSituation& situation) {
  std::string out;
  auto it = std::back_inserter(out);
  if (situation.market_open == false) out += "Market closed: the order waits for the open\n";
  const double held = situation.held;
  const double shorted = short_quantity(order, held);
  if (shorted > 0) {
    std::string what;
    if (held > 0) {
      what = fmt::format("sells the {} held and {} short", shortest_decimal(held), shortest_decimal(shorted));
    } else if (held < 0) {
      what = fmt::format("adds {} to the short position of {}", shortest_decimal(shorted), shortest_decimal(-held));
    } else {
      what = fmt::format("opens a short position of {}", shortest_decimal(shorted));
    }
    fmt::format_to(it, "SHORT SALE:     {}; borrow: {}\n", what, borrow_text(situation.borrow));
    if (situation.locates) {
      const auto locates = live_locates(*situation.locates, order.symbol);
      if (locates.empty()) fmt::format_to(it, "Locates:        none for {}\n", order.symbol);
      for (const ShortLocateRequest& l : locates) {
        fmt::format_to(it, "Locate:         {} {}: {} shares via {}\n", l.id, display_text(l.status),
                       l.availableQuantity > 0 ? l.availableQuantity : l.requestedQuantity, l.destination);
      }
    }
  } else if (order.side == "BUY" && held < 0) {
    const double short_held = -held;
    std::string what;
    if (order.quantity < short_held) {
      what = fmt::format("buys back {} of the short position of {}", shortest_decimal(order.quantity),
                         shortest_decimal(short_held));
    } else if (order.quantity == short_held) {
      what = fmt::format("buys back the whole short position of {}", shortest_decimal(short_held));
    } else {
      what = fmt::format("buys back the short position of {} and opens a long position of {}",
                         shortest_decimal(short_held), shortest_decimal(order.quantity - short_held));
    }
    fmt::format_to(it, "Covers short:   {}\n", what);
  }
  return out;
}

std::vector<std::string> short_sale_warnings(const OrderSpec& order, const OrderSituation& situation) {
  std::vector<std::string> warnings;
  const double shorted = short_quantity(order, situation.held);
  if (!(shorted > 0)) return warnings;
  if (situation.borrow.status == BorrowVerdict::Status::NotShortable) {
    warnings.push_back(fmt::format("{} is not shortable: the broker may reject the short sale", order.symbol));
  } else if (situation.borrow.status == BorrowVerdict::Status::HardToBorrow && situation.locates) {
    const auto locates = live_locates(*situation.locates, order.symbol);
    const bool accepted = std::any_of(locates.begin(), locates.end(), [](const ShortLocateRequest& l) {
      return l.status == ShortLocateStatus::Accepted;
    });
    if (!accepted) {
      warnings.push_back(fmt::format(
          "{} is hard to borrow and no locate of it is accepted: the platform may reject the short sale (orvane-cli "
          "locate request {} {} asks for one)",
          order.symbol, order.symbol, shortest_decimal(std::ceil(shorted))));
    }
  }
  return warnings;
}

std::optional<std::string> closed_market_warning(const OrderSpec& order, const OrderSituation& situation,
                                                 const std::optional<PriceUpdate>& quote) {
  if (order.order_type != "MARKET" || situation.market_open != false) return std::nullopt;
  if (quote && quote->last && std::isfinite(*quote->last) && *quote->last > 0) {
    return fmt::format(
        "The market is closed: the market order fills at the opening price, which can be far from the last price {}",
        price_text(*quote->last));
  }
  return std::string("The market is closed: the market order fills at the opening price, whatever it is");
}

std::string render_order_preview(const PreviewAccount& account, const OrderSpec& order,
                                 const std::optional<PriceUpdate>& quote, std::string_view quote_wait,
                                 const std::optional<Result<OrderPrecheck>>& precheck, std::string_view request_id,
                                 const std::optional<OrderSituation>& situation) {
  std::string out = title(account, "Order preview");
  auto it = std::back_inserter(out);
  out += account_line(account);
  fmt::format_to(it, "Symbol:         {}\n", order.symbol);
  fmt::format_to(it, "Side:           {}\n", order.side);
  fmt::format_to(it, "Quantity:       {}\n", shortest_decimal(order.quantity));
  fmt::format_to(it, "Type:           {}\n", order.order_type);
  if (order.limit_price) fmt::format_to(it, "Limit price:    {}\n", price_text(*order.limit_price));
  if (order.stop_price) fmt::format_to(it, "Stop price:     {}\n", price_text(*order.stop_price));
  fmt::format_to(it, "Time in force:  {}\n", order.time_in_force);
  if (quote) {
    fmt::format_to(it, "Last price:     {} (bid {}, ask {})\n", optional_number(quote->last),
                   optional_number(quote->bid), optional_number(quote->ask));
  } else {
    fmt::format_to(it, "Last price:     -- (no quote within {})\n", quote_wait);
  }
  if (situation) out += render_situation(order, *situation);
  if (precheck) {
    if (!*precheck) {
      fmt::format_to(it, "Pre-check:      failed: {}\n", precheck->error().display());
    } else if ((*precheck)->resulting_buying_power) {
      const OrderPrecheck& p = **precheck;
      fmt::format_to(it, "Buying power:   {:.2f} after the order ({:+.2f}), pattern day trader: {}\n",
                     *p.resulting_buying_power, p.buying_power_effect, p.pattern_day_trader ? "yes" : "no");
    } else {
      fmt::format_to(it, "Pre-check:      {}\n", truncate_chars((*precheck)->answer, 200));
    }
  }
  fmt::format_to(it, "Request id:     {}\n", request_id);
  return out;
}

std::string format_order_dry_run(const OrderDryRun& d, OutputFormat format) {
  Record precheck = nullptr;
  if (d.precheck) {
    precheck = Record{{"resultingBuyingPower", nullptr},
                      {"buyingPowerEffect", nullptr},
                      {"patternDayTrader", nullptr},
                      {"error", nullptr}};
    if (!*d.precheck) {
      precheck["error"] = d.precheck->error().display();
    } else if ((*d.precheck)->resulting_buying_power) {
      precheck["resultingBuyingPower"] = *(*d.precheck)->resulting_buying_power;
      precheck["buyingPowerEffect"] = (*d.precheck)->buying_power_effect;
      precheck["patternDayTrader"] = (*d.precheck)->pattern_day_trader;
    }
  }
  const OrderSpec& o = d.order;
  const double shorted = short_quantity(o, d.situation.held);
  std::optional<double> last;
  if (d.quote) last = d.quote->last;
  const Record record = {{"account", d.account.id},
                         {"live", d.account.live},
                         {"symbol", o.symbol},
                         {"side", o.side},
                         {"type", o.order_type},
                         {"quantity", o.quantity},
                         {"limitPrice", optional_value(o.limit_price)},
                         {"stopPrice", optional_value(o.stop_price)},
                         {"timeInForce", o.time_in_force},
                         {"requestId", d.request_id},
                         {"lastPrice", optional_value(last)},
                         {"precheck", precheck},
                         {"shortSale", shorted > 0},
                         {"shortQuantity", shorted},
                         {"borrow", borrow_record(d.situation.borrow)},
                         {"marketOpen", optional_value(d.situation.market_open)},
                         {"warnings", d.warnings},
                         {"request", request_record(d.request_text)}};
  Record shape = record;
  shape["precheck"] = Record{{"resultingBuyingPower", nullptr},
                             {"buyingPowerEffect", nullptr},
                             {"patternDayTrader", nullptr},
                             {"error", nullptr}};
  shape["request"] = nullptr;  // one column: the request's compact JSON
  return records_document(shape, {record}, format, true);
}

std::string format_close_dry_runs(const PreviewAccount& account, const std::vector<CloseDryRun>& closes,
                                  OutputFormat format, bool one_object) {
  std::vector<Record> records;
  records.reserve(closes.size());
  for (const CloseDryRun& c : closes) {
    records.push_back({{"account", account.id},
                       {"symbol", c.symbol},
                       {"position", c.position},
                       {"closedBy", c.by_order ? "MARKET_ORDER" : "POSITION_CLOSE"},
                       {"side", c.position > 0 ? "SELL" : "BUY"},
                       {"quantity", std::fabs(c.position)},
                       {"requestId", c.request_id},
                       {"request", request_record(c.request_text)}});
  }
  const Record shape = {{"account", nullptr}, {"symbol", nullptr},   {"position", nullptr},  {"closedBy", nullptr},
                        {"side", nullptr},    {"quantity", nullptr}, {"requestId", nullptr}, {"request", nullptr}};
  return records_document(shape, records, format, one_object);
}

std::string render_close_all_preview(const PreviewAccount& account, const std::vector<CloseItem>& items) {
  std::string out = title(account, "Close all positions preview");
  out += account_line(account);
  auto it = std::back_inserter(out);
  for (const CloseItem& item : items) {
    if (item.left_out) {
      fmt::format_to(it, "Left out:       {} {}: {}\n", item.symbol, optional_number(item.position.quantity),
                     *item.left_out);
      continue;
    }
    fmt::format_to(it, "Position:       {} {}\n", item.symbol, optional_number(item.position.quantity));
    fmt::format_to(it, "Closed by:      {}\n", item.closing);
    fmt::format_to(it, "Request id:     {}\n", item.request_id);
    for (const Order& o : item.working) fmt::format_to(it, "Also working:   {}\n", working_order_text(o));
  }
  return out;
}

std::string render_cancel_preview(const PreviewAccount& account, const std::vector<Order>& orders) {
  std::string out = title(account, "Cancel preview");
  out += account_line(account);
  auto it = std::back_inserter(out);
  for (const Order& o : orders) {
    fmt::format_to(it, "Order {}: {} {} {} {}{} {}\n", o.orderChainId.value_or(o.orderId.value_or("?")),
                   o.instrument.value_or("?"), o.side.value_or("?"), optional_number(o.quantity), o.type.value_or("?"),
                   o.limitPrice ? " " + price_text(*o.limitPrice) : std::string(), o.status.value_or("?"));
  }
  return out;
}

std::string render_close_preview(const PreviewAccount& account, const Position& position, std::string_view symbol,
                                 std::string_view closing, const std::vector<Order>& working) {
  std::string out = title(account, "Close position preview");
  out += account_line(account);
  auto it = std::back_inserter(out);
  fmt::format_to(it, "Position:       {} {}\n", symbol, optional_number(position.quantity));
  fmt::format_to(it, "Closed by:      {}\n", closing);
  for (const Order& o : working) fmt::format_to(it, "Also working:   {}\n", working_order_text(o));
  return out;
}

std::string order_side(const Order& order) {
  if (order.side) return ascii_upper(*order.side);
  if (order.quantity && *order.quantity != 0) return *order.quantity < 0 ? "SELL" : "BUY";
  return std::string();
}

std::string working_order_text(const Order& o) {
  const std::string side = order_side(o);
  return fmt::format(
      "Order {} {} {} {} {}{}", o.orderChainId.value_or(o.orderId.value_or("?")),
      side.empty() ? std::string("?") : side, o.quantity ? shortest_decimal(std::fabs(*o.quantity)) : std::string("?"),
      o.instrument.value_or("?"), o.type.value_or("?"), o.limitPrice ? " " + price_text(*o.limitPrice) : std::string());
}

std::string closing_order_refusal(const Order& closing) {
  return fmt::format("A closing order is already working: {}; cancel it first with orvane-cli order cancel {}",
                     working_order_text(closing), closing.orderChainId.value_or(closing.orderId.value_or("?")));
}

std::string working_orders_warning(std::string_view symbol, const std::vector<Order>& others) {
  if (others.size() == 1) {
    return fmt::format(
        "1 other working order of {} stays working after the close and can open a new position (orvane-cli order "
        "cancel {} cancels it)",
        symbol, others.front().orderChainId.value_or(others.front().orderId.value_or("?")));
  }
  return fmt::format(
      "{} other working orders of {} stay working after the close and can open a new position (orvane-cli order "
      "cancel --all --symbol {} cancels them)",
      others.size(), symbol, symbol);
}

std::string confirmation_question(const PreviewAccount& account, std::string_view what) {
  if (account.live) {
    return fmt::format("This is a LIVE account. Type its id ({}) to {}: ", account.id, what);
  }
  std::string question(what);
  if (!question.empty()) question[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(question[0])));
  return question + "? [y/N] ";
}

bool confirms(const PreviewAccount& account, const std::optional<std::string>& answer) {
  if (!answer) return false;
  std::string text = *answer;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(text.begin());
  if (account.live) return text == account.id;
  const std::string lower = ascii_lower(text);
  return lower == "y" || lower == "yes";
}

}  // namespace orvane::cli
