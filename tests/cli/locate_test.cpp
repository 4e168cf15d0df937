#include "trading/locate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/support/demo_broker.hpp"
#include "cli/support/fake_broker.hpp"
#include "cli/support/memory_journal.hpp"
#include "trading/journal.hpp"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeBroker;
using testing::MemoryJournal;
using testing::RecordingOutput;

// 2024-03-01T14:30:05.123Z
std::chrono::system_clock::time_point fixed_now() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1709303405123));
}

BrokerState state_of_account(std::string id) {
  BrokerState state;
  Account account;
  account.id = std::move(id);
  state.current_account = account;
  return state;
}

ShortLocateRequest quote(std::string id, std::string symbol, ShortLocateStatus status, bool offered) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = std::move(symbol);
  r.destination = "LOC1";
  r.requestedQuantity = 500;
  r.status = status;
  if (offered) {
    r.expiresAt = "2024-03-01T15:00:00Z";
    r.availableQuantity = 400;
    r.ratePerShare = 0.01237;
    r.totalCost = 4.946;
  }
  return r;
}

TEST(LocateRender, Destinations) {
  EXPECT_EQ(render_locate_destinations({}), "No short locate destinations available.\n");
  EXPECT_EQ(render_locate_destinations({"LOC1", "LOC2"}), "=== Short Locate Destinations ===\n  LOC1\n  LOC2\n");
}

TEST(LocateRender, List) {
  EXPECT_EQ(render_locate_list({}), "No short locate requests.\n");
  EXPECT_EQ(render_locate_list({quote("abcdefghijklmnop", "GME", ShortLocateStatus::Quoted, true),
                                quote("L2", "AMC", ShortLocateStatus::Pending, false)}),
            "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost\n"
            "----------------------------------------------------------------------------\n"
            "abcdefghijkl GME           500     Quoted          400       0.0124       4.95\n"
            "L2           AMC           500    Pending           --           --         --\n");
}

TEST(LocateRender, Result) {
  EXPECT_EQ(render_locate_result(quote("abcdefghijklmnop", "gme", ShortLocateStatus::Quoted, true)),
            "=== Short Locate Result ===\n"
            "ID:          abcdefghijklmnop\n"
            "Symbol:      gme\n"
            "Requested:   500 shares\n"
            "Status:      Quoted\n"
            "Available:   400 shares\n"
            "Rate/Share:  $0.0124\n"
            "Total Cost:  $4.95\n"
            "Expires:     2024-03-01T15:00:00Z\n"
            "\n"
            "To accept:  orvane-cli locate accept abcdefghijklmnop\n"
            "To decline: orvane-cli locate decline abcdefghijklmnop\n");
  EXPECT_EQ(render_locate_result(quote("L2", "AMC", ShortLocateStatus::Pending, false)),
            "=== Short Locate Result ===\nID:          L2\nSymbol:      AMC\nRequested:   500 shares\n"
            "Status:      Pending\n");
}

class LocateHandler : public ::testing::Test {
 protected:
  LocateHandler() {
    ctx.timings.locate_quote_wait = 100ms;
    ctx.journal = &journal;
    ctx.now = fixed_now;
  }

  int request(command::LocateRequest args) {
    BrokerConnection connection = FakeBroker::connect(broker, state);
    return run_locate_request(args, connection, ctx);
  }

  std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
  BrokerState state = state_of_account("A-1");
  RecordingOutput output;
  HandlerContext ctx{output};
  MemoryJournal journal;
};

TEST_F(LocateHandler, WaitsForTheUpdateOfItsSymbol) {
  state.short_locate_destinations = {"LOC1", "LOC2"};
  broker->before_request = {event::ShortLocateUpdate{quote("OLD", "gme", ShortLocateStatus::Quoted, true)}};
  broker->after_request = {event::Idle{}, event::ShortLocateUpdate{quote("X", "AMC", ShortLocateStatus::Quoted, true)},
                           event::ShortLocateUpdate{quote("Q1", "gMe", ShortLocateStatus::Quoted, true)},
                           event::ShortLocateUpdate{quote("Q2", "GME", ShortLocateStatus::Quoted, true)}};
  EXPECT_EQ(request({"gme", 500, std::nullopt}), 0);
  EXPECT_THAT(broker->calls(), ElementsAre("start_events", "request_short_locate GME 500 LOC1"));
  EXPECT_EQ(output.err_text,
            "Using destination: LOC1\n"
            "Requesting short locate: GME x 500 shares via LOC1...\n"
            "Waiting for quote (up to 30s)...\n");
  EXPECT_EQ(output.out_text, render_locate_result(quote("Q1", "gMe", ShortLocateStatus::Quoted, true)));
}

TEST_F(LocateHandler, GivenDestinationAndPendingUpdate) {
  broker->after_request = {event::ShortLocateUpdate{quote("P", "AAPL", ShortLocateStatus::Pending, false)}};
  EXPECT_EQ(request({"aapl", 10, "ELSEWHERE"}), 0);
  EXPECT_THAT(broker->calls(), ElementsAre("start_events", "request_short_locate AAPL 10 ELSEWHERE"));
  EXPECT_EQ(output.err_text,
            "Requesting short locate: AAPL x 10 shares via ELSEWHERE...\nWaiting for quote (up to 30s)...\n");
  EXPECT_EQ(output.out_text, render_locate_result(quote("P", "AAPL", ShortLocateStatus::Pending, false)));
}

TEST_F(LocateHandler, EndsOfTheWait) {
  broker->after_request = {event::ShortLocateUpdate{quote("X", "AMC", ShortLocateStatus::Quoted, true)}};
  EXPECT_EQ(request({"GME", 1, "D"}), 0);
  EXPECT_THAT(output.err_text, ::testing::EndsWith("(up to 30s)...\nTimed out waiting for locate quote.\n"));
  EXPECT_EQ(output.out_text, "");

  broker = std::make_shared<FakeBroker>();
  output = RecordingOutput{};
  broker->disconnect_after_request = true;
  EXPECT_EQ(request({"GME", 1, "D"}), 0);
  EXPECT_THAT(output.err_text, ::testing::EndsWith("(up to 30s)...\nWS disconnected.\n"));
  EXPECT_EQ(output.out_text, "");
}

TEST_F(LocateHandler, Failures) {
  struct Case {
    std::string name;
    command::LocateRequest args;
    std::function<void(FakeBroker&, BrokerState&)> setup;
    std::string err;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"zero quantity, no destination known",
       {"GME", 0, std::nullopt},
       [](FakeBroker&, BrokerState&) {},
       "Quantity must be a positive number.\n",
       {}},
      {"negative quantity",
       {"GME", -5, "D"},
       [](FakeBroker&, BrokerState&) {},
       "Quantity must be a positive number.\n",
       {}},
      {"no destination",
       {"GME", 5, std::nullopt},
       [](FakeBroker&, BrokerState&) {},
       "No short locate destinations available. Cannot submit request.\n",
       {}},
      {"stream not started",
       {"GME", 5, "D"},
       [](FakeBroker& b, BrokerState&) { b.start_error = CoreError::websocket("down"); },
       "Requesting short locate: GME x 5 shares via D...\nFailed to start WS stream: WebSocket error: down\n",
       {"start_events"}},
      {"request refused",
       {"GME", 5, std::nullopt},
       [](FakeBroker& b, BrokerState& s) {
         s.short_locate_destinations = {"D1"};
         b.locate_result = fail(CoreError::http("Short locate not supported"));
       },
       "Using destination: D1\nRequesting short locate: GME x 5 shares via D1...\n"
       "Request failed: HTTP error: Short locate not supported\n",
       {"start_events", "request_short_locate GME 5 D1"}},
  };
  for (const Case& c : cases) {
    broker = std::make_shared<FakeBroker>();
    state = BrokerState{};
    output = RecordingOutput{};
    journal = MemoryJournal();
    c.setup(*broker, state);
    EXPECT_EQ(request(c.args), 1) << c.name;
    EXPECT_EQ(output.err_text, c.err) << c.name;
    EXPECT_EQ(output.out_text, "") << c.name;
    EXPECT_EQ(broker->calls(), c.calls) << c.name;
  }
}

// The locate record for scripts: the quote that came, or null (the CSV header alone) when
// none did.
TEST_F(LocateHandler, DocumentOfTheQuote) {
  broker->after_request = {event::ShortLocateUpdate{quote("Q1", "GME", ShortLocateStatus::Quoted, true)}};
  EXPECT_EQ(request({"gme", 500, "LOC1", "json"}), 0);
  EXPECT_EQ(nlohmann::json::parse(output.out_text), nlohmann::json::parse(R"({"id":"Q1","symbol":"GME",
      "destination":"LOC1","createdTime":"","expiresAt":"2024-03-01T15:00:00Z","availableQuantity":400,
      "ratePerShare":0.01237,"totalCost":4.946,"requestedQuantity":500,"status":"Quoted"})"));
  EXPECT_EQ(output.err_text,
            "Requesting short locate: GME x 500 shares via LOC1...\nWaiting for quote (up to 30s)...\n");

  const std::string header =
      "id,symbol,destination,createdTime,expiresAt,availableQuantity,ratePerShare,totalCost,requestedQuantity,"
      "status\n";
  struct Case {
    std::string format;
    bool disconnect;
    std::string out;
    std::string err_end;
  };
  const Case cases[] = {
      {"csv", false, header, "Timed out waiting for locate quote.\n"},
      {"json", false, "null\n", "Timed out waiting for locate quote.\n"},
      {"json", true, "null\n", "WS disconnected.\n"},
  };
  for (const Case& c : cases) {
    broker = std::make_shared<FakeBroker>();
    output = RecordingOutput{};
    broker->disconnect_after_request = c.disconnect;
    EXPECT_EQ(request({"GME", 1, "D", c.format}), 0) << c.format;
    EXPECT_EQ(output.out_text, c.out) << c.format;
    EXPECT_THAT(output.err_text, ::testing::EndsWith(c.err_end)) << c.format;
  }
  broker = std::make_shared<FakeBroker>();
  output = RecordingOutput{};
  broker->after_request = {event::ShortLocateUpdate{quote("L2", "AMC", ShortLocateStatus::Pending, false)}};
  EXPECT_EQ(request({"amc", 500, "LOC1", "csv"}), 0);
  EXPECT_EQ(output.out_text, header + "L2,AMC,LOC1,,,0,0.0,0.0,500,Pending\n");
}

// An accepted or declined locate as the snapshot knows it, with its new status; one the
// snapshot does not hold by its id and status alone.
TEST(LocateAnswer, AcceptAndDeclineDocuments) {
  FakeBroker broker;
  RecordingOutput output;
  MemoryJournal journal;
  HandlerContext ctx{output};
  ctx.journal = &journal;
  BrokerState state;
  state.short_locates = {quote("L1", "GME", ShortLocateStatus::Quoted, true)};
  EXPECT_EQ(run_locate_accept({"L1", "json"}, broker, state, ctx), 0);
  auto accepted = nlohmann::json::parse(output.out_text);
  EXPECT_EQ(accepted["id"], "L1");
  EXPECT_EQ(accepted["symbol"], "GME");
  EXPECT_EQ(accepted["availableQuantity"], 400);
  EXPECT_EQ(accepted["ratePerShare"], 0.01237);
  EXPECT_EQ(accepted["status"], "Accepted");

  output = RecordingOutput{};
  EXPECT_EQ(run_locate_decline({"L9", "json"}, broker, state, ctx), 0);
  EXPECT_EQ(nlohmann::json::parse(output.out_text), nlohmann::json::parse(R"({"id":"L9","symbol":null,
      "destination":null,"createdTime":null,"expiresAt":null,"availableQuantity":null,"ratePerShare":null,
      "totalCost":null,"requestedQuantity":null,"status":"Declined"})"));

  output = RecordingOutput{};
  EXPECT_EQ(run_locate_decline({"L1", "csv"}, broker, state, ctx), 0);
  EXPECT_EQ(output.out_text,
            "id,symbol,destination,createdTime,expiresAt,availableQuantity,ratePerShare,totalCost,requestedQuantity,"
            "status\nL1,GME,LOC1,,2024-03-01T15:00:00Z,400,0.01237,4.946,500,Declined\n");
  EXPECT_EQ(output.err_text, "");
}

TEST(LocateAnswer, AcceptAndDecline) {
  FakeBroker broker;
  RecordingOutput output;
  MemoryJournal journal;
  HandlerContext ctx{output};
  ctx.journal = &journal;
  EXPECT_EQ(run_locate_accept({"L1"}, broker, {}, ctx), 0);
  EXPECT_EQ(run_locate_decline({"L2"}, broker, {}, ctx), 0);
  EXPECT_EQ(output.out_text, "Locate L1 accepted.\nLocate L2 declined.\n");
  EXPECT_EQ(output.err_text, "");

  broker.accept_result = fail(CoreError::http("Short locate not supported"));
  broker.decline_result = fail(CoreError::http("HTTP 404 from u: gone"));
  output = RecordingOutput{};
  EXPECT_EQ(run_locate_accept({"L1", "json"}, broker, {}, ctx), 1);
  EXPECT_EQ(run_locate_decline({"L2", "json"}, broker, {}, ctx), 1);
  EXPECT_EQ(output.out_text, "");
  EXPECT_EQ(output.err_text,
            "Failed to accept locate L1: HTTP error: Short locate not supported\n"
            "Failed to decline locate L2: HTTP error: HTTP 404 from u: gone\n");
  EXPECT_THAT(broker.calls(), ElementsAre("accept_short_locate L1", "decline_short_locate L2", "accept_short_locate L1",
                                          "decline_short_locate L2"));
}

// The quote of this request: an update of a locate known before the request was sent (from
// the snapshot, or pushed before the request) is not it, even for the same symbol.
TEST_F(LocateHandler, AnUpdateOfAnEarlierLocateIsNotTheQuote) {
  state.short_locates = {quote("Q0", "GME", ShortLocateStatus::Quoted, true)};
  broker->before_request = {event::ShortLocateUpdate{quote("OLD", "GME", ShortLocateStatus::Pending, false)}};
  broker->after_request = {event::ShortLocateUpdate{quote("Q0", "GME", ShortLocateStatus::Expired, false)},
                           event::ShortLocateUpdate{quote("OLD", "GME", ShortLocateStatus::Quoted, true)},
                           event::ShortLocateUpdate{quote("Q1", "GME", ShortLocateStatus::Quoted, true)}};
  EXPECT_EQ(request({"gme", 500, "LOC1"}), 0);
  EXPECT_EQ(output.out_text, render_locate_result(quote("Q1", "GME", ShortLocateStatus::Quoted, true)));

  broker = std::make_shared<FakeBroker>();
  output = RecordingOutput{};
  broker->after_request = {event::ShortLocateUpdate{quote("Q0", "GME", ShortLocateStatus::Expired, false)}};
  EXPECT_EQ(request({"gme", 500, "LOC1"}), 0);
  EXPECT_EQ(output.out_text, "");
  EXPECT_THAT(output.err_text, ::testing::EndsWith("Timed out waiting for locate quote.\n"));
}

// A locate request is journalled as an order is: the request line before it is sent, the
// outcome line with the locate's id and record once its quote came.
TEST_F(LocateHandler, RequestIsJournalledBeforeItIsSentAndItsQuoteAfter) {
  broker->after_request = {event::ShortLocateUpdate{quote("Q1", "GME", ShortLocateStatus::Quoted, true)}};
  EXPECT_EQ(request({"gme", 500, "LOC1"}), 0);
  EXPECT_EQ(journal.text, R"({"time":"2024-03-01T14:30:05.123Z","kind":"request","broker":"fake","account":"A-1",)"
                          R"("command":"locate request gme 500 --destination LOC1","requestId":"",)"
                          R"("sent":{"destination":"LOC1","quantity":500,"symbol":"GME"}})"
                          "\n"
                          R"({"time":"2024-03-01T14:30:05.123Z","kind":"outcome","broker":"fake","account":"A-1",)"
                          R"("command":"locate request gme 500 --destination LOC1","requestId":"Q1","status":"QUOTED",)"
                          R"("locate":{"id":"Q1","symbol":"GME","destination":"LOC1","createdTime":"",)"
                          R"("expiresAt":"2024-03-01T15:00:00Z","availableQuantity":400,"ratePerShare":0.01237,)"
                          R"("totalCost":4.946,"requestedQuantity":500,"status":"Quoted"}})"
                          "\n");

  struct Case {
    const char* name;
    std::function<void(FakeBroker&)> setup;
    int status;
    const char* request_id;
    const char* outcome;
    const char* answer;
  };
  const Case cases[] = {
      {"a pending quote",
       [](FakeBroker& b) {
         b.after_request = {event::ShortLocateUpdate{quote("P1", "GME", ShortLocateStatus::Pending, false)}};
       },
       0, "P1", "PENDING", ""},
      {"refused",
       [](FakeBroker& b) { b.locate_result = fail(CoreError::http("Short locate issue rejected: No shares")); }, 1, "",
       "FAILED", "HTTP error: Short locate issue rejected: No shares"},
      {"no quote in time", [](FakeBroker&) {}, 0, "", "UNKNOWN", "no quote within 100 ms"},
      {"connection lost", [](FakeBroker& b) { b.disconnect_after_request = true; }, 0, "", "UNKNOWN",
       "the connection ended before the quote came"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broker = std::make_shared<FakeBroker>();
    c.setup(*broker);
    journal = MemoryJournal();
    EXPECT_EQ(request({"GME", 5, "D"}), c.status);
    auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, "request");
    EXPECT_EQ(entries[1].kind, "outcome");
    EXPECT_EQ(entries[1].command, "locate request GME 5 --destination D");
    EXPECT_EQ(entries[1].request_id, c.request_id);
    EXPECT_EQ(entries[1].status, c.outcome);
    EXPECT_EQ(entries[1].answer.value_or(""), c.answer);
  }
}

TEST_F(LocateHandler, AJournalThatCannotBeWrittenStopsTheRequest) {
  journal.broken = true;
  EXPECT_EQ(request({"gme", 500, "LOC1"}), 1);
  EXPECT_EQ(output.err_text,
            "Requesting short locate: GME x 500 shares via LOC1...\n"
            "Not sent: Cannot write the journal memory: disk full\n");
  EXPECT_EQ(output.out_text, "");
  EXPECT_THAT(broker->calls(), ElementsAre("start_events"));

  FakeBroker decider;
  output = RecordingOutput{};
  EXPECT_EQ(run_locate_accept({"L1"}, decider, state, ctx), 1);
  EXPECT_EQ(run_locate_decline({"L2"}, decider, state, ctx), 1);
  EXPECT_EQ(output.err_text,
            "Not sent: Cannot write the journal memory: disk full\n"
            "Not sent: Cannot write the journal memory: disk full\n");
  EXPECT_EQ(output.out_text, "");
  EXPECT_EQ(decider.calls(), std::vector<std::string>{});

  ctx.journal = nullptr;  // no journal at all: nothing is sent either
  output = RecordingOutput{};
  EXPECT_EQ(run_locate_accept({"L1"}, decider, state, ctx), 1);
  EXPECT_EQ(output.err_text, "Not sent: Cannot write the journal: there is none\n");
  EXPECT_EQ(decider.calls(), std::vector<std::string>{});
}

// An accept commits to a fee: its lines name the locate, and the outcome holds the record
// the snapshot has of it (the rate and cost accepted).
TEST_F(LocateHandler, AcceptAndDeclineAreJournalled) {
  FakeBroker decider;
  state.short_locates = {quote("900001", "GME", ShortLocateStatus::Quoted, true)};
  EXPECT_EQ(run_locate_accept({"900001"}, decider, state, ctx), 0);
  EXPECT_EQ(journal.text, R"({"time":"2024-03-01T14:30:05.123Z","kind":"request","broker":"fake","account":"A-1",)"
                          R"("command":"locate accept 900001","requestId":"900001","sent":{"locateId":"900001"}})"
                          "\n"
                          R"({"time":"2024-03-01T14:30:05.123Z","kind":"outcome","broker":"fake","account":"A-1",)"
                          R"("command":"locate accept 900001","requestId":"900001","status":"ACCEPTED",)"
                          R"("locate":{"id":"900001","symbol":"GME","destination":"LOC1","createdTime":"",)"
                          R"("expiresAt":"2024-03-01T15:00:00Z","availableQuantity":400,"ratePerShare":0.01237,)"
                          R"("totalCost":4.946,"requestedQuantity":500,"status":"Accepted"}})"
                          "\n");

  journal = MemoryJournal();
  EXPECT_EQ(run_locate_decline({"L9"}, decider, state, ctx), 0);
  auto entries = journal.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].command, "locate decline L9");
  EXPECT_EQ(entries[1].request_id, "L9");
  EXPECT_EQ(entries[1].status, "DECLINED");
  EXPECT_EQ(entries[1].locate, std::nullopt);  // a locate the snapshot does not hold

  journal = MemoryJournal();
  decider.accept_result = fail(CoreError::http("Short locate not supported"));
  EXPECT_EQ(run_locate_accept({"900001"}, decider, state, ctx), 1);
  entries = journal.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].status, "FAILED");
  EXPECT_EQ(entries[1].answer, "HTTP error: Short locate not supported");
  EXPECT_EQ(output.out_text, "Locate 900001 accepted.\nLocate L9 declined.\n");
  EXPECT_EQ(output.err_text, "Failed to accept locate 900001: HTTP error: Short locate not supported\n");
}

// The locate tables of the demo account (the simulated platform's demo scenario, account
// DX-PAPER-1001), the command line run in-process against the state a connect to that
// platform leaves.
class DemoLocates : public testing::DemoSession {
 protected:
  void expect_run(const std::vector<std::string>& args, const std::string& out) { EXPECT_EQ(document(args), out); }
};

TEST_F(DemoLocates, DestinationsAndList) {
  expect_run({"locate", "destinations"}, "=== Short Locate Destinations ===\n  LOCA\n  LOCB\n");
  expect_run({"locate", "list"},
             "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost\n"
             "----------------------------------------------------------------------------\n"
             "880001       GME           500     Quoted          500       0.0350      17.50\n"
             "880002       TSLA          100   Accepted          100       0.0200       2.00\n");
}

}  // namespace
}  // namespace orvane::cli
