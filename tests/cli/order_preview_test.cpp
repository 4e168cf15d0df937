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

ShortLocateRequest locate(std::string id, std::string symbol, ShortLocateStatus status, std::int64_t requested,
                          std::int64_t available) {
  ShortLocateRequest l;
  l.id = std::move(id);
  l.symbol = std::move(symbol);
  l.destination = "LOCB";
  l.status = status;
  l.requestedQuantity = requested;
  l.availableQuantity = available;
  return l;
}

OrderSpec spec_of(std::string side, double quantity, std::string symbol = "GME") {
  OrderSpec o;
  o.side = std::move(side);
  o.quantity = quantity;
  o.symbol = std::move(symbol);
  o.order_type = "LIMIT";
  o.limit_price = 24.9;
  o.time_in_force = "DAY";
  return o;
}

// The preview's lines of a short sale, a cover and a closed market, and the warnings of a
// short sale the broker may refuse.
TEST(OrderPreview, SituationLines) {
  BorrowVerdict htb;
  htb.status = BorrowVerdict::Status::HardToBorrow;
  BorrowVerdict ibkr_etb;
  ibkr_etb.status = BorrowVerdict::Status::EasyToBorrow;
  ibkr_etb.shortable_shares = 250000;
  BorrowVerdict not_shortable;
  not_shortable.status = BorrowVerdict::Status::NotShortable;
  BorrowVerdict raw;
  raw.status = BorrowVerdict::Status::Raw;
  raw.raw = "maybe";
  const std::vector<ShortLocateRequest> locates = {
      locate("880001", "GME", ShortLocateStatus::Quoted, 500, 500),
      locate("880002", "gme", ShortLocateStatus::Pending, 100, 0),
      locate("880003", "GME", ShortLocateStatus::Expired, 100, 100),
      locate("880004", "TSLA", ShortLocateStatus::Accepted, 100, 100),
  };
  struct Case {
    const char* name;
    OrderSpec order;
    double held;
    BorrowVerdict borrow;
    std::optional<std::vector<ShortLocateRequest>> locates;
    std::optional<bool> open;
    const char* lines;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"a buy with nothing held", spec_of("BUY", 10), 0, htb, locates, true, "", {}},
      {"a sell of less than is held", spec_of("SELL", 10), 25, htb, locates, true, "", {}},
      {"a sell of all that is held", spec_of("SELL", 25), 25, not_shortable, locates, std::nullopt, "", {}},
      {"a sell that opens a short, IBKR",
       spec_of("SELL", 10),
       0,
       ibkr_etb,
       std::nullopt,
       std::nullopt,
       "SHORT SALE:     opens a short position of 10; borrow: ETB (Easy to Borrow), 250000 shares shortable\n",
       {}},
      {"a sell past a long position, DXtrade, hard to borrow, no locate accepted",
       spec_of("SELL", 150),
       100,
       htb,
       locates,
       true,
       "SHORT SALE:     sells the 100 held and 50 short; borrow: HTB (Hard to Borrow)\n"
       "Locate:         880001 Quoted: 500 shares via LOCB\n"
       "Locate:         880002 Pending: 100 shares via LOCB\n",
       {"GME is hard to borrow and no locate of it is accepted: the platform may reject the short sale (orvane-cli "
        "locate request GME 50 asks for one)"}},
      {"a sell that adds to a short, an accepted locate",
       spec_of("SELL", 10, "TSLA"),
       -25,
       htb,
       locates,
       true,
       "SHORT SALE:     adds 10 to the short position of 25; borrow: HTB (Hard to Borrow)\n"
       "Locate:         880004 Accepted: 100 shares via LOCB\n",
       {}},
      {"no locate of the symbol",
       spec_of("SELL", 10, "AMC"),
       0,
       raw,
       locates,
       false,
       "Market closed: the order waits for the open\n"
       "SHORT SALE:     opens a short position of 10; borrow: maybe (raw)\n"
       "Locates:        none for AMC\n",
       {}},
      {"not shortable, the broker does not say",
       spec_of("SELL", 10),
       0,
       not_shortable,
       std::nullopt,
       std::nullopt,
       "SHORT SALE:     opens a short position of 10; borrow: Not shortable\n",
       {"GME is not shortable: the broker may reject the short sale"}},
      {"no verdict",
       spec_of("SELL", 0.5),
       0,
       BorrowVerdict{},
       std::nullopt,
       std::nullopt,
       "SHORT SALE:     opens a short position of 0.5; borrow: --\n",
       {}},
      {"a buy of part of a short",
       spec_of("BUY", 10),
       -25,
       htb,
       locates,
       true,
       "Covers short:   buys back 10 of the short position of 25\n",
       {}},
      {"a buy of the whole short",
       spec_of("BUY", 25),
       -25,
       htb,
       locates,
       false,
       "Market closed: the order waits for the open\n"
       "Covers short:   buys back the whole short position of 25\n",
       {}},
      {"a buy past the short",
       spec_of("BUY", 40),
       -25,
       htb,
       locates,
       true,
       "Covers short:   buys back the short position of 25 and opens a long position of 15\n",
       {}},
  };
  for (const Case& c : cases) {
    const OrderSituation situation{c.held, c.borrow, c.locates, c.open};
    EXPECT_EQ(render_situation(c.order, situation), c.lines) << c.name;
    EXPECT_EQ(short_sale_warnings(c.order, situation), c.warnings) << c.name;
  }
}

// A market order while the market is closed fills at the opening price: asked about as a far
// price is. A limit order, or an open market, is not.
TEST(OrderPreview, ClosedMarketWarning) {
  OrderSpec market = spec_of("BUY", 1);
  market.order_type = "MARKET";
  market.limit_price.reset();
  PriceUpdate quote;
  quote.last = 4.505;
  const OrderSituation closed{0, {}, std::nullopt, false};
  EXPECT_EQ(closed_market_warning(market, closed, quote),
            "The market is closed: the market order fills at the opening price, which can be far from the last price "
            "4.505");
  EXPECT_EQ(closed_market_warning(market, closed, std::nullopt),
            "The market is closed: the market order fills at the opening price, whatever it is");
  EXPECT_EQ(closed_market_warning(spec_of("BUY", 1), closed, quote), std::nullopt);
  EXPECT_EQ(closed_market_warning(market, OrderSituation{0, {}, std::nullopt, true}, quote), std::nullopt);
  EXPECT_EQ(closed_market_warning(market, OrderSituation{}, quote), std::nullopt);
}

// The dry run's document: what the order would send, in JSON and CSV.
TEST(OrderPreview, DryRunDocument) {
  BorrowVerdict htb;
  htb.status = BorrowVerdict::Status::HardToBorrow;
  OrderDryRun d{PreviewAccount{"DX-PAPER-1001", false},
                spec_of("SELL", 10),
                "gwt-uid-1",
                R"({"orderSide":"SELL","requestId":"gwt-uid-1"})",
                std::nullopt,
                Result<OrderPrecheck>(OrderPrecheck{347111.6, -249, false, "{}"}),
                OrderSituation{0, htb, std::vector<ShortLocateRequest>{}, true},
                {"GME is hard to borrow"}};
  EXPECT_EQ(format_order_dry_run(d, OutputFormat::Json),
            R"({
  "account": "DX-PAPER-1001",
  "live": false,
  "symbol": "GME",
  "side": "SELL",
  "type": "LIMIT",
  "quantity": 10.0,
  "limitPrice": 24.9,
  "stopPrice": null,
  "timeInForce": "DAY",
  "requestId": "gwt-uid-1",
  "lastPrice": null,
  "precheck": {
    "resultingBuyingPower": 347111.6,
    "buyingPowerEffect": -249.0,
    "patternDayTrader": false,
    "error": null
  },
  "shortSale": true,
  "shortQuantity": 10.0,
  "borrow": {
    "status": "HTB",
    "raw": null,
    "shortable": null,
    "shortableShares": null,
    "unavailableReason": null
  },
  "marketOpen": true,
  "warnings": [
    "GME is hard to borrow"
  ],
  "request": {
    "orderSide": "SELL",
    "requestId": "gwt-uid-1"
  }
}
)");
  // IBKR: no pre-check; a failed one names its error.
  d.precheck.reset();
  d.situation.market_open.reset();
  d.warnings.clear();
  d.request_text = "not json";
  EXPECT_EQ(format_order_dry_run(d, OutputFormat::Csv),
            "account,live,symbol,side,type,quantity,limitPrice,stopPrice,timeInForce,requestId,lastPrice,"
            "precheck.resultingBuyingPower,precheck.buyingPowerEffect,precheck.patternDayTrader,precheck.error,"
            "shortSale,shortQuantity,borrow.status,borrow.raw,borrow.shortable,borrow.shortableShares,"
            "borrow.unavailableReason,marketOpen,warnings,request\n"
            "DX-PAPER-1001,false,GME,SELL,LIMIT,10.0,24.9,,DAY,gwt-uid-1,,,,,,true,10.0,HTB,,,,,,[],not json\n");
  d.precheck = Result<OrderPrecheck>(fail(CoreError::http("HTTP 500")));
  const auto failed = format_order_dry_run(d, OutputFormat::Csv);
  EXPECT_THAT(failed, HasSubstr(",gwt-uid-1,,,,,HTTP error: HTTP 500,true,"));
}

// position close --all: its preview, the dry run's document of the closes, and the report.
TEST(OrderPreview, CloseAllDocuments) {
  const PreviewAccount account{"DU1234567", false};
  Position aapl;
  aapl.quantity = 150;
  Position msft;
  msft.quantity = 40;
  Position tsla;
  tsla.quantity = -25;
  Order other;
  other.orderChainId = "91";
  other.side = "BUY";
  other.quantity = 50;
  other.instrument = "AAPL";
  other.type = "LIMIT";
  other.limitPrice = 176.5;
  const std::vector<CloseItem> items = {
      {aapl, "AAPL", "SELL 150 at market", "101", {other}, std::nullopt},
      {msft, "MSFT", "", "", {}, "A closing order is already working: Order 92 SELL 40 MSFT STOP_LIMIT 405"},
      {tsla, "TSLA", "BUY 25 at market", "102", {}, std::nullopt},
  };
  EXPECT_EQ(render_close_all_preview(account, items),
            "=== Close all positions preview ===\n"
            "Account:        DU1234567 (Paper)\n"
            "Position:       AAPL 150\n"
            "Closed by:      SELL 150 at market\n"
            "Request id:     101\n"
            "Also working:   Order 91 BUY 50 AAPL LIMIT 176.5\n"
            "Left out:       MSFT 40: A closing order is already working: Order 92 SELL 40 MSFT STOP_LIMIT 405\n"
            "Position:       TSLA -25\n"
            "Closed by:      BUY 25 at market\n"
            "Request id:     102\n");
  EXPECT_THAT(render_close_all_preview(PreviewAccount{"U7", true}, {}),
              ::testing::StartsWith("=== LIVE Close all positions preview: real money ===\n"));

  const std::vector<CloseDryRun> closes = {{"AAPL", 150, true, "101", R"({"action":"SELL"})"},
                                           {"TSLA", -25, false, "gwt-uid-2", R"({"requestId":"gwt-uid-2"})"}};
  EXPECT_EQ(format_close_dry_runs(account, closes, OutputFormat::Csv, false),
            "account,symbol,position,closedBy,side,quantity,requestId,request\n"
            "DU1234567,AAPL,150.0,MARKET_ORDER,SELL,150.0,101,\"{\"\"action\"\":\"\"SELL\"\"}\"\n"
            "DU1234567,TSLA,-25.0,POSITION_CLOSE,BUY,25.0,gwt-uid-2,\"{\"\"requestId\"\":\"\"gwt-uid-2\"\"}\"\n");
  EXPECT_EQ(format_close_dry_runs(account, {}, OutputFormat::Json, false), "[]\n");
  EXPECT_EQ(format_close_dry_runs(account, {closes[1]}, OutputFormat::Json, true),
            R"({
  "account": "DU1234567",
  "symbol": "TSLA",
  "position": -25.0,
  "closedBy": "POSITION_CLOSE",
  "side": "BUY",
  "quantity": 25.0,
  "requestId": "gwt-uid-2",
  "request": {
    "requestId": "gwt-uid-2"
  }
}
)");

  Order filled;
  filled.orderId = "101";
  filled.filledQuantity = 150;
  filled.averagePrice = 189.11;
  const std::vector<CloseReport> reports = {
      {"AAPL", 150, "101", "FILLED", "", std::nullopt, filled},
      {"TSLA", -25, "102", "UNKNOWN", "no status within 10 s", std::nullopt, std::nullopt},
      {"SPY", 5, "gwt-uid-3", "CLOSED", "", 0.0, std::nullopt},
      {"MSFT", 40, "", "LEFT_OUT", "A closing order is already working", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(format_close_reports(reports, OutputFormat::Csv),
            "symbol,position,requestId,status,remaining,orderId,filledQuantity,averagePrice,reason\n"
            "AAPL,150.0,101,FILLED,,101,150.0,189.11,\n"
            "TSLA,-25.0,102,UNKNOWN,,,,,no status within 10 s\n"
            "SPY,5.0,gwt-uid-3,CLOSED,0.0,,,,\n"
            "MSFT,40.0,,LEFT_OUT,,,,,A closing order is already working\n");
  EXPECT_EQ(format_close_reports({reports[3]}, OutputFormat::Json),
            R"([
  {
    "symbol": "MSFT",
    "position": 40.0,
    "requestId": null,
    "status": "LEFT_OUT",
    "remaining": null,
    "orderId": null,
    "filledQuantity": null,
    "averagePrice": null,
    "reason": "A closing order is already working"
  }
]
)");
  EXPECT_EQ(format_close_reports({}, OutputFormat::Csv),
            "symbol,position,requestId,status,remaining,orderId,filledQuantity,averagePrice,reason\n");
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
