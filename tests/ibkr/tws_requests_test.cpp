// Request encoders: the exact bytes each request puts on the wire.

#include <gtest/gtest.h>

#include "ibkr/support/bytes.hpp"
#include "ibkr/support/scenario.hpp"
#include "tws/requests.hpp"
#include "tws_gateway/server_messages.hpp"

namespace orvane::tws {
namespace {

using testing_ibkr::framed;
using testing_ibkr::stock;

TEST(TwsRequests, HandshakeAnnouncesExactlyVersion176) {
  EXPECT_EQ(encode_handshake(), std::string("API\0\0\0\0\x09v176..176", 17));
}

TEST(TwsRequests, FixedLayouts) {
  struct Case {
    Result<std::string> bytes;
    std::string expected;
  };
  Contract aapl;
  aapl.symbol = "AAPL";
  aapl.sec_type = "STK";
  aapl.exchange = "SMART";
  aapl.currency = "USD";
  const Case cases[] = {
      {encode_start_api(2001), framed("71|2|2001||")},
      {encode_req_ids(), framed("8|1|1|")},
      {encode_req_managed_accts(), framed("17|1|")},
      {encode_req_positions(), framed("61|1|")},
      {encode_cancel_positions(), framed("64|1|")},
      {encode_req_all_open_orders(), framed("16|1|")},
      {encode_req_account_summary(5, "All", "NetLiquidation,$LEDGER:ALL"),
       framed("62|1|5|All|NetLiquidation,$LEDGER:ALL|")},
      {encode_cancel_account_summary(5), framed("63|1|5|")},
      {encode_req_pnl(6, "DU111", ""), framed("92|6|DU111||")},
      {encode_cancel_pnl(6), framed("93|6|")},
      {encode_cancel_order(12), framed("4|1|12||")},
      {encode_req_matching_symbols(7, "AAP"), framed("81|7|AAP|")},
      {encode_req_contract_details(8, aapl), framed("9|8|8|0|AAPL|STK||0|||SMART||USD|||0||||")},
      // Streaming, generic ticks 236, no delta-neutral contract, no regulatory snapshot.
      {encode_req_mkt_data(9, aapl, "236", false), framed("1|11|9|0|AAPL|STK||0|||SMART||USD|||0|236|0|0||")},
      {encode_cancel_mkt_data(9), framed("2|2|9|")},
      {encode_req_market_data_type(kMarketDataDelayed), framed("59|1|3|")},
      {encode_req_completed_orders(false), framed("99|0|")},
      {encode_req_executions(10, ExecutionFilter{0, "DU111", "", "", "", "", ""}), framed("7|3|10|0|DU111||||||")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.bytes.has_value()) << c.bytes.error().message();
    EXPECT_EQ(*c.bytes, c.expected);
  }
}

TEST(TwsRequests, PlaceOrderCarriesContractAndOrderAtTheirPositions) {
  OrderRequest order;
  order.action = "SELL";
  order.total_quantity = 25;
  order.order_type = "LMT";
  order.lmt_price = 150.25;
  order.tif = "GTC";
  order.account = "DU111";
  Contract contract = stock(0, "AAPL");
  auto bytes = encode_place_order(7, contract, order);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->substr(4, 60),
            testing_ibkr::nul("3|7|0|AAPL|STK||0|||SMART||USD|||||SELL|25|LMT|150.25||GTC||DU111|").substr(0, 60));

  auto fields = split_fields(bytes->substr(4));
  ASSERT_TRUE(fields.has_value());
  auto placed = sandbox::tws::read_place_order(*fields);
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_EQ(placed->order_id, 7);
  EXPECT_EQ(placed->contract, testing_ibkr::gateway_stock(0, "AAPL"));
  EXPECT_EQ(placed->action, "SELL");
  EXPECT_EQ(placed->total_quantity, 25);
  EXPECT_EQ(placed->order_type, "LMT");
  EXPECT_EQ(placed->lmt_price, 150.25);
  EXPECT_EQ(placed->aux_price, std::nullopt);
  EXPECT_EQ(placed->tif, "GTC");
  EXPECT_EQ(placed->account, "DU111");
  EXPECT_TRUE(placed->transmit);
}

TEST(TwsRequests, TextWithNulIsRefusedNotSent) {
  auto bytes = encode_req_matching_symbols(7, std::string("AA\0"
                                                          "17|1",
                                                          7));
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message(), "field 3 of the request contains a NUL character");
  Contract contract = stock(0, std::string("A\0B", 3));
  EXPECT_FALSE(encode_place_order(1, contract, OrderRequest{}).has_value());
}

}  // namespace
}  // namespace orvane::tws
