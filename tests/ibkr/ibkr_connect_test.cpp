// The IBKR connect procedure against the simulated gateway.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ibkr/ibkr.hpp"
#include "ibkr/streams.hpp"
#include "ibkr/support/fixture.hpp"

namespace orvane::ibkr {
namespace {

using namespace testing_ibkr;
using sandbox::tws::FromClient;
using sandbox::tws::GatewayOptions;
using sandbox::tws::Reply;

// Adds nothing to the base fixture. Unlike IbkrBrokerTest it does not connect in SetUp, because
// here each test makes its own connect, often after changing how the gateway answers.
class IbkrConnectTest : public GatewayTest {};

TEST_F(IbkrConnectTest, BuildsTheStateFromTheSnapshots) {
  StderrCapture err;
  auto connection = connect(config(), fast_timings());
  std::string log = err.text();
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  ASSERT_EQ(gateway.client_ids().size(), 1u);
  std::int32_t id = gateway.client_ids()[0];
  // A lower bound and not an exact value: each connect in the process takes another id, so tests
  // that ran earlier have moved the number on.
  EXPECT_GE(id, 2001);
  auto connecting = log.find(fmt::format("[ibkr] connecting to {} with client_id={}\n", gateway.address(), id));
  auto connected = log.find("[ibkr] connected successfully (server_version=176)\n");
  ASSERT_NE(connecting, std::string::npos) << log;
  ASSERT_NE(connected, std::string::npos) << log;
  EXPECT_LT(connecting, connected);

  const BrokerState& state = connection->state;
  ASSERT_EQ(state.accounts.size(), 2u);
  // The third field is the paper flag, true for DU111 and false for U222. The live account guard
  // tested further down decides on it.
  EXPECT_EQ(state.accounts[0], (Account{"DU111", "DU111", true, std::nullopt, std::nullopt, "USD"}));
  EXPECT_EQ(state.accounts[1], (Account{"U222", "U222", false, std::nullopt, std::nullopt, "USD"}));
  EXPECT_EQ(state.current_account, state.accounts[0]);
  // connect returns a state that still says "Disconnected", although the connection is up. Code
  // that reads the state must not take this for a failed connect.
  EXPECT_EQ(state.status, "Disconnected");
  EXPECT_FALSE(state.connected);

  // Only the current account's positions that are not flat, in TWS order.
  ASSERT_EQ(state.positions.size(), 2u);
  EXPECT_EQ(state.positions[0].symbol, "AAPL");
  EXPECT_EQ(state.positions[0].quantity, 100);
  EXPECT_EQ(state.positions[1].symbol, "TSLA");
  EXPECT_EQ(state.positions[1].cost, 2100);

  // Order 3's status came after its openOrder: the order state's status is used and no
  // quantities are known. Order 4's status came first and is applied.
  ASSERT_EQ(state.orders.size(), 2u);
  EXPECT_EQ(state.orders[0].orderId, "3");
  EXPECT_EQ(state.orders[0].status, "PENDING");
  EXPECT_EQ(state.orders[0].filledQuantity, std::nullopt);
  EXPECT_EQ(state.orders[0].side, "SELL");
  EXPECT_EQ(state.orders[0].tif, "GTC");
  EXPECT_EQ(state.orders[1].orderId, "4");
  EXPECT_EQ(state.orders[1].type, "STOP_LIMIT");
  EXPECT_EQ(state.orders[1].status, "PENDING");
  EXPECT_EQ(state.orders[1].filledQuantity, 0);
  EXPECT_EQ(state.orders[1].remainingQuantity, 5);

  ASSERT_TRUE(state.metrics.has_value());
  const AccountMetrics& m = *state.metrics;
  EXPECT_EQ(m.netLiquidation, 100000.5);
  EXPECT_EQ(m.equity, 99000);
  EXPECT_EQ(m.availableFunds, 50000.25);
  EXPECT_EQ(m.cashWithoutLoan, std::nullopt);  // reported for U222 only
  EXPECT_EQ(m.stockBuyingPower, 200000);
  EXPECT_EQ(m.openPl, 12.5);
  EXPECT_EQ(m.dayClosedPl, -3);
  EXPECT_EQ(m.dayNetPl, std::nullopt);

  // The summary asked for the 30 tags of group All, then was cancelled; P&L was
  // requested for the current account.
  auto summary = gateway.received(FromClient::RequestAccountSummary).at(0).fields;
  EXPECT_EQ(summary[3], "All");
  EXPECT_EQ(std::count(summary[4].begin(), summary[4].end(), ','), 29);
  EXPECT_TRUE(summary[4].starts_with("AccountType,NetLiquidation,"));
  EXPECT_TRUE(summary[4].ends_with(",Leverage,$LEDGER:ALL"));
  EXPECT_TRUE(gateway.wait_for(FromClient::CancelAccountSummary, 1, std::chrono::seconds(5)));
  ASSERT_TRUE(gateway.wait_for(FromClient::RequestPnl, 1, std::chrono::seconds(5)));
  auto pnl = gateway.received(FromClient::RequestPnl).at(0).fields;
  EXPECT_EQ(pnl[2], "DU111");
  EXPECT_EQ(pnl[3], "");
  EXPECT_EQ(connection->broker->name(), "ibkr");
}

TEST_F(IbkrConnectTest, ConfiguredAccountIsUsedWhenTwsManagesIt) {
  // The second argument allows live accounts. Without it the guard would refuse U222, which is not
  // a paper account.
  auto connection = connect(config("U222", true), fast_timings());
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  EXPECT_EQ(connection->state.current_account_id(), "U222");
  // The chosen account decides more than its own id: positions, metrics and the P&L request all
  // follow it. The default account DU111 has two positions and no cash figure, U222 has one
  // position and 777.
  ASSERT_EQ(connection->state.positions.size(), 1u);
  EXPECT_EQ(connection->state.positions[0].symbol, "MSFT");
  EXPECT_EQ(connection->state.metrics->cashWithoutLoan, 777);
  ASSERT_TRUE(gateway.wait_for(FromClient::RequestPnl, 1, std::chrono::seconds(5)));
  EXPECT_EQ(gateway.received(FromClient::RequestPnl).at(0).fields[2], "U222");
}

TEST(IbkrConnectAccount, ConfiguredAccountThatTwsDoesNotManageIsAnError) {
  auto scenario = demo_scenario();
  // DU555 is listed ahead of DU111, against sorted order, so the checks below show that both the
  // error text and the default choice keep the order in which TWS lists the accounts.
  scenario.managed_accounts = {"DU555", "DU111"};
  sandbox::tws::Gateway gateway(scenario);
  ASSERT_TRUE(gateway.start().has_value());
  auto connection = connect(ibkr_config(gateway.address(), "DU999"), fast_timings());
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), CoreError::config("Account DU999 is not available; available accounts: DU555, DU111"));
  // The account is checked before the first snapshot request, so a wrong account id costs no
  // further traffic.
  EXPECT_TRUE(gateway.received(FromClient::RequestPositions).empty());
  // Without a configured account the first one TWS lists is taken.
  auto first = connect(ibkr_config(gateway.address()), fast_timings());
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(first->state.current_account_id(), "DU555");
}

// Each connect takes one id, whether it succeeds or not. If the first gets 2001, the second gets
// 2002, the failed one uses up 2003 and the third gets 2004.
TEST_F(IbkrConnectTest, SuccessiveConnectsUseSuccessiveClientIds) {
  auto first = connect(config(), fast_timings());
  auto second = connect(config(), fast_timings());
  ASSERT_TRUE(first.has_value() && second.has_value());
  auto ids = gateway.client_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1], ids[0] + 1);
  // A failed connect takes an id too.
  Config nowhere = ibkr_config("127.0.0.1:1");
  EXPECT_FALSE(connect(nowhere, fast_timings()).has_value());
  auto third = connect(config(), fast_timings());
  ASSERT_TRUE(third.has_value());
  // The failed connect went to another address, so this gateway has recorded three ids and the
  // third connect is at index 2, although its id is three above the first.
  EXPECT_EQ(gateway.client_ids().at(2), ids[0] + 3);
}

// An id that TWS reports as in use is retried with the next one, at most three times. Retries do
// not move the number that the following connect starts from: the recovered connect starts at id +
// 1 and ends up on id + 3, yet the one after it starts at id + 2.
TEST_F(IbkrConnectTest, ClientIdsInUseAreSkippedUpToThreeTimes) {
  auto first = connect(config(), fast_timings());
  ASSERT_TRUE(first.has_value());
  const std::int32_t id = gateway.client_ids().back();
  // The next connect starts at id + 1.
  gateway.update_scenario([&](sandbox::tws::Scenario& s) { s.busy_client_ids = {id + 1, id + 2}; });
  StderrCapture recovered_err;
  auto recovered = connect(config(), fast_timings());
  const std::string recovered_text = recovered_err.text();
  ASSERT_TRUE(recovered.has_value()) << recovered.error().display();
  EXPECT_EQ(gateway.client_ids().back(), id + 3);
  // The lines are compared as one block, so their order counts as well: one connecting line, a
  // line for each retry with the old and the new id, then success.
  EXPECT_NE(recovered_text.find(fmt::format("[ibkr] connecting to {} with client_id={}\n"
                                            "[ibkr] client id {} is in use, trying {}\n"
                                            "[ibkr] client id {} is in use, trying {}\n"
                                            "[ibkr] connected successfully (server_version=176)\n",
                                            gateway.address(), id + 1, id + 1, id + 2, id + 2, id + 3)),
            std::string::npos)
      << recovered_text;

  // The connect after that starts at id + 2; with it and three more ids busy, it fails.
  gateway.update_scenario([&](sandbox::tws::Scenario& s) { s.busy_client_ids = {id + 2, id + 3, id + 4, id + 5}; });
  StderrCapture failed_err;
  auto failed = connect(config(), fast_timings());
  const std::string failed_text = failed_err.text();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(count_of(failed_text, " is in use, trying "), 3u);
  // The message names the last id tried, id + 5, and carries the error 326 that TWS sent before it
  // closed the connection.
  EXPECT_EQ(failed.error(),
            CoreError::config(fmt::format(
                "Failed to connect to TWS/Gateway at {} (client_id={}): connection reset by TWS/Gateway during the API "
                "handshake (TWS error 326: Unable to connect as the client id is already in use. Retry with a unique "
                "client id.) — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
                "failed). Check that TWS is running and API connections are enabled.",
                gateway.address(), id + 5)));
}

TEST(IbkrConnectGuard, LiveAccountNeedsAllowLive) {
  auto scenario = demo_scenario();
  // U222 is the only account, so it is chosen by default. The guard applies to an account taken
  // that way just as it does to a configured one.
  scenario.managed_accounts = {"U222"};
  sandbox::tws::Gateway gateway(scenario);
  ASSERT_TRUE(gateway.start().has_value());
  auto refused = connect(ibkr_config(gateway.address()), fast_timings());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), CoreError::live_account_guard("U222", false));
  EXPECT_EQ(refused.error().display(),
            "live account guard: account U222 is not a paper account (paperMoney=Some(false)). Set allow_live = true "
            "to trade on live accounts.");
  // Refused before any snapshot was asked for.
  EXPECT_TRUE(gateway.received(FromClient::RequestPositions).empty());
  // The same gateway accepts the connect once live accounts are allowed, so the refusal above came
  // from the guard alone.
  EXPECT_TRUE(connect(ibkr_config(gateway.address(), std::nullopt, true), fast_timings()).has_value());
}

// A live account further down the list does not trigger the guard: only the chosen account counts,
// and that is DU111.
TEST(IbkrConnectGuard, PaperFirstAccountIsChosenWithoutConfiguration) {
  auto scenario = demo_scenario();  // DU111, U222
  sandbox::tws::Gateway gateway(scenario);
  ASSERT_TRUE(gateway.start().has_value());
  auto connection = connect(ibkr_config(gateway.address()), fast_timings());
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(connection->state.current_account->paperMoney, true);
}

TEST(IbkrConnectFailures, NoManagedAccounts) {
  auto scenario = demo_scenario();
  // With an empty list there is no first account to fall back on, so connect must report an error
  // instead of choosing one.
  scenario.managed_accounts.clear();
  sandbox::tws::Gateway gateway(scenario);
  ASSERT_TRUE(gateway.start().has_value());
  auto connection = connect(ibkr_config(gateway.address()), fast_timings());
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), CoreError::config("No managed accounts returned by TWS"));
}

TEST(IbkrConnectFailures, ConnectionRefusedWithItsHint) {
  sandbox::tws::Gateway gone(demo_scenario());
  // Starting the gateway and stopping it again yields an address on which nothing listens any
  // more, so the TCP connect is refused at once and the test does not have to wait for a timeout.
  ASSERT_TRUE(gone.start().has_value());
  std::string address = gone.address();
  gone.stop();
  StderrCapture err;
  auto connection = connect(ibkr_config(address), fast_timings());
  std::string log = err.text();
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().kind(), ErrorKind::Config);
  const std::string& message = connection.error().message();
  // The client id depends on how many connects ran before, so the message is checked up to the id
  // and again from the closing bracket on.
  EXPECT_TRUE(message.starts_with(fmt::format("Failed to connect to TWS/Gateway at {} (client_id=", address)))
      << message;
  EXPECT_TRUE(
      message.ends_with("): TCP connect failed: Connection refused — is TWS/Gateway running and accepting API "
                        "connections?"))
      << message;
  EXPECT_NE(log.find(fmt::format("[ibkr] connecting to {} with client_id=", address)), std::string::npos);
  EXPECT_EQ(log.find("[ibkr] connected successfully"), std::string::npos);
}

// The TCP connection succeeds in both cases and the handshake then fails. A dropped connection
// gets the hint about duplicate ids, while a gateway of another version is named with its number,
// even when it is newer: 178 is refused where 176 is spoken.
TEST(IbkrConnectFailures, DroppedHandshakeAndOtherVersions) {
  GatewayOptions drop;
  drop.drop_in_handshake = true;
  GatewayOptions newer;
  newer.server_version = 178;
  const std::pair<GatewayOptions, std::string> cases[] = {
      {drop,
       "connection reset by TWS/Gateway during the API handshake — TWS/Gateway may have rejected the connection "
       "(duplicate client_id, or handshake failed). Check that TWS is running and API connections are enabled."},
      {newer, "TWS/Gateway answered with API server version 178; this client speaks version 176 only"},
  };
  for (const auto& [options, tail] : cases) {
    sandbox::tws::Gateway gateway(demo_scenario(), options);
    ASSERT_TRUE(gateway.start().has_value());
    auto connection = connect(ibkr_config(gateway.address()), fast_timings());
    ASSERT_FALSE(connection.has_value());
    EXPECT_TRUE(connection.error().message().ends_with("): " + tail)) << connection.error().message();
  }
}

TEST_F(IbkrConnectTest, BrokenSnapshotAnswersFailTheConnect) {
  using sandbox::tws::to_frame;
  // The broken position is followed by the normal, complete answer. The connect fails on the first
  // bad message all the same, so a partly readable snapshot is never used.
  gateway.override_reply(FromClient::RequestPositions,
                         {Reply::raw(to_frame({"61", "3", "DU111", "x"})), Reply::normal()});
  StderrCapture err;
  auto connection = connect(config(), fast_timings());
  std::string log = err.text();
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), CoreError::config("Position snapshot failed: malformed position message: field conId "
                                                  "is not an integer: \"x\""));
  EXPECT_NE(log.find("[ibkr] failed to fetch positions: malformed position message: field conId is not an integer: "
                     "\"x\"\n"),
            std::string::npos)
      << log;

  // Positions have to succeed again for the second connect to get as far as the account summary,
  // which is requested after them.
  gateway.clear_overrides();
  gateway.override_reply(FromClient::RequestAccountSummary, {Reply::raw(to_frame({"63", "1", "oops"}))});
  connection = connect(config(), fast_timings());
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), CoreError::config("Account summary failed: malformed accountSummary message: field "
                                                  "reqId is not a 32-bit integer: \"oops\""));
}

TEST_F(IbkrConnectTest, ConnectionDroppedInTheMiddleOfASnapshot) {
  // One order arrives before the connection closes, but no end marker. The incomplete list is
  // discarded and the connect fails, unlike a symbol search, where a closed connection gives an
  // empty result.
  gateway.override_reply(FromClient::RequestOpenOrders,
                         {Reply::message(sandbox::tws::open_order(demo_scenario().open_orders[0])), Reply::close()});
  StderrCapture err;
  auto connection = connect(config(), fast_timings());
  std::string log = err.text();
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), CoreError::config("Open-order snapshot failed: connection closed by TWS/Gateway"));
  EXPECT_NE(log.find("[ibkr] failed to fetch open orders: connection closed by TWS/Gateway\n"), std::string::npos)
      << log;
}

// Each snapshot answered by an error, or left without its end marker: the connect fails
// with that snapshot's text, after its diagnostic line, and asks for nothing after it.
TEST(IbkrConnectSnapshots, FailedOrUnfinishedSnapshotsFailTheConnect) {
  using sandbox::tws::AnswerFault;
  using sandbox::tws::ErrorAnswer;
  using sandbox::tws::Faults;
  // The first member withholds the end marker and the second answers with an error, so each of
  // these two faults breaks a snapshot in one way only.
  const AnswerFault refused{false, ErrorAnswer{321, "Error validating request"}};
  const AnswerFault unfinished{true, std::nullopt};
  struct Case {
    // A pointer to member lets one loop set the fault on any of the three snapshots; it is applied
    // to the scenario with the .* operator below.
    AnswerFault Faults::*snapshot;
    AnswerFault fault;
    std::string error;
    std::string log_line;     // empty: no line
    // The snapshots run one after the other: positions, open orders, account summary, then the P&L
    // request. Each case names the step that follows the broken one, so a failure in the positions
    // must leave the open orders unrequested.
    FromClient next_request;  // never sent
  };
  const Case cases[] = {
      {&Faults::positions, refused, "Position snapshot failed: TWS error 321: Error validating request",
       "[ibkr] failed to fetch positions: TWS error 321: Error validating request\n", FromClient::RequestOpenOrders},
      {&Faults::positions, unfinished, "Position snapshot failed: no end marker within 300 ms",
       "[ibkr] failed to fetch positions: no end marker within 300 ms\n", FromClient::RequestOpenOrders},
      {&Faults::open_orders, refused, "Open-order snapshot failed: TWS error 321: Error validating request",
       "[ibkr] failed to fetch open orders: TWS error 321: Error validating request\n",
       FromClient::RequestAccountSummary},
      {&Faults::open_orders, unfinished, "Open-order snapshot failed: no end marker within 300 ms",
       "[ibkr] failed to fetch open orders: no end marker within 300 ms\n", FromClient::RequestAccountSummary},
      {&Faults::account_summary, refused, "Account summary failed: TWS error 321: Error validating request", "",
       FromClient::RequestPnl},
      {&Faults::account_summary, unfinished, "Account summary failed: no end marker within 300 ms", "",
       FromClient::RequestPnl},
  };
  Timings timings = fast_timings();
  // Half of the cases run into this limit, so it is kept short. Its value also appears in their
  // expected messages.
  timings.tws_snapshot_timeout = std::chrono::milliseconds(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto scenario = demo_scenario();
    scenario.faults.*c.snapshot = c.fault;
    // A new gateway for each case starts the received messages from nothing, so the check that the
    // next request is missing cannot be upset by an earlier case.
    sandbox::tws::Gateway gateway(scenario);
    ASSERT_TRUE(gateway.start().has_value());
    StderrCapture err;
    auto connection = connect(ibkr_config(gateway.address()), timings);
    std::string log = err.text();
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error(), CoreError::config(c.error));
    // Failures of the positions and open orders write a diagnostic line before connect returns.
    // The account summary does not, so its reason is found only in the returned error.
    if (c.log_line.empty()) {
      EXPECT_EQ(log.find("[ibkr] failed to fetch"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(log.ends_with(c.log_line)) << log;
    }
    if (c.snapshot == &Faults::account_summary) {
      // The subscription is cancelled on failure as on success.
      EXPECT_TRUE(gateway.wait_for(FromClient::CancelAccountSummary, 1, std::chrono::seconds(5)));
    }
    EXPECT_TRUE(gateway.received(c.next_request).empty());
  }
}

TEST_F(IbkrConnectTest, NoticesWithoutARequestIdDoNotEndASnapshot) {
  using sandbox::tws::error;
  const auto scenario = demo_scenario();
  // These notices come with the id -1, which belongs to no request, and may turn up between the
  // rows of any answer. They must be passed over without ending the snapshot that is being read.
  const tws::Fields farm = error(-1, 2104, "Market data farm connection is OK:usfarm");
  const tws::Fields hmds = error(-1, 2106, "HMDS data farm connection is OK:ushmds");
  // The first notice sits between the two positions. If it ended the snapshot, only the first
  // position would be left, and the check for TSLA at index 1 would fail.
  gateway.override_reply(FromClient::RequestPositions,
                         {Reply::message(sandbox::tws::position(scenario.positions[0])), Reply::message(farm),
                          Reply::message(sandbox::tws::position(scenario.positions[2])), Reply::message(hmds),
                          Reply::message(sandbox::tws::position_end())});
  // Here the notice arrives before the first row, so an answer must not be judged by its first
  // message either.
  gateway.override_reply(FromClient::RequestOpenOrders, {Reply::message(hmds), Reply::normal()});
  gateway.override_reply(FromClient::RequestAccountSummary, {Reply::message(farm), Reply::normal()});
  auto connection = connect(config(), fast_timings());
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  const BrokerState& state = connection->state;
  ASSERT_EQ(state.positions.size(), 2u);
  EXPECT_EQ(state.positions[1].symbol, "TSLA");
  EXPECT_EQ(state.orders.size(), 2u);
  ASSERT_TRUE(state.metrics.has_value());
  EXPECT_EQ(state.metrics->netLiquidation, 100000.5);
}

TEST(IbkrConnectSnapshots, LedgerTagsInSeveralCurrenciesGiveTheBaseFigure) {
  auto scenario = demo_scenario();
  // UnrealizedPnL has its BASE row in the middle, so 35.5 can be neither the first value, 10, nor
  // the last, 20, nor the sum, 65.5. RealizedPnL has BASE first, and the later EUR row of 4 must
  // not replace -3.
  scenario.account_summary = {
      {"DU111", "UnrealizedPnL", "10", "USD"},    {"DU111", "UnrealizedPnL", "35.5", "BASE"},
      {"DU111", "UnrealizedPnL", "20", "EUR"},    {"DU111", "RealizedPnL", "-3", "BASE"},
      {"DU111", "RealizedPnL", "4", "EUR"},       {"DU111", "TotalCashValue", "900", "EUR"},
      {"DU111", "TotalCashValue", "1000", "USD"}, {"DU111", "NetLiquidation", "5000", "USD"},
  };
  sandbox::tws::Gateway gateway(scenario);
  ASSERT_TRUE(gateway.start().has_value());
  auto connection = connect(ibkr_config(gateway.address()), fast_timings());
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  ASSERT_TRUE(connection->state.metrics.has_value());
  const AccountMetrics& m = *connection->state.metrics;
  EXPECT_EQ(m.openPl, 35.5);
  EXPECT_EQ(m.dayClosedPl, -3);
  // The cash rows are 900 in EUR and then 1000 in USD. Without a BASE row the later one replaces
  // the earlier, so their order decides the figure.
  EXPECT_EQ(m.cashWithoutLoan, 1000);  // no BASE row: the latest one
  EXPECT_EQ(m.netLiquidation, 5000);
}

TEST(IbkrWaitText, WholeSecondsOrMilliseconds) {
  EXPECT_EQ(wait_text(std::chrono::seconds(30)), "30 s");
  EXPECT_EQ(wait_text(std::chrono::milliseconds(300)), "300 ms");
  // Seconds are used only when nothing is lost: 1500 ms is not a whole number of seconds, so it
  // stays in milliseconds and is not rounded to 1 s or 2 s.
  EXPECT_EQ(wait_text(std::chrono::milliseconds(1500)), "1500 ms");
}

}  // namespace
}  // namespace orvane::ibkr
