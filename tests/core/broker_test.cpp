// Broker's own place_order, cancel_order and close_position: made of the trading steps
// (prepare_*, then send), against a broker that records what it was asked.

#include "broker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

class StepsBroker final : public Broker {
 public:
  // How the pre-check and the send end, and what prepare_* answers (a request, or this error).
  Result<std::optional<OrderPrecheck>> precheck_answer = std::optional<OrderPrecheck>();
  SendOutcome send_answer{SendOutcome::Kind::Answered, "done"};
  std::optional<CoreError> prepare_error;

  std::vector<std::string> calls;
  std::vector<OrderSpec> orders;
  std::vector<Position> closes;

  Result<std::vector<SymbolMatch>> search_symbols(std::string_view) override { return unused(); }
  Result<Instrument> instrument_info(std::string_view) override { return unused(); }
  Status switch_account(std::string_view) override { return unused(); }
  Status subscribe_quotes(TextList) override { return unused(); }
  Status subscribe_depth(TextList, TextList) override { return unused(); }
  Status subscribe_time_and_sales(TextList, TextList) override { return unused(); }
  Result<std::vector<Position>> fetch_positions() override { return unused(); }
  Result<std::vector<Order>> fetch_orders() override { return unused(); }
  std::string_view name() const override { return "steps"; }
  Status request_order_history(std::int64_t, std::int64_t) override { return unused(); }
  Status request_short_locate(std::string_view, std::int64_t, std::string_view) override { return unused(); }
  Status accept_short_locate(std::string_view) override { return unused(); }
  Status decline_short_locate(std::string_view) override { return unused(); }
  void disconnect() override {}
  Result<QuoteRequestAnswer> request_quotes(TextList, std::chrono::steady_clock::time_point) override {
    return unused();
  }
  Status watch_quotes(TextList) override { return unused(); }

  Result<std::unique_ptr<TradeRequest>> prepare_order(const OrderSpec& order) override {
    calls.push_back("prepare_order");
    orders.push_back(order);
    return made(TradeKind::Order, "order-1");
  }
  Result<std::unique_ptr<TradeRequest>> prepare_cancel(std::string_view account_id,
                                                       std::string_view order_id) override {
    calls.push_back("prepare_cancel " + std::string(account_id) + " " + std::string(order_id));
    return made(TradeKind::Cancel, std::string(order_id));
  }
  Result<std::unique_ptr<TradeRequest>> prepare_close(const Position& position) override {
    calls.push_back("prepare_close");
    closes.push_back(position);
    return made(TradeKind::PositionClose, "close-1");
  }

 private:
  class Request final : public TradeRequest {
   public:
    Request(StepsBroker& broker, TradeKind kind, std::string id) : TradeRequest(kind, id, "{}"), broker_(broker) {}
    Result<std::optional<OrderPrecheck>> precheck() override {
      broker_.calls.push_back("precheck " + id());
      return broker_.precheck_answer;
    }

   protected:
    SendOutcome send_once() override {
      broker_.calls.push_back("send " + id());
      return broker_.send_answer;
    }

   private:
    StepsBroker& broker_;
  };

  static std::unexpected<CoreError> unused() { return fail(CoreError::config("not used here")); }

  Result<std::unique_ptr<TradeRequest>> made(TradeKind kind, std::string id) {
    if (prepare_error) return fail(*prepare_error);
    return std::make_unique<Request>(*this, kind, std::move(id));
  }
};

TEST(BrokerOperations, PlaceOrderPreparesChecksAndSendsOnce) {
  StepsBroker broker;
  auto placed = broker.place_order("ABC", "SELL", "STOP_LIMIT", 2.5, 10.0, 9.5, "GTC", "CLOSING", "42");
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(*placed, "done");
  EXPECT_EQ(broker.calls, (std::vector<std::string>{"prepare_order", "precheck order-1", "send order-1"}));
  const OrderSpec expected{.symbol = "ABC",
                           .side = "SELL",
                           .order_type = "STOP_LIMIT",
                           .quantity = 2.5,
                           .limit_price = 10.0,
                           .stop_price = 9.5,
                           .time_in_force = "GTC",
                           .position_effect = "CLOSING",
                           .instrument_id = "42"};
  EXPECT_EQ(broker.orders, std::vector<OrderSpec>{expected});

  StepsBroker bare;
  ASSERT_TRUE(
      bare.place_order("ABC", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt, std::nullopt));
  EXPECT_EQ(bare.orders.at(0).position_effect, std::nullopt);
  EXPECT_EQ(bare.orders.at(0).instrument_id, std::nullopt);
}

TEST(BrokerOperations, AFailedPrecheckDoesNotStopTheOrder) {
  StepsBroker broker;
  broker.precheck_answer = fail(CoreError::http("HTTP 500 from x: busy"));
  auto placed =
      broker.place_order("ABC", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt, std::nullopt);
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(broker.calls.back(), "send order-1");
}

TEST(BrokerOperations, WhatASendThatFailedAnswers) {
  struct Case {
    const char* name;
    SendOutcome sent;
    CoreError error;
  };
  const Case cases[] = {
      {"refused, with its error",
       {SendOutcome::Kind::Refused, "HTTP error: HTTP 400 from u: no", {}, CoreError::http("HTTP 400 from u: no")},
       CoreError::http("HTTP 400 from u: no")},
      {"unknown, with its error",
       {SendOutcome::Kind::Unknown, "IO error: reset", {}, CoreError::io("reset")},
       CoreError::io("reset")},
      {"refused, without an error", {SendOutcome::Kind::Refused, "not today"}, CoreError::config("not today")},
      {"answered, but not whole",
       {SendOutcome::Kind::Answered, "", {}, CoreError::io("cut short")},
       CoreError::io("cut short")},
  };
  for (const Case& c : cases) {
    StepsBroker broker;
    broker.send_answer = c.sent;
    auto cancelled = broker.cancel_order("A-1", "77");
    ASSERT_FALSE(cancelled) << c.name;
    EXPECT_EQ(cancelled.error(), c.error) << c.name;
  }
}

TEST(BrokerOperations, AnUnpreparedRequestIsNotSent) {
  StepsBroker broker;
  broker.prepare_error = CoreError::config("Invalid order ID: x");
  EXPECT_EQ(broker.cancel_order("A-1", "x").error(), CoreError::config("Invalid order ID: x"));
  EXPECT_EQ(broker.place_order("ABC", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt, std::nullopt)
                .error(),
            CoreError::config("Invalid order ID: x"));
  EXPECT_EQ(broker.calls, (std::vector<std::string>{"prepare_cancel A-1 x", "prepare_order"}));
}

TEST(BrokerOperations, CancelAndCloseGoByTheirRequests) {
  StepsBroker broker;
  EXPECT_EQ(broker.cancel_order("A-1", "77").value(), "done");
  EXPECT_EQ(broker.close_position("PC1", "ABC").value(), "done");
  EXPECT_EQ(broker.calls,
            (std::vector<std::string>{"prepare_cancel A-1 77", "send 77", "prepare_close", "send close-1"}));
  ASSERT_EQ(broker.closes.size(), 1u);
  EXPECT_EQ(broker.closes[0].symbol, "ABC");
  EXPECT_EQ(broker.closes[0].positionKey, (PositionKey{.instrumentId = std::nullopt, .positionCode = "PC1"}));
}

// A request goes out once: a second send answers a refusal, with its error, and sends nothing.
TEST(BrokerOperations, ARequestIsNeverSentTwice) {
  StepsBroker broker;
  auto request = broker.prepare_cancel("A-1", "77");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)->send().kind, SendOutcome::Kind::Answered);
  SendOutcome again = (*request)->send();
  EXPECT_EQ(again.kind, SendOutcome::Kind::Refused);
  EXPECT_EQ(again.answer, "this request was sent before; it is never sent twice");
  EXPECT_EQ(answer_of(again).error(), CoreError::config("this request was sent before; it is never sent twice"));
  EXPECT_EQ(broker.calls, (std::vector<std::string>{"prepare_cancel A-1 77", "send 77"}));
}

}  // namespace
}  // namespace orvane
