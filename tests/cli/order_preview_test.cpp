// The order's arguments and its preview as pure functions: the mistakes found before
// connecting, the order type the prices give, the price and buying-power warnings, and the
// answers that confirm.
#include "trading/order_preview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::cli {
namespace {

using ::testing::HasSubstr;

TEST(OrderArguments, CheckedBeforeConnecting) {
  struct Case {
    const char* quantity;
    std::optional<std::string> limit;
    const char* mistake;  // "" for none
  };
  const Case cases[] = {
      {"10", std::nullopt, ""},
      {"0.5", "189.12", ""},
      {"-5", std::nullopt, "Quantity must be a positive number: '-5'\n"},
      {"0", std::nullopt, "Quantity must be a positive number: '0'\n"},
      {"1e3", std::nullopt, "Quantity must be a positive number: '1e3'\n"},
      {"nan", std::nullopt, "Quantity must be a positive number: 'nan'\n"},
      {"10", "0", "The limit price must be a positive number: '0'\n"},
      {"10", "1.2.3", "The limit price must be a positive number: '1.2.3'\n"},
  };
  for (const Case& c : cases) {
    command::OrderPlace args;
    args.side = "BUY";
    args.symbol = "AAPL";
    args.quantity = c.quantity;
    args.limit = c.limit;
    EXPECT_EQ(order_argument_mistake(args).value_or(""), c.mistake) << c.quantity;
  }
  // Symbols as TWS writes them: letters, digits, '.', '-', '/' and one space inside.
  for (const char* symbol : {"AAPL", "BRK B", "BRK.B", "BF-B", "EUR/USD", "a1"}) {
    EXPECT_EQ(symbol_mistake(symbol), std::nullopt) << symbol;
  }
  for (const char* symbol :
       {"", " BRK", "BRK ", "BRK  B", "A B C", "AA;PL", "AA\tPL", "ÄPFEL", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
    command::OrderPlace bad_symbol;
    bad_symbol.symbol = symbol;
    bad_symbol.quantity = "1";
    EXPECT_THAT(order_argument_mistake(bad_symbol).value_or(""),
                HasSubstr("Invalid symbol '" + std::string(symbol) + "'"))
        << symbol;
  }
  EXPECT_EQ(symbol_mistake("A B C"),
            "Invalid symbol 'A B C': a symbol has 1 to 32 letters, digits, '.', '-', '/' and at most one space inside");

  command::OrderPlace stop;
  stop.quantity = "1";
  stop.stop = "10";
  EXPECT_THAT(order_broker_mistake(stop, BrokerKind::Ibkr).value_or(""), HasSubstr("--stop is not offered for IBKR"));
  EXPECT_EQ(order_broker_mistake(stop, BrokerKind::Dxtrade), std::nullopt);
}

TEST(OrderArguments, TypeFollowsThePricesGiven) {
  command::OrderPlace args;
  args.side = "SELL";
  args.symbol = "msft";
  args.quantity = "3";
  args.tif = "gtc";
  EXPECT_EQ(order_spec(args).order_type, "MARKET");
  args.limit = "400";
  EXPECT_EQ(order_spec(args).order_type, "LIMIT");
  args.stop = "401";
  EXPECT_EQ(order_spec(args).order_type, "STOP_LIMIT");
  args.limit.reset();
  OrderSpec spec = order_spec(args);
  EXPECT_EQ(spec.order_type, "STOP_MARKET");
  EXPECT_EQ(spec.symbol, "MSFT");
  EXPECT_EQ(spec.time_in_force, "GTC");
  EXPECT_EQ(spec.stop_price, 401.0);
}

TEST(OrderPreview, PriceWarnings) {
  struct Case {
    const char* name;
    const char* side;
    std::optional<double> limit;
    std::optional<double> stop;
    std::optional<double> last;  // nullopt with `quoted`: a quote without a last price
    bool quoted;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"market, no quote", "BUY", {}, {}, {}, false, {}},
      {"limit within 10 %", "BUY", 110, {}, 100, true, {}},  // exactly 10 % is not far
      {"buy limit below the last price", "BUY", 50, {}, 100, true, {}},
      {"buy limit far above",
       "BUY",
       250,
       {},
       189.11,
       true,
       {"The limit price 250 is 32.2 % above the last price 189.11"}},
      {"sell limit far below", "SELL", 89, {}, 100, true, {"The limit price 89 is 11.0 % below the last price 100"}},
      {"limit, no quote",
       "BUY",
       1800,
       {},
       {},
       false,
       {"The limit price 1800 cannot be checked: no last price within 5 s"}},
      {"limit, a quote without a last price",
       "SELL",
       20,
       {},
       {},
       true,
       {"The limit price 20 cannot be checked: the quote has no last price"}},
      // A stop-limit's limit is measured against its stop, not the last price.
      {"sell stop-limit near its stop", "SELL", 169, 170, 189.11, true, {}},
      {"sell stop-limit far through its stop",
       "SELL",
       150,
       170,
       189.11,
       true,
       {"The limit price 150 is 11.8 % below the stop price 170"}},
      {"buy stop-limit far through its stop",
       "BUY",
       230,
       200,
       189.11,
       true,
       {"The limit price 230 is 15.0 % above the stop price 200"}},
      {"sell stop below the last price", "SELL", {}, 170, 189.11, true, {}},
      {"buy stop above the last price", "BUY", {}, 200, 189.11, true, {}},
      {"sell stop above the last price",
       "SELL",
       {},
       195,
       189.11,
       true,
       {"The stop price 195 is at or above the last price 189.11: the sell stop would trigger at once"}},
      {"sell stop at the last price",
       "SELL",
       {},
       189.11,
       189.11,
       true,
       {"The stop price 189.11 is at or above the last price 189.11: the sell stop would trigger at once"}},
      {"buy stop below the last price",
       "BUY",
       {},
       180,
       189.11,
       true,
       {"The stop price 180 is at or below the last price 189.11: the buy stop would trigger at once"}},
      {"stop, no quote",
       "SELL",
       {},
       170,
       {},
       false,
       {"The stop price 170 cannot be checked: no last price within 5 s"}},
      {"stop-limit, no quote: only the stop needs the last price",
       "SELL",
       169,
       170,
       {},
       false,
       {"The stop price 170 cannot be checked: no last price within 5 s"}},
      {"stop-limit with both warnings",
       "SELL",
       150,
       195,
       189.11,
       true,
       {"The limit price 150 is 23.1 % below the stop price 195",
        "The stop price 195 is at or above the last price 189.11: the sell stop would trigger at once"}},
  };
  for (const Case& c : cases) {
    OrderSpec order;
    order.side = c.side;
    order.limit_price = c.limit;
    order.stop_price = c.stop;
    std::optional<PriceUpdate> quote;
    if (c.quoted) {
      quote = PriceUpdate{};
      quote->bid = 1;
      quote->last = c.last;
    }
    EXPECT_EQ(price_warnings(order, quote, "5 s"), c.warnings) << c.name;
  }
}

TEST(OrderPreview, NegativeBuyingPowerIsNamed) {
  OrderPrecheck low{-28998.4, -378000, false, "{}"};
  EXPECT_EQ(buying_power_warning(Result<OrderPrecheck>(low)),
            "The buying power after the order would be negative: -28998.40");
  OrderPrecheck enough{347111.6, -1890, false, "{}"};
  EXPECT_EQ(buying_power_warning(Result<OrderPrecheck>(enough)), std::nullopt);
  EXPECT_EQ(buying_power_warning(Result<OrderPrecheck>(OrderPrecheck{})), std::nullopt);  // none named
  EXPECT_EQ(buying_power_warning(Result<OrderPrecheck>(fail(CoreError::http("HTTP 500")))), std::nullopt);
  EXPECT_EQ(buying_power_warning(std::nullopt), std::nullopt);
}

TEST(OrderPreview, ConfirmingAnswers) {
  const PreviewAccount paper{"P-1", false};
  const PreviewAccount live{"L-1", true};
  for (const char* yes : {"y", "Y", "yes", " YES "}) EXPECT_TRUE(confirms(paper, std::string(yes))) << yes;
  for (const char* no : {"", "n", "no", "yess", "L-1"}) EXPECT_FALSE(confirms(paper, std::string(no))) << no;
  EXPECT_FALSE(confirms(paper, std::nullopt));
  EXPECT_TRUE(confirms(live, std::string("L-1")));
  for (const char* no : {"y", "yes", "l-1", "L-12"}) EXPECT_FALSE(confirms(live, std::string(no))) << no;
}

}  // namespace
}  // namespace orvane::cli
