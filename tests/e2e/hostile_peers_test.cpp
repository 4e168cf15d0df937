// The real binary against brokers that misbehave: every case ends in a known exit status
// and a known last line on standard error, within a bound that follows from the shipped
// waits (connect ~7 s against the simulated platform, 30 s HTTP deadline, 12 s for a push
// channel that never speaks). Each case is its own test so ctest runs them side by side.
//
// The success path over TLS with a trusted authority needs an extra authority that the
// binary deliberately cannot be given; the connector's own tests cover it in-process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <thread>

#include "e2e/support/sandbox_session.hpp"
#include "scenario.hpp"
#include "tws_gateway/gateway.hpp"
#include "tws_gateway/scenario.hpp"
#include "tws_gateway/server_messages.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kDemoStatus = demo_status_text("DX-PAPER-1001 (PAPER1001)");

const std::string kHtml500 =
    "<html>\r\n<head><title>500 Internal Server Error</title></head>\r\n"
    "<body><center><h1>500 Internal Server Error</h1></center></body>\r\n</html>";

// Replaces every `name` (such as "{base}") with `value`.
std::string filled(std::string text, std::string_view name, const std::string& value) {
  for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  return text;
}

// The last line of standard error (without its line feed).
std::string last_line(const std::string& err) {
  std::string text = err;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  auto nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

struct DxCase {
  std::string name;
  std::function<void(sandbox::Scenario&, sandbox::PlatformOptions&)> fault;
  std::vector<std::string> args;
  int status;
  // Standard error ends with this text and a line feed ("{base}" is the base URL).
  std::string tail;
  // Or, when set, its last line matches this pattern.
  std::optional<std::string> last_line_pattern;
  std::string out;  // exact standard output
  std::chrono::seconds bound;
  bool platform_sees_no_request = false;
};

void PrintTo(const DxCase& c, std::ostream* os) { *os << c.name; }

sandbox::Reaction html_500() {
  sandbox::Reaction r;
  r.status = 500;
  r.body = kHtml500;
  r.content_type = "text/html";
  return r;
}

const std::string kGuardUnknown =
    "Connection failed: live account guard: account unknown is not a paper account (paperMoney=None). Set "
    "allow_live = true to trade on live accounts.";

std::vector<DxCase> dx_cases() {
  return {
      // An HTTP status of 400 or above fails the connect with the status, the URL as the
      // client reports it, and the body as it came, HTML and line breaks included.
      {"StartPageAnswers500WithHtml",
       [](auto& s, auto&) { s.reactions["GET /"] = html_500(); },
       {"status"},
       1,
       "Connection failed: HTTP error: HTTP 500 from {base}/: " + kHtml500,
       std::nullopt,
       "",
       20s},
      {"LoginAnswers502WithHtml",
       [](auto& s, auto&) {
         sandbox::Reaction r = html_500();
         r.status = 502;
         r.body = "<html><body>Bad Gateway</body></html>";
         s.reactions["POST /api/auth/login"] = r;
       },
       {"positions"},
       1,
       "Connection failed: HTTP error: HTTP 502 from {base}/api/auth/login: <html><body>Bad Gateway</body></html>",
       std::nullopt,
       "",
       20s},
      // A login answer that never comes ends at the client's 30-second request deadline.
      {"LoginAnswerNeverComes",
       [](auto& s, auto&) { s.reactions["POST /api/auth/login"] = {.delay_ms = 600000}; },
       {"status"},
       1,
       "Connection failed: HTTP error: Operation timed out after 30000 milliseconds",
       std::nullopt,
       "",
       45s},
      // The platform hangs up without answering.
      {"LoginConnectionDropped",
       [](auto& s, auto&) { s.reactions["POST /api/auth/login"] = {.close_connection = true}; },
       {"status"},
       1,
       "Connection failed: HTTP error: Empty reply from server",
       std::nullopt,
       "",
       20s},
      // Redirects are followed five times, then the request fails.
      {"StartPageRedirectLoop",
       [](auto& s, auto&) {
         s.reactions["GET /"] = {
             .status = 302, .body = "", .content_type = "text/html", .headers = {{"Location", "/"}}};
       },
       {"status"},
       1,
       "Connection failed: HTTP error: Maximum (5) redirects followed",
       std::nullopt,
       "",
       20s},
      // A certificate from an authority the system does not trust: the connect fails, and
      // nothing is sent in the clear.
      {"UntrustedCertificate",
       [](auto&, auto& options) { options.tls = true; },
       {"status"},
       1,
       "Connection failed: HTTP error: SSL certificate problem: unable to get local issuer certificate",
       std::nullopt,
       "",
       20s,
       true},
      // The push channel's upgrade is refused, or redirected for ever (three are followed).
      {"PushChannelRefused",
       [](auto& s, auto&) { s.push.refuse_status = 503; },
       {"status"},
       1,
       "Connection failed: WebSocket error: HTTP error: 503 Service Unavailable",
       std::nullopt,
       "",
       20s},
      {"PushChannelRedirectLoop",
       [](auto& s, auto&) { s.push.redirects = 1000; },
       {"status"},
       1,
       "Connection failed: WebSocket error: too many redirects",
       std::nullopt,
       "",
       20s},
      // Unreadable frames are skipped; the connect and the command go on with the rest.
      {"GarbageFrames",
       [](auto& s, auto&) {
         s.push.garbage_frames = {"\x01\x02\x03|||",
                                  "{\"type\":",
                                  "12|{\"type\":\"ACCOUNTS\",\"body\":[1,2",
                                  std::string(200, '|'),
                                  "{\"body\":{}}",
                                  "null|true|[]|\"x\"",
                                  "-1e999999"};
       },
       {"status"},
       0,
       "[connect] Final short locate: 2 destinations, 2 requests",
       std::nullopt,
       kDemoStatus,
       30s},
      // A 50 MB frame of one unterminated, deeply nested message: read, found unreadable,
      // skipped.
      {"FiftyMegabyteFrame",
       [](auto& s, auto&) {
         std::string frame = R"({"type":"POSITIONS","accountId":"DX-PAPER-1001","body":)";
         frame.append(50u << 20, '[');
         s.push.garbage_frames = {std::move(frame)};
       },
       {"status"},
       0,
       "[connect] Final short locate: 2 destinations, 2 requests",
       std::nullopt,
       kDemoStatus,
       60s},
      // A text frame that is not UTF-8 breaks the channel (the WebSocket protocol forbids
      // it): reading stops with what arrived, which is nothing but the tracking id. The
      // channel opened after the switch fails the same way, so no account is known and the
      // live-account guard refuses to go on.
      {"InvalidUtf8Frame",
       [](auto& s, auto&) { s.push.garbage_frames = {"\xff\xfe{\"type\":\"ACCOUNTS\"}\xc3\x28"}; },
       {"status"},
       1,
       kGuardUnknown,
       std::nullopt,
       "",
       30s},
      // Closed after the tracking frame and the accounts frame: what arrived is the state,
      // positions and orders never came. The settings write then fails on the closed
      // channel and goes over REST.
      {"ClosedMidBurst",
       [](auto& s, auto&) { s.push.close_after_frames = 2; },
       {"status"},
       0,
       "[connect] Final short locate: 0 destinations, 0 requests",
       std::nullopt,
       demo_status_text("DX-PAPER-1001 (PAPER1001)", 0, 0),
       30s},
      // A channel that never says a word: each connect-time read ends at the first phase's
      // 12-second deadline, on the first channel and on the one opened after the switch.
      {"SilentPushChannel",
       [](auto& s, auto&) { s.push.silent = true; },
       {"status"},
       1,
       kGuardUnknown,
       std::nullopt,
       "",
       55s},
      // After connect: a lookup whose search answers 500 reports it per symbol and ends 0.
      {"LookupSearchAnswers500WithHtml",
       [](auto& s, auto&) { s.reactions["GET /api/suggest/multiasset"] = html_500(); },
       {"lookup", "aapl"},
       0,
       "Symbol search failed for 'AAPL': HTTP error: HTTP 500 from "
       "{base}/api/suggest/multiasset?text=AAPL&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE: " +
           kHtml500,
       std::nullopt,
       "",
       30s},
  };
}

class HostilePlatform : public SandboxSession, public ::testing::WithParamInterface<DxCase> {};

TEST_P(HostilePlatform, EndsAsSpecified) {
  const DxCase& c = GetParam();
  c.fault(scenario, platform_options);
  start_platform();
  CliEnv env;
  env.timeout = c.bound + 15s;  // the child is killed past this; status is then -1
  const auto started = Clock::now();
  CliRun r = run(c.args, env);
  const auto elapsed = Clock::now() - started;

  const std::string base = platform->base_url();
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_THAT(r.err, StartsWith("Connecting to " + base + " (Dxtrade)...\n"));
  if (c.last_line_pattern) {
    EXPECT_TRUE(std::regex_match(last_line(r.err), std::regex(*c.last_line_pattern))) << r.err;
  } else {
    EXPECT_THAT(r.err, EndsWith("\n" + filled(c.tail, "{base}", base) + "\n"));
  }
  EXPECT_EQ(r.out, c.out);
  if (c.platform_sees_no_request) {
    EXPECT_TRUE(platform->requests().empty());
  }
  EXPECT_LT(elapsed, c.bound);  // a guard against hanging, not a speed target
}

INSTANTIATE_TEST_SUITE_P(Catalogue, HostilePlatform, ::testing::ValuesIn(dx_cases()),
                         [](const auto& info) { return info.param.name; });

// The push channel dies while `locate request` waits for its quote: the wait ends with
// the disconnect line and status 0, long before the 30-second quote wait.
TEST_F(HostilePlatform, ChannelLostWhileWaitingForAQuote) {
  scenario.rest.locates["GME"].silent = true;
  start_platform();
  auto pending = std::async(std::launch::async, [&] { return run({"locate", "request", "gme", "100"}); });
  const auto limit = Clock::now() + 40s;
  while (platform->requests_to("/api/shortlocate/issue").empty() && Clock::now() < limit) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(platform->requests_to("/api/shortlocate/issue").empty());
  const auto closed_at = Clock::now();
  platform->close_push_connections();
  CliRun r = pending.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, EndsWith("\nWaiting for quote (up to 30s)...\nWS disconnected.\n"));
  EXPECT_LT(Clock::now() - closed_at, 20s);
}

// The simulated TWS gateway misbehaving in the middle of the connect snapshots.
struct TwsCase {
  std::string name;
  sandbox::tws::GatewayOptions options;
  std::function<void(sandbox::tws::Gateway&, const sandbox::tws::Scenario&)> fault;
  int status;
  std::string tail;  // standard error ends with it and a line feed; "{address}" is the gateway's address
  std::string out;   // exact standard output
};

void PrintTo(const TwsCase& c, std::ostream* os) { *os << c.name; }

using sandbox::tws::FromClient;
using sandbox::tws::Reply;

std::vector<TwsCase> tws_cases() {
  sandbox::tws::GatewayOptions drop_in_handshake;
  drop_in_handshake.drop_in_handshake = true;
  return {
      // The connection goes away after the first open order: the snapshot fails, and with
      // it the connect.
      {"DropsMidSnapshot",
       {},
       [](auto& g, const auto& s) {
         g.override_reply(FromClient::RequestOpenOrders,
                          {Reply::message(sandbox::tws::open_order(s.open_orders.at(0))), Reply::close()});
       },
       1,
       "[ibkr] failed to fetch open orders: connection closed by TWS/Gateway\n"
       "Connection failed: config error: Open-order snapshot failed: connection closed by TWS/Gateway",
       ""},
      // A message that announces 50 MB breaks the connection at once; nothing is buffered.
      {"FiftyMegabyteMessage",
       {},
       [](auto& g, const auto&) {
         g.override_reply(FromClient::RequestPositions, {Reply::raw(std::string("\x03\x20\x00\x00", 4))});
       },
       1,
       "[ibkr] failed to fetch positions: protocol error: message length 52428800 exceeds the 16777215-byte limit\n"
       "Connection failed: config error: Position snapshot failed: protocol error: message length 52428800 exceeds "
       "the 16777215-byte limit",
       ""},
      // Garbage in place of the positions answer: no partial list passes for the whole one.
      {"GarbagePositions",
       {},
       [](auto& g, const auto&) {
         g.override_reply(FromClient::RequestPositions,
                          {Reply::message({"61", "3", "\xff\xfe", "x"}), Reply::normal()});
       },
       1,
       "[ibkr] failed to fetch positions: malformed position message: field conId is not an integer: \"x\"\n"
       "Connection failed: config error: Position snapshot failed: malformed position message: field conId is not "
       "an integer: \"x\"",
       ""},
      {"DropsInTheHandshake", drop_in_handshake, [](auto&, const auto&) {}, 1,
       "Connection failed: config error: Failed to connect to TWS/Gateway at {address} (client_id=2001): connection "
       "reset by TWS/Gateway during the API handshake \u2014 TWS/Gateway may have rejected the connection (duplicate "
       "client_id, or handshake failed). Check that TWS is running and API connections are enabled.",
       ""},
  };
}

class HostileGateway : public ::testing::TestWithParam<TwsCase> {};

TEST_P(HostileGateway, EndsAsSpecified) {
  const TwsCase& c = GetParam();
  auto tws = demo_tws_scenario();
  ASSERT_TRUE(tws) << tws.error();
  sandbox::tws::Gateway gateway(*tws, c.options);
  ASSERT_TRUE(gateway.start());
  c.fault(gateway, *tws);
  TempDir home;
  std::string config =
      home.write("config.toml",
                 "[broker]\nbase_url = \"https://dx.example.test\"\ngateway_address = \"" + gateway.address() + "\"\n");
  CliEnv env;
  env.changes["APPDATA"] = home.path();
  env.changes["ORVANE_DEBUG"] = std::nullopt;
  env.timeout = 45s;
  const auto started = Clock::now();
  CliRun r = run_cli({"-c", config, "--broker", "ibkr", "status"}, env);

  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_THAT(r.err, StartsWith("Connecting to https://dx.example.test (Ibkr)...\n"));
  EXPECT_THAT(r.err, EndsWith("\n" + filled(c.tail, "{address}", gateway.address()) + "\n"));
  EXPECT_EQ(r.out, c.out);
  EXPECT_LT(Clock::now() - started, 30s);  // the 10-second TWS connect timeout plus a margin
  gateway.stop();
}

INSTANTIATE_TEST_SUITE_P(Catalogue, HostileGateway, ::testing::ValuesIn(tws_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::testing
