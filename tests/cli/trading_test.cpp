// The order flow in-process: what is asked before sending, that nothing is sent without a
// yes, the journal before and after, the outcome read from the event stream, and the exit
// statuses (3 for an unknown outcome).
#include "trading/trading.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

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

TEST(Journal, LinesReadBackAndTheRangeFilters) {
  JournalEntry request{
      "2024-03-01T14:30:05.123Z", "request",    "dxtrade",    "A-1",       "order buy AAPL 10 --tif day", "gwt-uid-1",
      R"({"quantity":10})",       std::nullopt, std::nullopt, std::nullopt};
  JournalEntry outcome = request;
  outcome.time = "2024-03-04T15:00:00.000Z";
  outcome.kind = "outcome";
  outcome.sent.reset();
  outcome.status = "WORKING";
  outcome.answer = "{\"orderId\":1}";
  const std::string line = journal_line(request);
  EXPECT_EQ(line, R"({"time":"2024-03-01T14:30:05.123Z","kind":"request","broker":"dxtrade","account":"A-1",)"
                  R"("command":"order buy AAPL 10 --tif day","requestId":"gwt-uid-1","sent":{"quantity":10}})"
                  "\n");
  JournalContents read = read_journal(line + journal_line(outcome) + "{\"cut short\n");
  EXPECT_EQ(read.entries, (std::vector<JournalEntry>{request, outcome}));
  EXPECT_EQ(read.skipped, 1u);

  RecordingOutput output;
  MemoryJournal journal;
  journal.text = line + journal_line(outcome);
  HandlerContext ctx{output};
  ctx.journal = &journal;
  EXPECT_EQ(run_journal({"2024-03-02", std::nullopt, "csv"}, ctx), 0);
  EXPECT_EQ(output.out_text,
            "time,kind,broker,account,command,requestId,status,answer,sent,order,locate\n"
            "2024-03-04T15:00:00.000Z,outcome,dxtrade,A-1,order buy AAPL 10 --tif day,gwt-uid-1,WORKING,"
            "\"{\"\"orderId\"\":1}\",,,\n");
  output = RecordingOutput();
  EXPECT_EQ(run_journal({"2024-03-05", "2024-03-01", "table"}, ctx), 1);
  EXPECT_THAT(output.err_text, HasSubstr("Invalid date range"));
}

// A locate request's line has no request id yet (the platform names the locate with its
// quote): the table shows none; the outcome carries the locate record, its own CSV column.
TEST(Journal, LocateLinesAreListed) {
  JournalEntry request{"2024-03-01T14:30:05.123Z",
                       "request",
                       "dxtrade",
                       "A-1",
                       "locate request gme 300",
                       "",
                       R"({"destination":"LOCA","quantity":300,"symbol":"GME"})"};
  JournalEntry outcome{"2024-03-01T14:30:06.000Z", "outcome", "dxtrade", "A-1", "locate request gme 300", "900001"};
  outcome.status = "QUOTED";
  outcome.locate = R"({"id":"900001","totalCost":10.5})";
  EXPECT_EQ(render_journal({request, outcome}, OutputFormat::Table),
            "Time                      Kind     Account         Status     Command  [Request]\n"
            "-------------------------------------------------------------------------------\n"
            "2024-03-01T14:30:05.123Z  request  A-1             -          locate request gme 300\n"
            "2024-03-01T14:30:06.000Z  outcome  A-1             QUOTED     locate request gme 300  [900001]\n");
  EXPECT_EQ(render_journal({request, outcome}, OutputFormat::Csv),
            "time,kind,broker,account,command,requestId,status,answer,sent,order,locate\n"
            "2024-03-01T14:30:05.123Z,request,dxtrade,A-1,locate request gme 300,,,,"
            "\"{\"\"destination\"\":\"\"LOCA\"\",\"\"quantity\"\":300,\"\"symbol\"\":\"\"GME\"\"}\",,\n"
            "2024-03-01T14:30:06.000Z,outcome,dxtrade,A-1,locate request gme 300,900001,QUOTED,,,,"
            "\"{\"\"id\"\":\"\"900001\"\",\"\"totalCost\"\":10.5}\"\n");
  EXPECT_EQ(read_journal(journal_line(request) + journal_line(outcome)).entries,
            (std::vector<JournalEntry>{request, outcome}));
}

}  // namespace
}  // namespace orvane::cli
