// Order entry: request ids, the order and close payloads, the pre-check line, and the three
// operations against the sandbox platform.

#include "dxtrade/order_entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "dxtrade/push_test_support.hpp"
#include "dxtrade/request_id.hpp"
#include "dxtrade/support/rest_fixture.hpp"
#include "dxtrade/ws_channel.hpp"
#include "support/regex.hpp"

namespace orvane::dxtrade {
namespace {

using namespace testing;
using ::orvane::testing::StderrCapture;
using test_support::MatchesFully;
using ::testing::HasSubstr;

// --- request ids -------------------------------------------------------------------------

TEST(RequestId, NumberIsTheBigEndianValueModulo9000Plus1000) {
  Uuid zero{};
  Uuid ones;
  ones.fill(0xff);
  Uuid sample = {0xf4, 0x7a, 0xc1, 0x0b, 0x58, 0xcc, 0x43, 0x72, 0xa5, 0x67, 0x0e, 0x02, 0xb2, 0xc3, 0xd4, 0x79};
  Uuid low{};
  low[14] = 0x28;
  low[15] = 0x23;  // 0x2823 = 10275, which is 1275 modulo 9000
  EXPECT_EQ(request_number(zero), 1000);
  EXPECT_EQ(request_number(ones), 8455);
  EXPECT_EQ(request_number(sample), 5553);
  EXPECT_EQ(request_number(low), 2275);
  EXPECT_EQ(uuid_text(sample), "f47ac10b-58cc-4372-a567-0e02b2c3d479");
  EXPECT_EQ(request_id(sample, "trk"), "gwt-uid-5553-trk");
  EXPECT_EQ(request_id(zero, ""), "gwt-uid-1000-");
}

TEST(RequestId, RandomUuidsAreVersion4AndFresh) {
  std::set<std::string> seen;
  std::set<int> numbers;
  for (int i = 0; i < 200; ++i) {
    Uuid u = random_uuid_v4();
    EXPECT_EQ(u[6] >> 4, 4);
    EXPECT_EQ(u[8] >> 6, 2);
    std::string text = uuid_text(u);
    EXPECT_THAT(text, MatchesFully("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    seen.insert(text);
    int n = request_number(u);
    EXPECT_GE(n, 1000);
    EXPECT_LE(n, 9999);
    numbers.insert(n);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_GT(numbers.size(), 150u);  // spread over the range, not one fixed value
}

// --- payloads ----------------------------------------------------------------------------

OrderPayloadInput limit_buy() {
  return {.account_id = "123",
          .symbol = "ABC",
          .side = "BUY",
          .order_type = "LIMIT",
          .quantity = 100,
          .limit_price = 12.5,
          .time_in_force = "DAY",
          .request_id = "gwt-uid-4242-trk"};
}

TEST(OrderPayload, LimitBuyInAscendingKeyOrder) {
  EXPECT_EQ(order_payload(limit_buy()),
            R"({"accountId":"123","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"ABC"}],)"
            R"("limitPrice":12.5,"orderSide":"BUY","orderType":"LIMIT","quantity":100,)"
            R"("requestId":"gwt-uid-4242-trk","timeInForce":"DAY"})");
}

TEST(OrderPayload, OptionalMembers) {
  struct Case {
    std::string name;
    OrderPayloadInput input;
    std::string expected;
  };
  auto with = [](const std::function<void(OrderPayloadInput&)>& change) {
    OrderPayloadInput o = limit_buy();
    change(o);
    return o;
  };
  const std::string legs = R"("legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"ABC"}])";
  const std::string tail = R"("requestId":"gwt-uid-4242-trk","timeInForce":"DAY"})";
  const Case cases[] = {
      {"market ignores a limit price", with([](OrderPayloadInput& o) { o.order_type = "MARKET"; }),
       R"({"accountId":"123",)" + legs + R"(,"orderSide":"BUY","orderType":"MARKET","quantity":100,)" + tail},
      {"stop limit sends both prices", with([](OrderPayloadInput& o) {
         o.order_type = "STOP_LIMIT";
         o.stop_price = 12;
       }),
       R"({"accountId":"123",)" + legs +
           R"(,"limitPrice":12.5,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":100,)"
           R"("requestId":"gwt-uid-4242-trk","stopPrice":12.0,"timeInForce":"DAY"})"},
      {"stop market sends only the stop", with([](OrderPayloadInput& o) {
         o.order_type = "STOP_MARKET";
         o.stop_price = 11.25;
       }),
       R"({"accountId":"123",)" + legs +
           R"(,"orderSide":"BUY","orderType":"STOP_MARKET","quantity":100,)"
           R"("requestId":"gwt-uid-4242-trk","stopPrice":11.25,"timeInForce":"DAY"})"},
      {"limit without a price", with([](OrderPayloadInput& o) { o.limit_price.reset(); }),
       R"({"accountId":"123",)" + legs + R"(,"orderSide":"BUY","orderType":"LIMIT","quantity":100,)" + tail},
      {"route, instrument id, position effect, no account", with([](OrderPayloadInput& o) {
         o.account_id = "";
         o.default_stock_route = "R";
         o.instrument_id = "12345";
         o.position_effect = "CLOSING";
       }),
       R"({"accountId":"","additionalParameters":{"DXBRO_ROUTING":"R"},)"
       R"("legs":[{"instrumentId":12345,"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"ABC"}],)"
       R"("limitPrice":12.5,"orderSide":"BUY","orderType":"LIMIT","quantity":100,)" +
           tail},
      {"texts are JSON-escaped", with([](OrderPayloadInput& o) {
         o.symbol = "A\"B\\";
         o.time_in_force = "G\nTC";
       }),
       R"({"accountId":"123","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"A\"B\\"}],)"
       R"("limitPrice":12.5,"orderSide":"BUY","orderType":"LIMIT","quantity":100,)"
       R"("requestId":"gwt-uid-4242-trk","timeInForce":"G\nTC"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(order_payload(c.input), c.expected) << c.name;
}

TEST(OrderPayload, InstrumentIdOnlyWhenItIsAnInt64) {
  const std::pair<std::optional<std::string_view>, std::string> cases[] = {
      {"12345", R"("instrumentId":12345,)"},
      {"-7", R"("instrumentId":-7,)"},
      {"+8", R"("instrumentId":8,)"},
      {"9223372036854775807", R"("instrumentId":9223372036854775807,)"},
      {"9223372036854775808", ""},
      {"12a", ""},
      {"", ""},
      {"+", ""},
      {" 1", ""},
      {std::nullopt, ""},
  };
  for (const auto& [id, member] : cases) {
    OrderPayloadInput o = limit_buy();
    o.instrument_id = id;
    EXPECT_THAT(order_payload(o), HasSubstr(R"("legs":[{)" + member + R"("positionEffect")")) << id.value_or("none");
  }
}

TEST(OrderPayload, SignedQuantity) {
  struct Case {
    std::string_view side;
    double quantity;
    std::string json;
  };
  const Case cases[] = {
      {"BUY", 100, "100"},
      {"SELL", 100, "-100"},
      {"SELL", -100, "-100"},  // the side decides the sign, not the given sign
      {"BUY", -100, "100"},
      {"sell", 100, "100"},  // only "SELL" exactly sells
      {"SELL", 0.5, "-0.5"},
      {"BUY", 0.5, "0.5"},
      {"BUY", 0, "0.0"},
      {"SELL", 0, "0.0"},
      {"BUY", 1e20, "9223372036854775807"},
      {"SELL", 1e20, "-9223372036854775808"},
      {"BUY", 1e15 + 0.5, "1000000000000000.5"},
      {"BUY", std::numeric_limits<double>::infinity(), "null"},
      {"BUY", std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signed_quantity_json(c.side, c.quantity), c.json) << c.side << " " << c.quantity;
  }
}

TEST(ClosePositionBody, MembersInFixedOrder) {
  EXPECT_EQ(close_position_body("A-1", "PC1", "AAA", "gwt-uid-1000-x"),
            R"({"positionKey":{"accountId":"A-1","positionCode":"PC1","symbol":"AAA"},"requestId":"gwt-uid-1000-x"})");
  EXPECT_EQ(close_position_body(std::nullopt, "P\"C", "AAA", "r"),
            R"({"positionKey":{"accountId":null,"positionCode":"P\"C","symbol":"AAA"},"requestId":"r"})");
}

TEST(CancelOrderUrl, ValuesArePercentEncoded) {
  EXPECT_EQ(cancel_order_url("https://h", "A-1", "5550001"),
            "https://h/api/orders/cancel?accountId=A-1&orderChainId=5550001");
  EXPECT_EQ(cancel_order_url("https://h", "A 1", "1&accountId=B-2"),
            "https://h/api/orders/cancel?accountId=A%201&orderChainId=1%26accountId%3DB-2");
}

TEST(PrecheckLine, SummaryOrRawAnswer) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"resultingBP":1234.567,"estimatedBPEffect":-12.34567,"metrics":{"potentialDayTrader":true}})",
       "[order] pre-check: resultingBP=1234.57, estimatedBPEffect=-12.3457, PDT=true\n"},
      {R"({"resultingBP":5})", "[order] pre-check: resultingBP=5.00, estimatedBPEffect=0.0000, PDT=false\n"},
      {R"({"resultingBP":5,"estimatedBPEffect":"x","metrics":{"potentialDayTrader":"yes"}})",
       "[order] pre-check: resultingBP=5.00, estimatedBPEffect=0.0000, PDT=false\n"},
      {R"({"resultingBP":"5"})", "[order] pre-check response: {\"resultingBP\":\"5\"}\n"},
      {R"([1,2])", "[order] pre-check response: [1,2]\n"},
      {"<html>busy</html>", "[order] pre-check response: <html>busy</html>\n"},
      {R"({"resultingBP":5} x)", "[order] pre-check response: {\"resultingBP\":5} x\n"},
      {"", "[order] pre-check response: \n"},
  };
  for (const auto& [body, line] : cases) EXPECT_EQ(precheck_line(body), line) << body;
  std::string long_text = std::string(499, 'a') + "\xc3\xa9" + "zzz";
  EXPECT_EQ(precheck_line(long_text), "[order] pre-check response: " + std::string(499, 'a') + "\xc3\xa9\n");
}

TEST(TradeRequestOutcome, OnlyAnAnswerOrAFailureBeforeWritingIsKnown) {
  using Kind = SendOutcome::Kind;
  auto answer = [](long status, std::optional<std::string> body_error = std::nullopt) {
    HttpResponse r;
    r.status = status;
    r.body = body_error ? "" : R"({"orderId":1})";
    r.body_error = std::move(body_error);
    return Result<HttpResponse>(r);
  };
  const Result<HttpResponse> transport = fail(CoreError::http("Connection reset by peer"));
  struct Case {
    const char* name;
    Result<HttpResponse> response;
    bool written;
    Kind kind;
  };
  const Case cases[] = {
      {"failure before anything was written", transport, false, Kind::Refused},
      {"failure after the request was written", transport, true, Kind::Unknown},
      {"gateway lost the platform's answer", answer(502), true, Kind::Unknown},
      {"gateway timed out", answer(504), true, Kind::Unknown},
      {"refused by the platform", answer(400), true, Kind::Refused},
      {"answered", answer(200), true, Kind::Answered},
      {"answered, body cut short", answer(200, "truncated"), true, Kind::Answered},
  };
  for (const Case& c : cases) {
    SendOutcome outcome = send_outcome(c.response, c.written);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    // Every outcome but a whole answer says why as an error, too.
    EXPECT_EQ(outcome.error.has_value(), c.name != std::string("answered")) << c.name;
  }
  SendOutcome answered = send_outcome(answer(200), true);
  EXPECT_EQ(answered.answer, R"({"orderId":1})");
  EXPECT_EQ(answered.ids, std::vector<std::string>{"1"});
  EXPECT_EQ(send_outcome(transport, false).error, CoreError::http("Connection reset by peer"));
  SendOutcome refused = send_outcome(answer(400), true);
  EXPECT_EQ(refused.error->code(), ErrorCode::http(400));
  EXPECT_EQ(refused.answer, refused.error->display());
  EXPECT_EQ(send_outcome(answer(200, "truncated"), true).error, CoreError::io("truncated"));
}

// The ids of the order chain and the order, as the platform writes them (text or integer).
TEST(TradeRequestOutcome, IdsTheAnswerNames) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {R"({"orderChainId":"5550001","orderId":5550002,"status":"ACCEPTED"})", {"5550001", "5550002"}},
      {R"({"orderId":"X-1","orderChainId":77})", {"77", "X-1"}},
      {R"({"orderChainId":1.5,"orderId":null,"status":"OK"})", {}},
      {R"({"status":"OK"})", {}},
      {R"([{"orderId":1}])", {}},
      {"Order 7 submitted", {}},
      {"", {}},
  };
  for (const auto& [answer, ids] : cases) EXPECT_EQ(answer_ids(answer), ids) << answer;
}

// An order, a cancel and a close answered with a redirect that would send them again: the
// platform has the request and may have acted on it, so the outcome is unknown, and nothing
// goes to the Location.
TEST(TradeRequestOutcome, ARedirectedRequestIsUnknownAndNotSentAgain) {
  auto platform = start_platform();
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  Position position;
  position.symbol = "AAA";
  position.positionKey = PositionKey{.instrumentId = "1", .positionCode = "PC1"};
  struct Case {
    std::string route;
    int status;
    std::function<Result<std::unique_ptr<TradeRequest>>()> prepare;
  };
  const std::vector<Case> cases = {
      {"POST /api/orders/single", 307,
       [&] {
         return client->prepare_order({.symbol = "AAA",
                                       .side = "BUY",
                                       .order_type = "LIMIT",
                                       .quantity = 1,
                                       .limit_price = 9.0,
                                       .time_in_force = "DAY"});
       }},
      {"DELETE /api/orders/cancel", 302, [&] { return client->prepare_cancel("A-1", "77"); }},
      {"POST /api/positions/close", 308, [&] { return client->prepare_close(position); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    platform->set_reaction(c.route, {.status = c.status, .headers = {{"Location", "/api/again"}}, .times = 1});
    auto request = c.prepare();
    ASSERT_TRUE(request) << request.error().display();
    SendOutcome outcome = (*request)->send();
    EXPECT_EQ(outcome.kind, SendOutcome::Kind::Unknown);
    const std::string path = c.route.substr(c.route.find(' ') + 1);
    const std::string method = c.route.substr(0, c.route.find(' '));
    const auto sent = platform->requests_to(path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(outcome.answer, "HTTP error: Refused to follow the redirect of " + method + " " + platform->base_url() +
                                  sent[0].target + " to " + platform->base_url() +
                                  "/api/again: it would send the request again");
  }
  EXPECT_TRUE(platform->requests_to("/api/again").empty());
}

TEST(TradeRequestOutcome, PrecheckAnswerForThePreview) {
  OrderPrecheck full =
      read_precheck(R"({"resultingBP":98000.5,"estimatedBPEffect":-1890,"metrics":{"potentialDayTrader":true}})");
  EXPECT_EQ(full.resulting_buying_power, 98000.5);
  EXPECT_EQ(full.buying_power_effect, -1890);
  EXPECT_TRUE(full.pattern_day_trader);
  OrderPrecheck bare = read_precheck(R"({"error":"no metrics"})");
  EXPECT_EQ(bare.resulting_buying_power, std::nullopt);
  EXPECT_EQ(bare.answer, R"({"error":"no metrics"})");
}

// --- against the platform ----------------------------------------------------------------

// Places a working LIMIT buy of 3 AAA at 9 by the trading steps; the ids its answer names
// (order chain id first).
std::vector<std::string> place_limit_order(DxTradeClient& client) {
  auto request = client.prepare_order({.symbol = "AAA",
                                       .side = "BUY",
                                       .order_type = "LIMIT",
                                       .quantity = 3,
                                       .limit_price = 9.0,
                                       .time_in_force = "DAY"});
  EXPECT_TRUE(request) << request.error().display();
  if (!request) return {};
  SendOutcome sent = (*request)->send();
  EXPECT_EQ(sent.kind, SendOutcome::Kind::Answered) << sent.answer;
  EXPECT_EQ(sent.ids.size(), 2u) << sent.answer;  // the order chain and the order
  return sent.ids;
}

TEST(PlaceOrder, PreCheckThenOrderWithTheSamePayload) {
  auto platform = start_platform();
  auto client = rest_client(*platform, {.default_stock_route = "SMART"});
  ASSERT_TRUE(client);
  StderrCapture capture;
  auto placed = client->place_order("AAA", "SELL", "LIMIT", 5, 10.5, std::nullopt, "GTC", std::nullopt, "1");
  std::string diag = capture.text();
  ASSERT_TRUE(placed) << placed.error().display();

  auto precheck = only_request(*platform, "/api/prospectiveMetrics/orders/single");
  auto order = only_request(*platform, "/api/orders/single");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      order.body, m, std::regex(R"re("requestId":"(gwt-uid-\d{4}-11111111-2222-3333-4444-555555555555)")re")))
      << order.body;
  std::string payload = R"({"accountId":"A-1","additionalParameters":{"DXBRO_ROUTING":"SMART"},)"
                        R"("legs":[{"instrumentId":1,"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAA"}],)"
                        R"("limitPrice":10.5,"orderSide":"SELL","orderType":"LIMIT","quantity":-5,"requestId":")" +
                        m[1].str() + R"(","timeInForce":"GTC"})";
  expect_xhr_request(precheck, *client, "POST", "/api/prospectiveMetrics/orders/single", payload);
  expect_xhr_request(order, *client, "POST", "/api/orders/single", payload);

  // The platform values 5 x 10.5 against the account's 4000 buying power.
  std::string base = platform->base_url();
  EXPECT_EQ(diag, "[order] payload: " + payload + "\n[order] POST " + base +
                      "/api/prospectiveMetrics/orders/single (pre-check)\n"
                      "[order] pre-check: resultingBP=3947.50, estimatedBPEffect=-52.5000, PDT=false\n"
                      "[order] POST " +
                      base + "/api/orders/single (order)\n");
  EXPECT_THAT(*placed, HasSubstr(R"("status":"ACCEPTED")"));

  // The platform reports the new working order on the push channel.
  auto events = events_of(wait_for_pushes(*platform, 1));
  ASSERT_EQ(events.size(), 1u);
  const auto& orders = std::get<event::Orders>(events[0]);
  EXPECT_EQ(orders.accountId, "A-1");
  ASSERT_EQ(orders.orders.size(), 2u);
  EXPECT_EQ(orders.orders[1].instrument, "AAA");
  EXPECT_EQ(orders.orders[1].side, "SELL");
  EXPECT_EQ(orders.orders[1].status, "WORKING");
  EXPECT_EQ(orders.orders[1].clientOrderId, m[1].str());
}

TEST(PlaceOrder, FailedPreCheckDoesNotStopTheOrder) {
  auto platform = start_platform();
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  platform->set_reaction("POST /api/prospectiveMetrics/orders/single", {.status = 500, .body = "busy"});
  StderrCapture capture;
  auto placed =
      client->place_order("AAA", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt, std::nullopt);
  std::string diag = capture.text();
  ASSERT_TRUE(placed) << placed.error().display();
  std::string base = platform->base_url();
  EXPECT_THAT(diag, HasSubstr("[order] pre-check failed (continuing): HTTP 500 from " + base +
                              "/api/prospectiveMetrics/orders/single: busy\n[order] POST " + base +
                              "/api/orders/single (order)\n"));
  EXPECT_EQ(platform->requests_to("/api/orders/single").size(), 1u);
}

TEST(PlaceOrder, PreCheckAnswerThatIsNotASummaryIsLoggedRaw) {
  auto platform = start_platform();
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  platform->set_reaction("POST /api/prospectiveMetrics/orders/single", {.status = 200, .body = "<html>ok</html>"});
  StderrCapture capture;
  ASSERT_TRUE(
      client->place_order("AAA", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt, std::nullopt));
  EXPECT_THAT(capture.text(), HasSubstr("[order] pre-check response: <html>ok</html>\n"));
}

TEST(PlaceOrder, RefusedOrderIsAnHttpError) {
  auto platform = start_platform();
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  StderrCapture capture;
  auto placed =
      client->place_order("ZZZ", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt, std::nullopt);
  std::string diag = capture.text();
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().display(), "HTTP error: HTTP 400 from " + platform->base_url() +
                                          "/api/orders/single: {\"error\":\"Unknown instrument ZZZ\"}");
  // The pre-check was refused the same way and only logged.
  EXPECT_THAT(diag, HasSubstr("[order] pre-check failed (continuing): HTTP 400 from "));
}

TEST(CancelOrder, DeletesTheChainWithEncodedValuesAndNoBody) {
  auto platform = start_platform();
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  // A fresh working order to cancel.
  const std::string chain = place_limit_order(*client).at(0);

  StderrCapture quiet;
  auto cancelled = client->cancel_order("A-1", chain);
  EXPECT_EQ(quiet.text(), "");  // no diagnostic lines
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(*cancelled, R"({"orderChainId":")" + chain + R"(","status":"OK"})");
  expect_xhr_request(only_request(*platform, "/api/orders/cancel"), *client, "DELETE",
                     "/api/orders/cancel?accountId=A-1&orderChainId=" + chain, std::nullopt);
  auto events = events_of(wait_for_pushes(*platform, 2));
  ASSERT_EQ(events.size(), 2u);
  const auto& after = std::get<event::Orders>(events[1]).orders;
  ASSERT_EQ(after.size(), 2u);  // the scenario's working order and the cancelled one
  EXPECT_EQ(after[1].orderChainId, chain);
  EXPECT_EQ(after[1].status, "CANCELED");
}

TEST(CancelOrder, UsesItsAccountArgumentAndEncodesIt) {
  auto platform = start_platform();
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  auto cancelled = client->cancel_order("B-2&x=1", "7 7");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), ErrorKind::Http);
  EXPECT_EQ(only_request(*platform, "/api/orders/cancel").target,
            "/api/orders/cancel?accountId=B-2%26x%3D1&orderChainId=7%207");
}

TEST(ClosePosition, PostsTheKeyAndARequestIdWithAFreshUuid) {
  auto platform = start_platform();
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  StderrCapture capture;
  auto closed = client->close_position("PC1", "AAA");
  EXPECT_EQ(capture.text(), "");
  ASSERT_TRUE(closed) << closed.error().display();
  auto sent = only_request(*platform, "/api/positions/close");
  EXPECT_THAT(sent.body, MatchesFully(R"(\{"positionKey":\{"accountId":"A-1","positionCode":"PC1","symbol":"AAA"\},)"
                                      R"("requestId":"gwt-uid-[1-9][0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-)"
                                      R"([89ab][0-9a-f]{3}-[0-9a-f]{12}"\})"));
  expect_xhr_request(sent, *client, "POST", "/api/positions/close", sent.body);
  EXPECT_THAT(*closed, HasSubstr(R"("status":"OK")"));
  auto events = events_of(wait_for_pushes(*platform, 1));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<event::Positions>(events[0]).positions.empty());
}

// The platform keeps the book it pushes: a push channel opened later brings the orders and
// positions as the order entry left them.
TEST(OrderEntry, LaterPushChannelsBringTheChangedBook) {
  auto platform = start_platform();
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  auto book = [&] {
    auto session = login(platform->base_url(), CountingLoader{trader()}.loader(), client_options(*platform));
    EXPECT_TRUE(session);
    if (!session) return std::pair<std::size_t, std::size_t>{};
    auto channel = open_push_channel(platform->base_url(), *session->http, fast_timings());
    EXPECT_TRUE(channel) << channel.error().display();
    if (!channel) return std::pair<std::size_t, std::size_t>{};
    return std::pair{channel->state.orders.size(), channel->state.positions.size()};
  };
  using Book = std::pair<std::size_t, std::size_t>;
  ASSERT_EQ(book(), (Book{1, 1}));

  const std::vector<std::string> ids = place_limit_order(*client);
  EXPECT_EQ(book(), (Book{2, 1}));
  auto cancel = client->prepare_cancel("A-1", ids.at(0));
  ASSERT_TRUE(cancel);
  ASSERT_EQ((*cancel)->send().kind, SendOutcome::Kind::Answered);
  EXPECT_EQ(book(), (Book{1, 1}));
  Position position;
  position.symbol = "AAA";
  position.positionKey = PositionKey{.instrumentId = "1", .positionCode = "PC1"};
  auto close = client->prepare_close(position);
  ASSERT_TRUE(close);
  ASSERT_EQ((*close)->send().kind, SendOutcome::Kind::Answered);
  EXPECT_EQ(book(), (Book{1, 0}));
}

TEST(ClosePosition, WithoutAnAccountSendsNull) {
  auto platform = start_platform();
  auto client = rest_client(*platform, {.account_id = std::nullopt});
  ASSERT_TRUE(client);
  auto closed = client->close_position("PC1", "AAA");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(),
            "HTTP 400 from " + platform->base_url() + "/api/positions/close: {\"error\":\"Unknown account\"}");
  EXPECT_THAT(only_request(*platform, "/api/positions/close").body,
              HasSubstr(R"({"positionKey":{"accountId":null,"positionCode":"PC1","symbol":"AAA"},)"));
}

}  // namespace
}  // namespace orvane::dxtrade
