// order-history, probe-history, lookup and the locate commands of the real binary against
// the simulated platform (demo scenario, account DX-PAPER-1001), with the shipped waits.

#include <date/tz.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "e2e/support/sandbox_session.hpp"

namespace orvane::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using json = nlohmann::json;

// Midnight of today's date in New York, in milliseconds since the epoch.
std::int64_t new_york_midnight_ms() {
  // The zone is looked up by name, so the TZ of the machine running the test does not matter.
  const date::time_zone* new_york = date::locate_zone("America/New_York");
  auto local_now = new_york->to_local(std::chrono::system_clock::now());
  // The floor must be taken on New York's wall clock. Flooring the UTC time would give midnight
  // UTC, which is 19:00 or 20:00 of the previous day in New York. choose::earliest settles a
  // midnight that occurs twice or not at all, where make_zoned would otherwise throw.
  auto midnight = date::make_zoned(new_york, date::floor<date::days>(local_now), date::choose::earliest);
  // Back to UTC for the epoch count: midnight of 2024-05-30 is 04:00 UTC in summer time, which
  // gives 1717041600000.
  return std::chrono::duration_cast<std::chrono::milliseconds>(midnight.get_sys_time().time_since_epoch()).count();
}

// The midnights before and after a run: equal unless the run crossed midnight in New York.
std::string one_of(std::int64_t before, std::int64_t after, const std::function<std::string(std::int64_t)>& text) {
  // The result is spliced into a larger regular expression, so the parentheses are needed to keep
  // the | from splitting the whole pattern. The texts passed in hold only digits, letters, spaces,
  // dashes and colons, so nothing needs escaping.
  return before == after ? text(before) : "(" + text(before) + "|" + text(after) + ")";
}

// A zone whose date is a day ahead of New York's for 19 hours of every 24.
constexpr const char* kFarEast = "Pacific/Kiritimati";

// Sandbox session whose first account has three finished orders with fixed times. The history is
// put in place during SetUp, ahead of any run(), and each run() is a new process talking to the
// same platform. The platform's record of requests therefore grows through a test, and a check
// that something was not sent has to come before a later run that sends it.
class SandboxCommands : public SandboxSession {
 protected:
  void SetUp() override {
    // The base goes first: the scenario edited below is the one it prepares.
    SandboxSession::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
    // looked for here before the scenario is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Past orders with fixed times, so every range and every printed time is stable. The
    // account's two working orders (2024-05-31) are part of the history as well.
    auto past = [](std::int64_t id, const char* symbol, const char* type, const char* status, double quantity,
                   std::int64_t modified) {
      // Creation is put one second before modification to tell the two apart in the output. Order
      // 7001 is created at 13:30:00 and modified at 13:30:01 UTC, and the table shows 13:30:01,
      // the modified time. The nested braces under instruments build an object keyed by the
      // symbol, such as AAPL, whose value holds the symbol again.
      return json{{"account", "DX-PAPER-1001"},
                  {"orderId", id},
                  {"orderCode", "OC-" + std::to_string(id)},
                  {"version", 2},
                  {"type", type},
                  {"status", status},
                  {"finalStatus", true},
                  {"orderChainId", id},
                  {"quantity", quantity},
                  {"instruments", {{symbol, {{"symbol", symbol}}}}},
                  {"createdTime", modified - 1000},
                  {"modifiedTime", modified}};
    };
    // A market order: no limitPrice is set, so the Limit column shows "--".
    json aapl = past(7001, "AAPL", "MARKET", "COMPLETED", 100, 1717421401000);
    aapl["averagePrice"] = 190.25;
    aapl["filledQuantity"] = 100;
    aapl["timeInForce"] = "DAY";
    // The sign of the quantity carries the side: -30 is printed as SELL, 100 as BUY. No
    // averagePrice is set, so the Fill column shows "--".
    json tsla = past(7002, "TSLA", "LIMIT", "CANCELED", -30, 1717075800000);
    tsla["limitPrice"] = 181.5;
    tsla["filledQuantity"] = 0;
    tsla["timeInForce"] = "GTC";
    json msft = past(7003, "MSFT", "LIMIT", "COMPLETED", 10, 1717421401000);  // same time as 7001
    msft["limitPrice"] = 415.5;
    msft["averagePrice"] = 415.42;
    msft["filledQuantity"] = 10;
    msft["timeInForce"] = "DAY";
    // The list is not in time order. TSLA, the oldest, stands second here but comes first in the
    // expected table, while AAPL stays ahead of MSFT, which has the same time.
    scenario.accounts.at(0).order_history = json::array({aapl, tsla, msft});
  }

  // For runs that reach the connect. Commands refused earlier are compared with their whole
  // standard error instead.
  void expect_connected(const CliRun& r) {
    EXPECT_THAT(r.err, StartsWith("Connecting to " + platform->base_url() + " (Dxtrade)...\n"));
  }
};

TEST_F(SandboxCommands, OrderHistoryForARange) {
  CliRun r = run({"order-history", "--from", "2024-05-30", "--to", "2024-06-03"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Three orders from SetUp and the two working ones, oldest first.
  EXPECT_EQ(r.out,
            "Time                 Symbol     Side     Type      Qty      Limit       Fill   Filled     Status\n"
            "------------------------------------------------------------------------------------------------\n"
            "2024-05-30T13:30:00  TSLA       SELL    LIMIT    -30.0     181.50         --      0.0   CANCELED\n"
            "2024-05-31T13:31:00  AAPL        BUY    LIMIT     50.0     176.50         --      0.0    WORKING\n"
            "2024-05-31T14:32:00  MSFT       SELL STOP_LIMIT    -40.0     405.00         --      0.0    WORKING\n"
            "2024-06-03T13:30:01  AAPL        BUY   MARKET    100.0         --     190.25    100.0  COMPLETED\n"
            "2024-06-03T13:30:01  MSFT        BUY    LIMIT     10.0     415.50     415.42     10.0  COMPLETED\n");
  expect_connected(r);
  EXPECT_THAT(r.err,
              HasSubstr("\nRequesting order history: 2024-05-30 04:00:00 UTC to 2024-06-04 03:59:59.999 UTC (ET)\n"
                        "5 orders found.\n"));
  // Both dates are whole days in New York, four hours behind UTC at this time of year, and the end
  // date is included. The range runs from 04:00 UTC on May 30 to one millisecond before 04:00 UTC
  // on June 4: five days less 1 ms, or 431999999 ms between the two numbers below.
  auto requests = platform->requests_to("/api/orders/historyToOrders");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].target, HasSubstr("1717041600000"));  // From in milliseconds
  EXPECT_THAT(requests[0].target, HasSubstr("1717473599999"));  // To
}

TEST_F(SandboxCommands, OrderHistoryRefusesABadDate) {
  // The text has the right form, but February 2024 has 29 days, so only a check of the calendar
  // can refuse it.
  CliRun r = run({"order-history", "--from", "2024-02-30"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Found before connecting: the platform hears nothing at all.
  EXPECT_EQ(r.err, "Invalid date '2024-02-30': input is out of range (expected YYYY-MM-DD)\n");
  EXPECT_TRUE(platform->requests_to("/api/orders/historyToOrders").empty());
  EXPECT_TRUE(platform->requests_to("/api/auth/login").empty());
}

TEST_F(SandboxCommands, ProbeHistoryShowsTheRawAnswer) {
  CliEnv env;
  // Set for the child process only. A program that took the local date for "today" would send a
  // midnight that fails the pattern below during most of the day.
  env.changes["TZ"] = kFarEast;
  // Read on both sides of the run because the child works out its own midnight somewhere in
  // between.
  const std::int64_t before = new_york_midnight_ms();
  CliRun r = run({"probe-history"}, env);
  const std::int64_t after = new_york_midnight_ms();
  EXPECT_EQ(r.status, 0) << r.err;
  // Today's range holds none of the scenario's orders: the platform answers with an empty list.
  EXPECT_EQ(r.out,
            "=== ORDERS event: account=DX-PAPER-1001 count=0 ===\n"
            "No ORDERS events received within 10s after POST.\n");
  expect_connected(r);
  // The two working orders come with the connection itself, so they are listed here even though
  // the answer to the POST has a count of 0.
  EXPECT_THAT(r.err, HasSubstr("\nOrders from WS handshake: 2\n"
                               "  [handshake] AAPL WORKING chain=5550001\n"
                               "  [handshake] MSFT WORKING chain=5550002\n"));
  // From is midnight ET of the date in New York, not of the local date; now is shown in the
  // local zone that TZ names.
  EXPECT_THAT(r.err, ContainsRegex("\nPOST /api/orders/historyToOrders from=" +
                                   one_of(before, after, [](std::int64_t ms) { return std::to_string(ms); }) +
                                   " to=[0-9]+ \\(20[0-9-]+ 00:00:00 E[SD]T -> 20[0-9-]+ [0-9:.]+ \\+14:00\\)\n"
                                   "POST sent, listening for WS response...\n"));
}

TEST_F(SandboxCommands, OrderHistoryOfTodayIsTheDateInNewYork) {
  CliEnv env;
  env.changes["TZ"] = kFarEast;
  const std::int64_t before = new_york_midnight_ms();
  CliRun r = run({"order-history"}, env);
  const std::int64_t after = new_york_midnight_ms();
  EXPECT_EQ(r.status, 0) << r.err;
  // An empty result is not an error: the status is 0, standard output stays empty and the notice
  // goes to standard error.
  EXPECT_EQ(r.out, "");
  // Whole seconds make %T print no fraction: 1717041600000 becomes "2024-05-30 04:00:00 UTC". The
  // division loses nothing, since a midnight has no milliseconds.
  auto utc_text = [](std::int64_t ms) {
    return date::format("%F %T UTC", date::sys_seconds{std::chrono::seconds(ms / 1000)});
  };
  EXPECT_THAT(r.err, ContainsRegex("\nRequesting order history: " + one_of(before, after, utc_text) +
                                   " to 20[0-9-]+ [0-9:.]+ UTC \\(ET\\)\n"
                                   "No orders found for the specified date range.\n"));
  auto requests = platform->requests_to("/api/orders/historyToOrders");
  // The printed range and the one sent are checked separately, so the two cannot drift apart
  // unnoticed.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].target,
              ContainsRegex(one_of(before, after, [](std::int64_t ms) { return std::to_string(ms); })));
}

// --account names an account of the login, and a live one only with allow_live: otherwise
// nothing is switched and nothing is requested.
TEST_F(SandboxCommands, OrderHistoryAccountMustBeOfferedAndPaper) {
  // The name is compared with the accounts the login offers, and the message lists those, the live
  // one included.
  CliRun unknown = run({"order-history", "--account", "DX-NOPE"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_THAT(unknown.err, ::testing::EndsWith("\nFailed to switch to account DX-NOPE: config error: Account DX-NOPE "
                                               "is not available; available accounts: DX-PAPER-1001, DX-PAPER-2002, "
                                               "DX-LIVE-3003\n"));

  // This account is offered by the login, so it passes the first check and is stopped by the
  // live-account guard instead.
  CliRun live = run({"order-history", "--account", "DX-LIVE-3003"});
  EXPECT_EQ(live.status, 1);
  EXPECT_EQ(live.out, "");
  EXPECT_THAT(live.err, ::testing::EndsWith("\nFailed to switch to account DX-LIVE-3003: live account guard: account "
                                            "DX-LIVE-3003 is not a paper account (paperMoney=Some(false)). Set "
                                            "allow_live = true to trade on live accounts.\n"));

  // Only the connects' own switches to the configured paper account reached the platform.
  for (const auto& request : platform->requests_to("/api/accounts/switch")) {
    EXPECT_THAT(request.target, ::testing::EndsWith("accountId=DX-PAPER-1001"));
  }
  // This check and the loop above must stay ahead of the next run, which does switch to another
  // account and does request a history.
  EXPECT_TRUE(platform->requests_to("/api/orders/historyToOrders").empty());

  // The accepted case: another paper account. The switch is reported before the history is
  // requested, in that order and with nothing in between.
  CliRun other = run({"order-history", "--account", "DX-PAPER-2002", "--from", "2024-05-30", "--to", "2024-06-03"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_THAT(other.err, HasSubstr("\nSwitched to account DX-PAPER-2002\nRequesting order history: "));
}

TEST_F(SandboxCommands, LookupSeveralSymbols) {
  CliRun r = run({"lookup", "aapl", "nothing", "amc", "aaplw"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The separator is printed before each symbol after the first, whether or not it is found. After
  // AAPL come one blank line for NOTHING and one for AMC, hence two in a row, but only one between
  // AMC and AAPLW. AAPLW also shows that an unknown borrow status prints "--" and that the Market
  // Open line can be absent.
  EXPECT_EQ(r.out,
            "=== AAPL ===\n"
            "Description: Apple Inc.\n"
            "Type:        STOCK\n"
            "Exchange:    XNAS\n"
            "Borrow:      ETB (Easy to Borrow)\n"
            "Qty Incr:    1\n"
            "Price Incr:  0.01\n"
            "Multiplier:  1\n"
            "Market Open: Yes\n"
            "\n"
            "\n"
            "=== AMC ===\n"
            "Description: AMC Entertainment Holdings, Inc.\n"
            "Type:        STOCK\n"
            "Exchange:    XNYS\n"
            "Borrow:      HTB (Hard to Borrow)\n"
            "Qty Incr:    1\n"
            "Price Incr:  0.0001\n"
            "Multiplier:  1\n"
            "Market Open: No\n"
            "\n"
            "=== AAPLW ===\n"
            "Description: Apple Inc. Warrant (demo)\n"
            "Type:        STOCK\n"
            "Exchange:    XNAS\n"
            "Borrow:      --\n"
            "Qty Incr:    100\n"
            "Price Incr:  0.05\n"
            "Multiplier:  1\n");
  expect_connected(r);
  EXPECT_THAT(r.err, ::testing::EndsWith("\nNo results for 'NOTHING'\n"));
}

TEST_F(SandboxCommands, LocateRequestAcceptAndDecline) {
  CliRun request = run({"locate", "request", "gme", "300"});
  EXPECT_EQ(request.status, 0) << request.err;
  // The total is 300 x 0.0350 = 10.50. The expiry is matched by form only, and the dollar signs
  // and dots are escaped because the text is a regular expression.
  EXPECT_THAT(request.out, MatchesRegex("=== Short Locate Result ===\n"
                                        "ID:          900001\n"
                                        "Symbol:      GME\n"
                                        "Requested:   300 shares\n"
                                        "Status:      Quoted\n"
                                        "Available:   300 shares\n"
                                        "Rate/Share:  \\$0\\.0350\n"
                                        "Total Cost:  \\$10\\.50\n"
                                        "Expires:     20[0-9][0-9]-[0-9-]+T[0-9:]+Z\n"
                                        "\n"
                                        "To accept:  orvane-cli locate accept 900001\n"
                                        "To decline: orvane-cli locate decline 900001\n"));
  expect_connected(request);
  EXPECT_THAT(request.err, ::testing::EndsWith("\nUsing destination: LOCA\n"
                                               "Requesting short locate: GME x 300 shares via LOCA...\n"
                                               "Waiting for quote (up to 30s)...\n"));

  // A new process accepts the quote by its id alone, so the offer has to live on the platform.
  // This run depends on the request above, which created 900001.
  CliRun accept = run({"locate", "accept", "900001"});
  EXPECT_EQ(accept.status, 0) << accept.err;
  EXPECT_EQ(accept.out, "Locate 900001 accepted.\n");

  // No run in this test creates 880001, so the offer comes from the scenario.
  CliRun decline = run({"locate", "decline", "880001"});
  EXPECT_EQ(decline.status, 0) << decline.err;
  EXPECT_EQ(decline.out, "Locate 880001 declined.\n");
}

TEST_F(SandboxCommands, LocateRefusals) {
  CliRun zero = run({"locate", "request", "GME", "0"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.out, "");
  // The whole of standard error is compared: there is no "Connecting to" line, as the quantity is
  // refused before any connect.
  EXPECT_EQ(zero.err, "Quantity must be a positive number.\n");
  // Has to be checked now, because the next run logs in.
  EXPECT_TRUE(platform->requests_to("/api/auth/login").empty());

  // The platform rejects the request itself, so the failure follows the announcement directly,
  // with no line about waiting for a quote.
  CliRun rejected = run({"locate", "request", "amc", "300", "--destination", "LOCB"});
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.out, "");
  EXPECT_THAT(rejected.err, ::testing::EndsWith("\nRequesting short locate: AMC x 300 shares via LOCB...\n"
                                                "Request failed: HTTP error: Short locate issue rejected: No shares "
                                                "available to borrow\n"));

  // The id exists, but its state leaves nothing to decline; the platform's reason, state included,
  // is passed on to the user.
  CliRun filled = run({"locate", "decline", "880002"});
  EXPECT_EQ(filled.status, 1);
  EXPECT_EQ(filled.out, "");
  EXPECT_THAT(filled.err, ::testing::EndsWith("\nFailed to decline locate 880002: HTTP error: Short locate decline "
                                              "rejected: Locate 880002 has no open offer (state LOCATE_FILLED)\n"));

  // An id the platform does not know fails in the same way, with status 1 and the platform's own
  // reason.
  CliRun unknown = run({"locate", "accept", "999"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, ::testing::EndsWith("\nFailed to accept locate 999: HTTP error: Short locate accept "
                                               "rejected: Locate 999 not found\n"));
}

// A person at a terminal sees what is being waited for; standard output is untouched.
TEST_F(SandboxCommands, WaitIndicatorOnlyOnATerminal) {
  CliEnv env;
  // Makes the child see a terminal on standard error, which is what turns the indicator on.
  env.stderr_terminal = true;
  CliRun r = run({"locate", "request", "tsla", "100", "-d", "LOCB"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("=== Short Locate Result ===\nID:          900001\nSymbol:      TSLA\n"));
  // The number of seconds between these two pieces changes while the program waits, so they are
  // matched separately.
  EXPECT_THAT(r.err, HasSubstr("Waiting for quote... ("));
  EXPECT_THAT(r.err, HasSubstr("s left)"));
  // Carriage return and the escape sequence that erases to the end of the line: the indicator is
  // wiped from its line.
  EXPECT_THAT(r.err, HasSubstr("\r\x1b[K"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\x1b")));
}

}  // namespace
}  // namespace orvane::testing
