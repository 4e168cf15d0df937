// The order flow in-process: what is asked before sending, that nothing is sent without a
// yes, the journal before and after, the outcome read from the event stream, and the exit
// statuses (3 for an unknown outcome).
#include "trading/trading.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "cli/support/fake_broker.hpp"
#include "cli/support/memory_journal.hpp"
#include "trading/journal.hpp"
#include "trading/order_outcome.hpp"
#include "trading/order_preview.hpp"
#include "trading/prompt.hpp"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using testing::FakeBroker;
using ::testing::HasSubstr;
using testing::MemoryJournal;
using ::testing::Not;
using testing::RecordingOutput;

// A person at a terminal who gives these answers in turn (then ends the input).
class ScriptedPrompt final : public Prompt {
 public:
  explicit ScriptedPrompt(std::deque<std::string> answers, bool interactive = true)
      : answers_(std::move(answers)), interactive_(interactive) {}
  bool interactive() const override { return interactive_; }
  std::optional<std::string> ask(std::string_view question) override {
    questions.emplace_back(question);
    if (answers_.empty()) return std::nullopt;
    std::string a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::vector<std::string> questions;

 private:
  std::deque<std::string> answers_;
  bool interactive_;
};

Order order_event(std::string client_id, std::string status, std::optional<std::string> reason = std::nullopt) {
  Order o;
  o.clientOrderId = std::move(client_id);
  o.orderChainId = "777";
  o.status = std::move(status);
  o.instrument = "AAPL";
  o.quantity = 10;
  if (o.status == "FILLED") {
    o.filledQuantity = 10;
    o.averagePrice = 189.11;
  }
  o.rejectReason = std::move(reason);
  return o;
}

PriceUpdate aapl_quote() {
  PriceUpdate q;
  q.symbol = "AAPL";
  q.bid = 189.1;
  q.ask = 189.12;
  q.last = 189.11;
  return q;
}

class Trading : public ::testing::Test {
 protected:
  Trading() {
    broker->quote_events = {event::PriceUpdate{aapl_quote()}};
    ctx.timings.quote_wait = 200ms;
    ctx.timings.order_outcome_wait = 300ms;
    ctx.timings.rejection_reason_wait = 50ms;
    ctx.journal = &journal;
    ctx.prompt = &prompt;
    set_account("DX-PAPER-1", true);
  }

  void set_account(std::string id, std::optional<bool> paper) {
    Account a;
    a.id = std::move(id);
    a.paperMoney = paper;
    state.current_account = a;
  }

  int order(std::vector<std::string> extra = {}, std::string quantity = "10") {
    command::OrderPlace c;
    c.side = "BUY";
    c.symbol = "aapl";
    c.quantity = std::move(quantity);
    for (std::size_t i = 0; i < extra.size(); ++i) {
      if (extra[i] == "--yes") c.yes = true;
      if (extra[i] == "--dry-run") c.dry_run = true;
      if (extra[i] == "--allow-far-price") c.allow_far_price = true;
      if (extra[i] == "--limit") c.limit = extra[++i];
      if (extra[i] == "--stop") c.stop = extra[++i];
      if (extra[i] == "--sell") c.side = "SELL";
      if (extra[i] == "-o") c.output = extra[++i];
    }
    BrokerConnection connection = FakeBroker::connect(broker, state);
    return run_order(c, connection, ctx);
  }

  long sends() const {
    auto calls = broker->calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("send "); });
  }

  std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
  BrokerState state;
  RecordingOutput output;
  HandlerContext ctx{output};
  MemoryJournal journal;
  ScriptedPrompt prompt{{}};
};

TEST_F(Trading, NothingIsSentWithoutAYes) {
  struct Case {
    const char* name;
    std::deque<std::string> answers;
    bool interactive;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"not at a terminal", {}, false, {}, 1, "Not sent: confirm with --yes when not at a terminal\n"},
      {"answered no", {"n"}, true, {}, 1, "Not sent.\n"},
      {"input ended", {}, true, {}, 1, "Not sent.\n"},
      {"dry run", {"y"}, true, {"--dry-run"}, 0, "Dry run: nothing sent.\n"},
      {"dry run with --yes", {}, false, {"--dry-run", "--yes"}, 0, "Dry run: nothing sent.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broker = std::make_shared<FakeBroker>();
    broker->quote_events = {event::PriceUpdate{aapl_quote()}};
    output = RecordingOutput();
    journal.text.clear();
    ScriptedPrompt answers(c.answers, c.interactive);
    ctx.prompt = &answers;
    EXPECT_EQ(order(c.args), c.status);
    EXPECT_THAT(output.err_text, HasSubstr("=== Order preview ===\nAccount:        DX-PAPER-1 (Paper)\n"));
    EXPECT_THAT(output.err_text, HasSubstr(c.message));
    EXPECT_EQ(sends(), 0);
    EXPECT_EQ(journal.text, "");
    EXPECT_EQ(output.out_text, "");
  }
}

TEST_F(Trading, ConfirmedOrderIsJournalledSentOnceAndItsStatusPrinted) {
  prompt = ScriptedPrompt({"Yes"});
  broker->after_send = {event::Orders{"DX-PAPER-1", {order_event("req-1", "WORKING")}}};
  EXPECT_EQ(order({"--limit", "189"}), 0) << output.err_text;
  EXPECT_EQ(output.out_text, "Order 777: WORKING\n");
  EXPECT_EQ(prompt.questions, std::vector<std::string>{"Send this order? [y/N] "});
  EXPECT_EQ(sends(), 1);
  ASSERT_EQ(broker->prepared_orders.size(), 1u);
  EXPECT_EQ(broker->prepared_orders[0].symbol, "AAPL");
  EXPECT_EQ(broker->prepared_orders[0].order_type, "LIMIT");
  EXPECT_EQ(broker->prepared_orders[0].limit_price, 189.0);
  EXPECT_EQ(broker->prepared_orders[0].time_in_force, "DAY");

  auto entries = journal.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, "request");
  EXPECT_EQ(entries[0].request_id, "req-1");
  EXPECT_EQ(entries[0].sent, R"({"order":1})");
  EXPECT_EQ(entries[0].command, "order buy aapl 10 --limit 189 --tif day");
  EXPECT_EQ(entries[0].account, "DX-PAPER-1");
  EXPECT_EQ(entries[1].kind, "outcome");
  EXPECT_EQ(entries[1].status, "WORKING");
  EXPECT_TRUE(entries[1].order.has_value());
}

TEST_F(Trading, OutcomesAndTheirExitStatuses) {
  struct Case {
    const char* name;
    SendOutcome sent;
    std::vector<StateEvent> events;
    int status;
    const char* out;
    const char* err;
    const char* journalled;
  };
  const Case cases[] = {
      {"market order filled",
       {SendOutcome::Kind::Answered, "{}"},
       {event::Orders{"A", {order_event("req-1", "WORKING")}}, event::Orders{"A", {order_event("req-1", "FILLED")}}},
       0,
       "Order 777: FILLED 10 @ 189.11\n",
       "",
       "FILLED"},
      {"rejected, the reason in a later notice",
       {SendOutcome::Kind::Answered, "{}"},
       {event::Orders{"A", {order_event("req-1", "REJECTED")}},
        event::OrderRejection{OrderRejection{"", "AAPL", "Insufficient buying power"}}},
       1,
       "Order 777: REJECTED: Insufficient buying power\n",
       "",
       "REJECTED"},
      {"connection lost after the request was written",
       {SendOutcome::Kind::Unknown, "connection reset"},
       {},
       3,
       "",
       "Unknown outcome of request req-1: connection reset. The broker may have acted on it: check with "
       "'orvane-cli orders' before sending it again.\n",
       "UNKNOWN"},
      {"no status in time",
       {SendOutcome::Kind::Answered, "{}"},
       {},
       3,
       "",
       "Unknown outcome of request req-1: no status within 300 ms.",
       "UNKNOWN"},
      {"refused by the broker",
       {SendOutcome::Kind::Refused, "HTTP 400"},
       {},
       1,
       "",
       "Request req-1 refused: HTTP 400\n",
       "REFUSED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broker = std::make_shared<FakeBroker>();
    broker->send_answer = c.sent;
    broker->after_send = c.events;
    output = RecordingOutput();
    journal.text.clear();
    EXPECT_EQ(order({"--yes"}), c.status);
    EXPECT_EQ(output.out_text, c.out);
    EXPECT_THAT(output.err_text, HasSubstr(c.err));
    EXPECT_EQ(sends(), 1);
    auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].status, c.journalled);
  }
}

TEST_F(Trading, LiveAccountNeedsAllowLiveAndItsIdTyped) {
  set_account("DX-LIVE-9", false);
  EXPECT_EQ(order({"--yes"}), 1);
  EXPECT_THAT(output.err_text, HasSubstr("live account guard: account DX-LIVE-9 is not a paper account"));
  EXPECT_THAT(broker->calls(), Not(Contains(::testing::StartsWith("prepare_order"))));

  ctx.allow_live = true;
  output = RecordingOutput();
  prompt = ScriptedPrompt({"y"});
  EXPECT_EQ(order(), 1);
  EXPECT_THAT(output.err_text, HasSubstr("=== LIVE Order preview: real money ===\nAccount:        DX-LIVE-9 (LIVE)\n"));
  EXPECT_EQ(prompt.questions,
            std::vector<std::string>{"This is a LIVE account. Type its id (DX-LIVE-9) to send this order: "});
  EXPECT_EQ(sends(), 0);

  broker->after_send = {event::Orders{"A", {order_event("req-1", "WORKING")}}};
  prompt = ScriptedPrompt({"DX-LIVE-9"});
  EXPECT_EQ(order({"--limit", "189"}), 0) << output.err_text;
  EXPECT_EQ(sends(), 1);
}

TEST_F(Trading, FarLimitPriceAsksTwiceAndNeedsAllowFarPriceWithYes) {
  EXPECT_EQ(order({"--limit", "250", "--yes"}), 1);
  EXPECT_THAT(output.err_text, HasSubstr("The limit price 250 is 32.2 % above the last price 189.11"));
  EXPECT_THAT(output.err_text, HasSubstr("add --allow-far-price to send it with --yes"));
  EXPECT_EQ(sends(), 0);

  prompt = ScriptedPrompt({"y", "n"});
  EXPECT_EQ(order({"--limit", "250"}), 1);
  EXPECT_EQ(prompt.questions.size(), 2u);
  EXPECT_EQ(sends(), 0);

  broker->after_send = {event::Orders{"A", {order_event("req-1", "WORKING")}}};
  EXPECT_EQ(order({"--limit", "250", "--yes", "--allow-far-price"}), 0) << output.err_text;
  EXPECT_EQ(sends(), 1);
}

// A price that cannot be checked, a stop that triggers at once and a stop-limit's limit far
// through its stop ask as a far limit price does; a market order and a stop-limit whose limit
// lies near its stop need nothing more.
TEST_F(Trading, PricesThatCannotBeCheckedOrTriggerAtOnceAreFar) {
  broker->after_send = {event::Orders{"A", {order_event("req-1", "WORKING")}}};
  broker->quote_events.clear();
  EXPECT_EQ(order({"--limit", "1800", "--yes"}), 1);
  EXPECT_THAT(output.err_text,
              HasSubstr("Last price:     -- (no quote within 200 ms)\nRequest id:     req-1\n"
                        "Warning: The limit price 1800 cannot be checked: no last price within 200 ms\n"
                        "Not sent: The limit price 1800 cannot be checked: no last price within 200 ms; add "
                        "--allow-far-price to send it with --yes\n"));
  EXPECT_EQ(sends(), 0);

  prompt = ScriptedPrompt({"y", "y"});
  EXPECT_EQ(order({"--limit", "1800"}), 0) << output.err_text;
  EXPECT_EQ(prompt.questions,
            (std::vector<std::string>{"Send this order? [y/N] ", "Send it at this price all the same? [y/N] "}));
  EXPECT_EQ(sends(), 1);

  output = RecordingOutput();
  EXPECT_EQ(order({"--yes"}), 0) << output.err_text;  // a market order: nothing to check
  EXPECT_THAT(output.err_text, Not(HasSubstr("Warning")));
  EXPECT_EQ(sends(), 2);

  broker->quote_events = {event::PriceUpdate{aapl_quote()}};
  output = RecordingOutput();
  EXPECT_EQ(order({"--sell", "--stop", "170", "--limit", "169", "--yes"}), 0) << output.err_text;
  EXPECT_THAT(output.err_text, Not(HasSubstr("Warning")));
  EXPECT_EQ(broker->prepared_orders.back().order_type, "STOP_LIMIT");
  EXPECT_EQ(sends(), 3);

  output = RecordingOutput();
  EXPECT_EQ(order({"--sell", "--stop", "195", "--yes"}), 1);
  EXPECT_THAT(output.err_text,
              HasSubstr("Not sent: The stop price 195 is at or above the last price 189.11: the sell stop would "
                        "trigger at once; add --allow-far-price to send it with --yes\n"));
  output = RecordingOutput();
  EXPECT_EQ(order({"--sell", "--stop", "195", "--limit", "150", "--yes"}), 1);
  EXPECT_THAT(output.err_text,
              HasSubstr("Warning: The limit price 150 is 23.1 % below the stop price 195\n"
                        "Warning: The stop price 195 is at or above the last price 189.11: the sell stop would "
                        "trigger at once\n"
                        "Not sent: 2 price warnings; add --allow-far-price to send it with --yes\n"));
  EXPECT_EQ(sends(), 3);
  EXPECT_EQ(order({"--sell", "--stop", "195", "--yes", "--allow-far-price"}), 0) << output.err_text;
  EXPECT_EQ(sends(), 4);
}

TEST_F(Trading, NegativeBuyingPowerIsNamedAboveTheQuestion) {
  broker->precheck_answer = OrderPrecheck{-28998.4, -378000, false, "{}"};
  EXPECT_EQ(order({"--limit", "189", "--dry-run"}, "2000"), 0);
  EXPECT_THAT(output.err_text,
              HasSubstr("Buying power:   -28998.40 after the order (-378000.00), pattern day trader: no\n"
                        "Request id:     req-1\n"
                        "Warning: The buying power after the order would be negative: -28998.40\n"
                        "Dry run: nothing sent.\n"));
}

TEST_F(Trading, AJournalThatCannotBeWrittenStopsTheOrder) {
  journal.broken = true;
  EXPECT_EQ(order({"--yes"}), 1);
  EXPECT_THAT(output.err_text, HasSubstr("Not sent: Cannot write the journal memory: disk full\n"));
  EXPECT_EQ(sends(), 0);
}

TEST_F(Trading, IncrementsOfTheInstrumentAreChecked) {
  Instrument aapl;
  aapl.priceIncrement = 0.01;
  aapl.quantityIncrement = 1;
  broker->instrument_results["AAPL"] = aapl;
  EXPECT_EQ(order({"--limit", "189.005", "--yes"}), 1);
  EXPECT_THAT(output.err_text, HasSubstr("The limit price 189.005 is not a multiple of AAPL's price increment 0.01"));
  EXPECT_EQ(order({"--yes"}, "1.5"), 1);
  EXPECT_THAT(output.err_text, HasSubstr("Quantity 1.5 is not a multiple of AAPL's quantity increment 1"));
  EXPECT_EQ(sends(), 0);
}

TEST_F(Trading, CancelWaitsForCancelled) {
  Order working = order_event("c-9", "WORKING");
  working.orderChainId = "5550001";
  state.orders = {working};
  Order cancelled = working;
  cancelled.status = "CANCELED";
  broker->after_send = {event::Orders{"A", {cancelled}}};
  BrokerConnection connection = FakeBroker::connect(broker, state);
  command::OrderCancel c;
  c.order_id = "5550001";
  c.yes = true;
  EXPECT_EQ(run_cancel(c, connection, ctx), 0) << output.err_text;
  EXPECT_EQ(output.out_text, "Order 5550001: CANCELLED\n");
  EXPECT_THAT(broker->calls(), Contains("prepare_cancel DX-PAPER-1 5550001"));

  output = RecordingOutput();
  c.order_id = "999";
  EXPECT_EQ(run_cancel(c, connection, ctx), 1);
  EXPECT_THAT(output.err_text, HasSubstr("No order 999 in account DX-PAPER-1"));
}

// A dry run with -o json or csv writes what would be sent to standard output, and sends and
// journals nothing; the table form writes nothing there.
TEST_F(Trading, DryRunsWriteWhatWouldBeSent) {
  EXPECT_EQ(order({"--dry-run", "--limit", "189"}), 0);
  EXPECT_EQ(output.out_text, "");
  output = RecordingOutput();
  EXPECT_EQ(order({"--dry-run", "--limit", "189", "-o", "json"}), 0) << output.err_text;
  const auto sent = nlohmann::json::parse(output.out_text);
  EXPECT_EQ(sent["symbol"], "AAPL");
  EXPECT_EQ(sent["requestId"], "req-1");
  EXPECT_EQ(sent["request"], nlohmann::json::parse(R"({"order":1})"));
  EXPECT_EQ(sent["lastPrice"], 189.11);
  EXPECT_EQ(sent["precheck"], nullptr);
  EXPECT_EQ(sent["shortSale"], false);

  Order working = order_event("c-9", "WORKING");
  working.orderChainId = "5550001";
  state.orders = {working};
  Position aapl;
  aapl.symbol = "AAPL";
  aapl.quantity = 150;
  state.positions = {aapl};
  BrokerConnection connection = FakeBroker::connect(broker, state);
  command::OrderCancel cancel;
  cancel.order_id = "5550001";
  cancel.dry_run = true;
  cancel.output = "json";
  output = RecordingOutput();
  EXPECT_EQ(run_cancel(cancel, connection, ctx), 0);
  EXPECT_EQ(nlohmann::json::parse(output.out_text)["orderChainId"], "5550001");
  cancel.order_id.reset();
  cancel.all = true;
  cancel.output = "csv";
  output = RecordingOutput();
  EXPECT_EQ(run_cancel(cancel, connection, ctx), 0);
  EXPECT_THAT(output.out_text, ::testing::StartsWith("time,symbol,side,type,status,qty,"));
  EXPECT_THAT(output.out_text, ::testing::EndsWith(",5550001\n"));

  command::PositionClose close;
  close.symbol = "AAPL";
  close.dry_run = true;
  close.output = "json";
  output = RecordingOutput();
  EXPECT_EQ(run_close(close, connection, ctx), 0);
  const auto closing = nlohmann::json::parse(output.out_text);
  EXPECT_EQ(closing["requestId"], "close-1");
  EXPECT_EQ(closing["closedBy"], "POSITION_CLOSE");
  EXPECT_EQ(closing["side"], "SELL");
  EXPECT_EQ(closing["quantity"], 150.0);

  EXPECT_EQ(sends(), 0);
  EXPECT_EQ(journal.text, "");
}

TEST_F(Trading, CloseWaitsForThePositionToGo) {
  Position aapl;
  aapl.symbol = "AAPL";
  aapl.quantity = 150;
  aapl.positionKey = PositionKey{"10001", "PC-AAPL-1"};
  state.positions = {aapl};
  broker->after_send = {event::Positions{"DX-PAPER-1", {}}};
  BrokerConnection connection = FakeBroker::connect(broker, state);
  command::PositionClose c;
  c.symbol = "aapl";
  c.yes = true;
  EXPECT_EQ(run_close(c, connection, ctx), 0) << output.err_text;
  EXPECT_EQ(output.out_text, "Position AAPL: CLOSED\n");
  EXPECT_THAT(output.err_text, HasSubstr("Position:       AAPL 150\n"));

  c.symbol = "MSFT";
  EXPECT_EQ(run_close(c, connection, ctx), 1);
  EXPECT_THAT(output.err_text, HasSubstr("No open position in MSFT"));
}

// `order cancel --all` stops sending at the first journal failure; the cancels already sent
// are still awaited, reported and journalled, and an unknown outcome among them is status 3.
TEST_F(Trading, CancelAllStopsAtAJournalFailureAndReportsWhatWasSent) {
  std::vector<Order> working;
  for (const char* chain : {"5550001", "5550002", "5550003"}) {
    Order o = order_event(std::string("c-") + chain, "WORKING");
    o.orderChainId = chain;
    working.push_back(o);
  }
  state.orders = working;
  struct Case {
    const char* name;
    bool answered;
    int status;
    const char* out;
    const char* outcome;
  };
  const Case cases[] = {
      {"the cancel sent is done", true, 1, "Order 5550001: CANCELLED\n", "CANCELLED"},
      {"the cancel sent has no status", false, 3, "", "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broker = std::make_shared<FakeBroker>();
    if (c.answered) {
      Order cancelled = working[0];
      cancelled.status = "CANCELED";
      broker->after_send = {event::Orders{"A", {cancelled}}};
    }
    output = RecordingOutput();
    journal = MemoryJournal();
    journal.broken_at = 2;  // the second cancel's request line
    BrokerConnection connection = FakeBroker::connect(broker, state);
    command::OrderCancel args;
    args.all = true;
    args.yes = true;
    EXPECT_EQ(run_cancel(args, connection, ctx), c.status);
    EXPECT_EQ(output.out_text, c.out);
    EXPECT_THAT(output.err_text, HasSubstr("Not sent: Cannot write the journal memory: disk full\n"
                                           "Not sent: cancel of order 5550002: the journal cannot be written\n"
                                           "Not sent: cancel of order 5550003: the journal cannot be written\n"));
    if (!c.answered) {
      EXPECT_THAT(output.err_text, HasSubstr("Unknown outcome of request 5550001: no status within 300 ms."));
    }
    EXPECT_EQ(sends(), 1);
    auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, "request");
    EXPECT_EQ(entries[0].request_id, "5550001");
    EXPECT_EQ(entries[1].kind, "outcome");
    EXPECT_EQ(entries[1].request_id, "5550001");
    EXPECT_EQ(entries[1].status, c.outcome);
  }
}

Order working_order(std::string chain, std::optional<std::string> side, double quantity, std::string symbol,
                    std::string type, std::string status = "WORKING") {
  Order o;
  o.orderChainId = std::move(chain);
  o.side = std::move(side);
  o.quantity = quantity;
  o.instrument = std::move(symbol);
  o.type = std::move(type);
  o.status = std::move(status);
  return o;
}

// A close is refused when a working order of the account already closes the whole position:
// the second close would double it (on IBKR a second market order).
TEST_F(Trading, CloseRefusesWhenAWorkingOrderClosesThePositionAlready) {
  Position tsla;
  tsla.symbol = "TSLA";
  tsla.quantity = -25;
  tsla.positionKey = PositionKey{"10003", "PC-TSLA-1"};
  state.positions = {tsla};
  Order partly = working_order("103", "BUY", 30, "TSLA", "LIMIT");
  partly.filledQuantity = 10;  // 20 left: not the whole position
  Order left = working_order("104", "BUY", 30, "TSLA", "LIMIT");
  left.remainingQuantity = 25;  // what the broker says is left counts
  Order other_account = working_order("105", "BUY", 25, "TSLA", "MARKET");
  other_account.account = "DX-PAPER-2";
  struct Case {
    const char* name;
    std::vector<Order> orders;
    const char* refusal;  // "" when the close goes ahead
  };
  const Case cases[] = {
      {"a pending market order",
       {working_order("102", "BUY", 25, "TSLA", "MARKET", "PENDING")},
       "A closing order is already working: Order 102 BUY 25 TSLA MARKET; cancel it first with orvane-cli order "
       "cancel 102\n"},
      {"a limit order for more",
       {working_order("102", "BUY", 40, "TSLA", "LIMIT")},
       "A closing order is already working: Order 102 BUY 40 TSLA LIMIT; cancel it first with orvane-cli order "
       "cancel 102\n"},
      {"the side from the quantity's sign",
       {working_order("102", std::nullopt, 25, "tsla", "MARKET")},
       "A closing order is already working: Order 102 BUY 25 tsla MARKET; cancel it first with orvane-cli order "
       "cancel 102\n"},
      {"its remaining quantity",
       {left},
       "A closing order is already working: Order 104 BUY 30 TSLA LIMIT; cancel it first with orvane-cli order "
       "cancel 104\n"},
      {"partly filled, not the whole position left", {partly}, ""},
      {"the same side", {working_order("102", "SELL", 25, "TSLA", "MARKET")}, ""},
      {"filled already", {working_order("102", "BUY", 25, "TSLA", "MARKET", "FILLED")}, ""},
      {"another symbol", {working_order("102", "BUY", 25, "AAPL", "MARKET")}, ""},
      {"another account", {other_account}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broker = std::make_shared<FakeBroker>();
    broker->after_send = {event::Positions{"DX-PAPER-1", {}}};
    output = RecordingOutput();
    journal = MemoryJournal();
    state.orders = c.orders;
    BrokerConnection connection = FakeBroker::connect(broker, state);
    command::PositionClose args;
    args.symbol = "TSLA";
    args.yes = true;
    if (*c.refusal) {
      EXPECT_EQ(run_close(args, connection, ctx), 1);
      EXPECT_EQ(output.err_text, c.refusal);
      EXPECT_EQ(broker->calls(), std::vector<std::string>{});
      EXPECT_EQ(journal.text, "");
    } else {
      EXPECT_EQ(run_close(args, connection, ctx), 0) << output.err_text;
      EXPECT_EQ(output.out_text, "Position TSLA: CLOSED\n");
    }
  }
}

// The other working orders of the symbol stay working after the close: they are listed, and
// the warning says how to cancel them.
TEST_F(Trading, CloseListsTheOrdersThatStayWorking) {
  Position tsla;
  tsla.symbol = "TSLA";
  tsla.quantity = -25;
  tsla.positionKey = PositionKey{"10003", "PC-TSLA-1"};
  state.positions = {tsla};
  Order stop = working_order("103", "BUY", 10, "TSLA", "LIMIT");
  stop.limitPrice = 170;
  Order add = working_order("104", "SELL", 5, "TSLA", "LIMIT");
  add.limitPrice = 190;
  struct Case {
    std::vector<Order> orders;
    const char* shown;
  };
  const Case cases[] = {
      {{stop, add},
       "Position:       TSLA -25\nClosed by:      the platform's position close\n"
       "Also working:   Order 103 BUY 10 TSLA LIMIT 170\nAlso working:   Order 104 SELL 5 TSLA LIMIT 190\n"
       "Request id:     close-1\n"
       "Warning: 2 other working orders of TSLA stay working after the close and can open a new position "
       "(orvane-cli order cancel --all --symbol TSLA cancels them)\n"
       "Dry run: nothing sent.\n"},
      {{stop},
       "Also working:   Order 103 BUY 10 TSLA LIMIT 170\nRequest id:     close-1\n"
       "Warning: 1 other working order of TSLA stays working after the close and can open a new position "
       "(orvane-cli order cancel 103 cancels it)\n"
       "Dry run: nothing sent.\n"},
      {{working_order("102", "BUY", 25, "AAPL", "MARKET")},
       "Closed by:      the platform's position close\nRequest id:     close-1\nDry run: nothing sent.\n"},
  };
  for (const Case& c : cases) {
    output = RecordingOutput();
    state.orders = c.orders;
    BrokerConnection connection = FakeBroker::connect(broker, state);
    command::PositionClose args;
    args.symbol = "TSLA";
    args.dry_run = true;
    EXPECT_EQ(run_close(args, connection, ctx), 0);
    EXPECT_THAT(output.err_text, ::testing::EndsWith(c.shown));
  }
}

// position close --all in-process: one question for all (at a live account the typed id),
// each close journalled and sent once, the positions a working order closes left out, and one
// report of every outcome; an unknown one is status 3, a journal that fails stops the rest.
class CloseAll : public Trading {
 protected:
  CloseAll() {
    for (auto [symbol, quantity] : {std::pair{"AAPL", 150.0}, std::pair{"MSFT", 40.0}, std::pair{"TSLA", -25.0}}) {
      Position p;
      p.symbol = symbol;
      p.quantity = quantity;
      p.positionKey = PositionKey{std::string("id-") + symbol, std::string("PC-") + symbol};
      state.positions.push_back(p);
      broker->close_ids[symbol] = std::string("close-") + symbol;
    }
    state.orders = {working_order("92", "SELL", 40, "MSFT", "STOP_LIMIT")};
  }

  int close_all(std::vector<std::string> extra = {}) {
    command::PositionClose c;
    c.all = true;
    for (std::size_t i = 0; i < extra.size(); ++i) {
      if (extra[i] == "--yes") c.yes = true;
      if (extra[i] == "--dry-run") c.dry_run = true;
      if (extra[i] == "-o") c.output = extra[++i];
    }
    BrokerConnection connection = FakeBroker::connect(broker, state);
    return run_close(c, connection, ctx);
  }

  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const std::string& c : broker->calls()) {
      if (c.starts_with("send ")) out.push_back(c.substr(5));
    }
    return out;
  }

  // The positions the platform reports after the closes of `symbols` are done.
  static event::Positions left_after(std::vector<Position> positions, const std::vector<std::string>& symbols,
                                     std::string account = "DX-PAPER-1") {
    std::erase_if(positions, [&](const Position& p) {
      return std::find(symbols.begin(), symbols.end(), *p.symbol) != symbols.end();
    });
    return event::Positions{std::move(account), std::move(positions)};
  }
};

TEST_F(CloseAll, OneQuestionEachSentOnceOneReport) {
  set_account("LIVE-7", false);
  ctx.allow_live = true;
  broker->after_send = {left_after(state.positions, {"AAPL", "TSLA"}, "LIVE-7")};

  // At a live account a yes is not the typed id: nothing is sent or journalled.
  prompt = ScriptedPrompt({"y"});
  EXPECT_EQ(close_all(), 1);
  EXPECT_EQ(prompt.questions,
            std::vector<std::string>{"This is a LIVE account. Type its id (LIVE-7) to close these 2 positions: "});
  EXPECT_THAT(output.err_text, HasSubstr("=== LIVE Close all positions preview: real money ===\n"));
  EXPECT_THAT(output.err_text, HasSubstr("Left out:       MSFT 40: A closing order is already working: Order 92 SELL "
                                         "40 MSFT STOP_LIMIT; cancel it first with orvane-cli order cancel 92\n"));
  EXPECT_EQ(sent(), std::vector<std::string>{});
  EXPECT_EQ(journal.text, "");

  output = RecordingOutput();
  prompt = ScriptedPrompt({"LIVE-7"});
  EXPECT_EQ(close_all(), 1);  // one position is left out
  EXPECT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(sent(), (std::vector<std::string>{"close-AAPL", "close-TSLA"}));
  EXPECT_EQ(output.out_text,
            "Position AAPL: CLOSED\nPosition TSLA: CLOSED\nPosition MSFT: LEFT OUT: A closing order is already "
            "working: Order 92 SELL 40 MSFT STOP_LIMIT; cancel it first with orvane-cli order cancel 92\n");
  auto entries = journal.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].kind, "request");
  EXPECT_EQ(entries[0].request_id, "close-AAPL");
  EXPECT_EQ(entries[1].kind, "request");
  EXPECT_EQ(entries[1].request_id, "close-TSLA");
  EXPECT_EQ(entries[2].status, "CLOSED");
  EXPECT_EQ(entries[3].status, "CLOSED");
}

TEST_F(CloseAll, UnknownOutcomesAndAJournalThatFails) {
  // Only AAPL's close is answered by the positions: TSLA's outcome is unknown.
  broker->after_send = {left_after(state.positions, {"AAPL"})};
  EXPECT_EQ(close_all({"--yes", "-o", "csv"}), 3);
  EXPECT_EQ(output.out_text,
            "symbol,position,requestId,status,remaining,orderId,filledQuantity,averagePrice,reason\n"
            "AAPL,150.0,close-AAPL,CLOSED,0.0,,,,\n"
            "TSLA,-25.0,close-TSLA,UNKNOWN,,,,,no status within 300 ms\n"
            "MSFT,40.0,,LEFT_OUT,,,,,A closing order is already working: Order 92 SELL 40 MSFT STOP_LIMIT; cancel "
            "it first with orvane-cli order cancel 92\n");
  EXPECT_THAT(output.err_text, HasSubstr("Unknown outcome of request close-TSLA: no status within 300 ms."));

  // The second close's journal line cannot be written: it and the rest are not sent.
  broker = std::make_shared<FakeBroker>();
  broker->close_ids = {{"AAPL", "close-AAPL"}, {"TSLA", "close-TSLA"}};
  broker->after_send = {left_after(state.positions, {"AAPL"})};
  state.orders.clear();
  output = RecordingOutput();
  journal = MemoryJournal();
  journal.broken_at = 2;
  EXPECT_EQ(close_all({"--yes", "-o", "json"}), 1);
  EXPECT_EQ(sent(), std::vector<std::string>{"close-AAPL"});
  EXPECT_THAT(output.err_text, HasSubstr("Not sent: close of MSFT: the journal cannot be written\n"
                                         "Not sent: close of TSLA: the journal cannot be written\n"));
  const auto report = nlohmann::json::parse(output.out_text);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0]["status"], "CLOSED");
  EXPECT_EQ(report[1]["symbol"], "MSFT");
  EXPECT_EQ(report[1]["status"], "NOT_SENT");
  EXPECT_EQ(report[1]["reason"], "the journal cannot be written");
  EXPECT_EQ(report[1]["requestId"], nullptr);
  EXPECT_EQ(report[2]["status"], "NOT_SENT");
}

TEST_F(CloseAll, NothingToCloseAndDryRun) {
  EXPECT_EQ(close_all({"--dry-run", "-o", "json"}), 1);  // as the run would end: MSFT is left out
  EXPECT_EQ(sent(), std::vector<std::string>{});
  EXPECT_EQ(journal.text, "");
  const auto would = nlohmann::json::parse(output.out_text);
  ASSERT_EQ(would.size(), 2u);
  EXPECT_EQ(would[0]["requestId"], "close-AAPL");
  EXPECT_EQ(would[1]["requestId"], "close-TSLA");
  EXPECT_EQ(would[1]["side"], "BUY");

  state.positions.erase(state.positions.begin());
  state.positions.pop_back();  // MSFT alone, which is left out
  output = RecordingOutput();
  EXPECT_EQ(close_all({"--yes"}), 1);
  EXPECT_THAT(output.err_text, HasSubstr("Nothing to send: every position is left out\n"));
  EXPECT_EQ(sent(), std::vector<std::string>{});

  state.positions.clear();
  output = RecordingOutput();
  EXPECT_EQ(close_all({"--yes", "-o", "json"}), 0);
  EXPECT_EQ(output.err_text, "No open positions to close in account DX-PAPER-1\n");
  EXPECT_EQ(output.out_text, "[]\n");
}

}  // namespace
}  // namespace orvane::cli
