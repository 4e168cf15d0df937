// Decoding of incoming TWS messages (version 176 layouts) from literal bytes, and the
// gateway's encoders read back by the client's decoders field for field.

#include <gtest/gtest.h>

#include <random>

#include "ibkr/support/bytes.hpp"
#include "ibkr/support/scenario.hpp"
#include "tws/messages.hpp"
#include "tws_gateway/server_messages.hpp"

namespace orvane::tws {
namespace {

using testing_ibkr::nul;
namespace gw = sandbox::tws;

Message decoded(std::string_view text) {
  auto m = decode_body(nul(text));
  EXPECT_TRUE(m.has_value()) << m.error().text;
  return m ? *m : Message(UnknownMessage{-1});
}

DecodeError failure(std::string_view text) {
  auto m = decode_body(nul(text));
  EXPECT_FALSE(m.has_value());
  return m ? DecodeError{} : m.error();
}

Fields without_last(Fields f) {
  f.pop_back();
  return f;
}

TEST(TwsDecode, ManagedAccountsAndNextValidId) {
  EXPECT_EQ(decoded("15|1|DU111,U222,|"), Message(ManagedAccounts{{"DU111", "U222"}}));
  EXPECT_EQ(decoded("15|1||"), Message(ManagedAccounts{}));
  EXPECT_EQ(decoded("9|1|42|"), Message(NextValidId{42}));
}

TEST(TwsDecode, PositionRow) {
  auto m = std::get<PositionData>(decoded("61|3|DU111|76792991|TSLA|STK||0|||NASDAQ|USD|TSLA|NMS|-200|10.5|"));
  EXPECT_EQ(m.account, "DU111");
  EXPECT_EQ(m.contract.con_id, 76792991);
  EXPECT_EQ(m.contract.symbol, "TSLA");
  EXPECT_EQ(m.contract.sec_type, "STK");
  EXPECT_EQ(m.contract.exchange, "NASDAQ");
  EXPECT_EQ(m.contract.currency, "USD");
  EXPECT_EQ(m.contract.trading_class, "NMS");
  EXPECT_EQ(m.position, -200);
  EXPECT_EQ(m.avg_cost, 10.5);
  EXPECT_EQ(decoded("62|1|"), Message(PositionEnd{}));
}

TEST(TwsDecode, OrderStatusHasNoVersionField) {
  auto m = std::get<OrderStatus>(decoded("3|12|Submitted|4|6|320.25|1000012|0|320.25|2001||0|"));
  EXPECT_EQ(m.order_id, 12);
  EXPECT_EQ(m.status, "Submitted");
  EXPECT_EQ(m.filled, 4);
  EXPECT_EQ(m.remaining, 6);
  EXPECT_EQ(m.avg_fill_price, 320.25);
  EXPECT_EQ(m.perm_id, 1000012);
  EXPECT_EQ(m.client_id, 2001);
  EXPECT_EQ(decoded("53|1|"), Message(OpenOrderEnd{}));
}

TEST(TwsDecode, AccountSummaryPnlAndErrors) {
  EXPECT_EQ(decoded("63|1|9|DU111|NetLiquidation|100000.50|USD|"),
            Message(AccountSummary{9, "DU111", "NetLiquidation", "100000.50", "USD"}));
  EXPECT_EQ(decoded("64|1|9|"), Message(AccountSummaryEnd{9}));
  // Unset P&L figures come as the largest double or as an empty field.
  EXPECT_EQ(decoded("94|5|42.5|1.7976931348623157E308||"), Message(PnL{5, 42.5, std::nullopt, std::nullopt}));
  EXPECT_EQ(decoded("94|5|1|2|-3|"), Message(PnL{5, 1.0, 2.0, -3.0}));
  EXPECT_EQ(decoded("4|2|-1|2104|Market data farm connection is OK:usfarm||"),
            Message(ErrorMessage{-1, 2104, "Market data farm connection is OK:usfarm", ""}));
  EXPECT_EQ(decoded("52|1|8|"), Message(ContractDataEnd{8}));
}

TEST(TwsDecode, SymbolSamplesWithDerivativeTypesAndDescription) {
  auto m = std::get<SymbolSamples>(
      decoded("79|3|2|265598|AAPL|STK|NASDAQ|USD|2|OPT|WAR|APPLE INC||999|AAPL1|OPT|NASDAQ|USD|0|||"));
  EXPECT_EQ(m.req_id, 3);
  ASSERT_EQ(m.descriptions.size(), 2u);
  EXPECT_EQ(m.descriptions[0].contract.con_id, 265598);
  EXPECT_EQ(m.descriptions[0].contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(m.descriptions[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
  EXPECT_EQ(m.descriptions[0].contract.description, "APPLE INC");
  EXPECT_EQ(m.descriptions[1].contract.sec_type, "OPT");
  EXPECT_TRUE(m.descriptions[1].derivative_sec_types.empty());
  EXPECT_EQ(failure("79|3|1000000|").text,
            "malformed symbolSamples message: field nContractDescriptions announces 1000000 items but only 0 fields "
            "follow");
}

TEST(TwsDecode, ContractDataReadsBackWhatTheGatewayWrites) {
  auto details = testing_ibkr::demo_scenario().contracts.at(0);
  Fields fields = gw::contract_data(8, details);
  auto m = decode_message(fields);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  EXPECT_EQ(std::get<ContractData>(*m), (ContractData{8, testing_ibkr::client_details(details)}));
  auto short_one = decode_message(without_last(fields));
  ASSERT_FALSE(short_one.has_value());
  EXPECT_EQ(short_one.error(),
            (DecodeError{in::kContractData, 8,
                         "malformed contractData message: it ends before field suggestedSizeIncrement"}));
}

TEST(TwsDecode, OpenOrderReadsEveryFieldTheGatewayWrites) {
  auto scenario = testing_ibkr::demo_scenario();
  for (const auto& row : scenario.open_orders) {
    Fields fields = gw::open_order(row);
    auto m = decode_message(fields);
    ASSERT_TRUE(m.has_value()) << m.error().text;
    const auto& o = std::get<OpenOrder>(*m);
    EXPECT_EQ(o.order_id, row.order_id);
    EXPECT_EQ(o.contract.symbol, row.contract.symbol);
    EXPECT_EQ(o.contract.con_id, row.contract.con_id);
    EXPECT_EQ(o.order.action, row.action);
    EXPECT_EQ(o.order.total_quantity, row.total_quantity);
    EXPECT_EQ(o.order.order_type, row.order_type);
    EXPECT_EQ(o.order.lmt_price, row.lmt_price);
    EXPECT_EQ(o.order.aux_price, row.aux_price);
    EXPECT_EQ(o.order.tif, row.tif);
    EXPECT_EQ(o.order.account, row.account);
    EXPECT_EQ(o.status, row.state);
    // Every field is consumed: one less and the decoder notices.
    auto short_one = decode_message(without_last(fields));
    ASSERT_FALSE(short_one.has_value());
    EXPECT_EQ(short_one.error().key, row.order_id);
    EXPECT_EQ(short_one.error().text, "malformed openOrder message: it ends before field midOffsetAtHalf");
  }
}

gw::CompletedOrderRow completed_row() {
  gw::CompletedOrderRow row;
  row.contract = testing_ibkr::gateway_stock(265598, "AAPL");
  row.action = "SELL";
  row.total_quantity = 20;
  row.order_type = "LMT";
  row.lmt_price = 181.5;
  row.tif = "GTC";
  row.account = "DU111";
  row.perm_id = 1888000001;
  row.status = "Filled";
  row.filled_quantity = 20;
  row.completed_status = "Filled Size: 20";
  return row;
}

gw::ExecutionRow execution_row() {
  gw::ExecutionRow row;
  row.order_id = 7;
  row.perm_id = 1888000001;
  row.client_id = 2001;
  row.contract = testing_ibkr::gateway_stock(265598, "AAPL");
  row.exec_id = "0001f4e8.65a1.01.01";
  row.account = "DU111";
  row.side = "SLD";
  row.shares = 5;
  row.price = 181.52;
  row.cum_qty = 20;
  row.avg_price = 181.51;
  return row;
}

TEST(TwsDecode, CompletedOrderReadsEveryFieldTheGatewayWrites) {
  Fields fields = gw::completed_order(completed_row(), "20240301 09:30:05 America/New_York");
  auto m = decode_message(fields);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  const auto& c = std::get<CompletedOrder>(*m);
  EXPECT_EQ(c.contract.symbol, "AAPL");
  EXPECT_EQ(c.contract.con_id, 265598);
  EXPECT_EQ(c.order.action, "SELL");
  EXPECT_EQ(c.order.total_quantity, 20);
  EXPECT_EQ(c.order.order_type, "LMT");
  EXPECT_EQ(c.order.lmt_price, 181.5);
  EXPECT_EQ(c.order.aux_price, std::nullopt);
  EXPECT_EQ(c.order.tif, "GTC");
  EXPECT_EQ(c.order.account, "DU111");
  EXPECT_EQ(c.order.perm_id, 1888000001);
  EXPECT_EQ(c.status, "Filled");
  EXPECT_EQ(c.filled_quantity, 20);
  EXPECT_EQ(c.completed_time, "20240301 09:30:05 America/New_York");
  EXPECT_EQ(c.completed_status, "Filled Size: 20");
  auto short_one = decode_message(without_last(fields));
  ASSERT_FALSE(short_one.has_value());
  EXPECT_EQ(short_one.error(), (DecodeError{in::kCompletedOrder, std::nullopt,
                                            "malformed completedOrder message: it ends before field midOffsetAtHalf"}));
  EXPECT_EQ(decoded("102|"), Message(CompletedOrdersEnd{}));
}

TEST(TwsDecode, ExecutionsAndBorrowTicks) {
  auto m = decode_message(gw::exec_details(12, execution_row(), "20240301-14:30:05"));
  ASSERT_TRUE(m.has_value()) << m.error().text;
  const auto& e = std::get<ExecDetails>(*m);
  EXPECT_EQ(e.req_id, 12);
  EXPECT_EQ(e.order_id, 7);
  EXPECT_EQ(e.contract.symbol, "AAPL");
  EXPECT_EQ(e.exec_id, "0001f4e8.65a1.01.01");
  EXPECT_EQ(e.time, "20240301-14:30:05");
  EXPECT_EQ(e.account, "DU111");
  EXPECT_EQ(e.side, "SLD");
  EXPECT_EQ(e.shares, 5);
  EXPECT_EQ(e.price, 181.52);
  EXPECT_EQ(e.perm_id, 1888000001);
  EXPECT_EQ(e.client_id, 2001);
  EXPECT_EQ(e.cum_qty, 20);
  EXPECT_EQ(e.avg_price, 181.51);
  EXPECT_EQ(decoded("55|1|12|"), Message(ExecDetailsEnd{12}));

  EXPECT_EQ(decoded("45|6|9|46|3|"), Message(TickGeneric{9, kTickShortable, 3}));
  EXPECT_EQ(decoded("2|6|9|89|250000|"), Message(TickSize{9, kTickShortableShares, 250000}));
  EXPECT_EQ(decoded("2|6|9|89||"), Message(TickSize{9, kTickShortableShares, std::nullopt}));
  // A tick that cannot be read still names its request, so that request sees the fault.
  EXPECT_EQ(failure("45|6|9|46|lots|"),
            (DecodeError{in::kTickGeneric, 9, "malformed tickGeneric message: field value is not a number: \"lots\""}));
}

TEST(TwsDecode, OpenOrderConditionsAreSkippedByKind) {
  Fields base = gw::open_order(testing_ibkr::demo_scenario().open_orders.at(0));
  // The conditions count sits 24 fields before the end in this layout.
  const std::size_t at = base.size() - 25;
  ASSERT_EQ(base[at], "0");
  auto with = [&](Fields condition_fields) {
    Fields f = base;
    f.erase(f.begin() + static_cast<std::ptrdiff_t>(at));
    condition_fields.insert(condition_fields.end(), {"0", "1"});  // ignoreRth, cancelOrder
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), condition_fields.begin(), condition_fields.end());
    return decode_message(f);
  };
  // A price condition (6 fields) and a time condition (3 fields).
  auto ok = with({"2", "1", "a", "1", "150", "265598", "SMART", "0", "3", "o", "0", "20240301 10:00:00"});
  EXPECT_TRUE(ok.has_value()) << ok.error().text;
  auto unknown = with({"1", "9", "a"});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text, "malformed openOrder message: unknown order condition type 9");
}

TEST(TwsDecode, FaultsCarryTheMessageIdAndTheKeyWhenKnown) {
  struct Case {
    const char* body;
    DecodeError error;
  };
  const Case cases[] = {
      {"63|1|9|DU111|", {in::kAccountSummary, 9, "malformed accountSummary message: it ends before field tag"}},
      {"63|1|x9|DU111|T|1|USD|",
       {in::kAccountSummary, std::nullopt,
        "malformed accountSummary message: field reqId is not a 32-bit integer: \"x9\""}},
      {"61|3|DU111|abc|AAPL|STK||0|||SMART|USD|AAPL|NMS|1|1|",
       {in::kPosition, std::nullopt, "malformed position message: field conId is not an integer: \"abc\""}},
      {"3|12|Filled|many|",
       {in::kOrderStatus, 12, "malformed orderStatus message: field filled is not a number: \"many\""}},
      {"94|5|1.5|x|", {in::kPnl, 5, "malformed pnl message: field unrealizedPnL is not a number: \"x\""}},
      {"4|2|17|oops|text||",
       {in::kErrMsg, 17, "malformed errMsg message: field errorCode is not a 32-bit integer: \"oops\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.body), c.error) << c.body;
  // A body whose last field lacks its NUL still names its message.
  auto unterminated = decode_body(nul("61|3|DU1"));
  ASSERT_FALSE(unterminated.has_value());
  EXPECT_EQ(unterminated.error().msg_id, in::kPosition);
}

TEST(TwsDecode, UnknownMessagesAreSkippedNotFailed) {
  EXPECT_EQ(decoded("999|1|whatever|"), Message(UnknownMessage{999}));
  EXPECT_EQ(decoded("12|1|1|0|0|1|150|100|"), Message(UnknownMessage{12}));  // market depth: not read here
  EXPECT_EQ(decoded("junk|"), Message(UnknownMessage{0}));
}

// Every message kind the gateway writes, as fields.
std::vector<Fields> sample_messages() {
  auto scenario = testing_ibkr::demo_scenario();
  return {
      gw::next_valid_id(7),
      gw::managed_accounts(scenario.managed_accounts),
      gw::position(scenario.positions[0]),
      gw::position_end(),
      gw::open_order(scenario.open_orders[0]),
      gw::open_order(scenario.open_orders[1]),
      gw::order_status(3, *scenario.open_orders[0].status),
      gw::open_order_end(),
      gw::account_summary(9, scenario.account_summary[1]),
      gw::account_summary_end(9),
      gw::pnl(5, 1, std::nullopt, 2),
      gw::symbol_samples(3, scenario.symbol_samples),
      gw::contract_data(8, scenario.contracts[0]),
      gw::contract_data_end(8),
      gw::error(8, 200, "No security definition has been found for the request"),
      gw::tick_generic(9, 46, 3),
      gw::tick_size(9, 89, 250000),
      gw::completed_order(completed_row(), "20240301-14:30:05"),
      gw::completed_orders_end(),
      gw::exec_details(12, execution_row(), "20240301-14:30:05"),
      gw::exec_details_end(12),
      Fields{"11",    "-1",     "7",     "265598", "AAPL",  "STK",     "",       "0",
             "",      "",       "SMART", "USD",    "AAPL",  "NMS",     "0001.1", "20240301 10:00:00",
             "DU111", "ISLAND", "BOT",   "10",     "150.5", "1000007", "2001",   "0",
             "10",    "150.5",  "",      "",       "",      "",        "1"},
      Fields{"59", "1", "0001.1", "1.25", "USD", "1.7976931348623157E308", "1.7976931348623157E308", ""},
  };
}

TEST(TwsDecode, EveryMessageNeedsAllItsFields) {
  for (const Fields& full : sample_messages()) {
    auto whole = decode_message(full);
    ASSERT_TRUE(whole.has_value()) << full[0] << ": " << whole.error().text;
    for (std::size_t n = 1; n < full.size(); ++n) {
      Fields cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      auto m = decode_message(cut);
      ASSERT_FALSE(m.has_value()) << "message " << full[0] << " cut to " << n << " fields still decoded";
      EXPECT_EQ(m.error().msg_id, std::stoi(full[0]));
    }
  }
}

TEST(TwsDecode, MutatedMessagesNeverBreakTheDecoder) {
  // Junk in every field, and random byte damage to whole bodies: each must decode or
  // fail with a reason, never crash or read out of bounds.
  const char* junk[] = {"x", "-1", "", "99999999999", "2147483647", "1e999", "-0", "\xff", "1,5"};
  std::mt19937 random(176);
  for (const Fields& full : sample_messages()) {
    for (std::size_t i = 1; i < full.size(); ++i) {
      for (const char* j : junk) {
        Fields f = full;
        f[i] = j;
        auto m = decode_message(f);
        if (!m) {
          EXPECT_FALSE(m.error().text.empty());
          EXPECT_EQ(m.error().msg_id, std::stoi(full[0]));
        }
      }
    }
    std::string body;
    for (const auto& field : full) body += field + '\0';
    for (int round = 0; round < 200; ++round) {
      std::string damaged = body;
      std::size_t edits = 1 + random() % 4;
      for (std::size_t e = 0; e < edits && !damaged.empty(); ++e) {
        std::size_t at = random() % damaged.size();
        switch (random() % 3) {
          case 0:
            damaged.erase(at, 1);
            break;
          case 1:
            damaged[at] = static_cast<char>(random() % 256);
            break;
          default:
            damaged.insert(at, 1, '\0');
            break;
        }
      }
      auto m = decode_body(damaged);
      if (!m) {
        EXPECT_FALSE(m.error().text.empty());
      }
    }
  }
}

TEST(TwsDecode, ServerHelloAcceptsOnlyVersion176) {
  auto hello = decode_server_hello(Fields{"176", "20240301 09:30:00 EST"});
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(*hello, (ServerHello{176, "20240301 09:30:00 EST"}));
  auto newer = decode_server_hello(Fields{"178", "x"});
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error().message(),
            "TWS/Gateway answered with API server version 178; this client speaks version 176 only");
  EXPECT_FALSE(decode_server_hello(Fields{"v176"}).has_value());
}

TEST(TwsDecode, ErrorText) {
  EXPECT_EQ(error_text(ErrorMessage{8, 200, "No security definition has been found for the request", ""}),
            "TWS error 200: No security definition has been found for the request");
}

}  // namespace
}  // namespace orvane::tws
