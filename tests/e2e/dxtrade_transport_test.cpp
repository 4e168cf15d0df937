// What the real orvane-cli sends the DXtrade platform, and how often: cookies set on a
// redirect hop, a request the platform read but never answered, redirects to another
// origin, a redirect that would send an order again, and an answer that inflates past the
// body bound.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/support/sandbox_session.hpp"
#include "scenario.hpp"
#include "support/os.hpp"

namespace orvane::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class DxTransport : public SandboxSession {};

// The start page sits behind a sticky-session hop: the hop's cookie must come back on the
// next hop, or the page never loads, and it goes with the session's later requests, as the
// browser client sends it.
TEST_F(DxTransport, TheCookieOfARedirectHopGoesWithTheNextHop) {
  scenario.start_page_hop = true;
  CliRun r = run({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, demo_status_text("DX-PAPER-1001 (PAPER1001)"));
  auto hops = platform->requests_to("/login");
  ASSERT_EQ(hops.size(), 1u);
  ASSERT_EQ(hops[0].header("Cookie").size(), 1u);
  EXPECT_THAT(hops[0].header("Cookie")[0], StartsWith("DXROUTE="));
  // One cookie jar: the hop's cookie goes with the login and the push handshake too.
  auto login = platform->requests_to("/api/auth/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_THAT(login[0].header("Cookie").at(0), StartsWith(hops[0].header("Cookie")[0] + "; JSESSIONID="));
  auto handshakes = platform->requests_to("/client/connector");
  ASSERT_FALSE(handshakes.empty());
  EXPECT_THAT(handshakes[0].header("Cookie").at(0), StartsWith(hops[0].header("Cookie")[0] + "; JSESSIONID="));
}

// The platform reads the locate request on the kept connection and hangs up: the request
// is reported as failed and reaches the platform once.
TEST_F(DxTransport, ALocateRequestThePlatformReadIsNeverSentAgain) {
  scenario.reactions["POST /api/shortlocate/issue"] = {.close_connection = true, .times = 1};
  CliRun r = run({"locate", "request", "gme", "100"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, EndsWith("\nRequesting short locate: GME x 100 shares via LOCA...\n"
                              "Request failed: HTTP error: Short locate issue failed: Empty reply from server\n"));
  EXPECT_EQ(platform->requests_to("/api/shortlocate/issue").size(), 1u);
}

// A REST GET and a POST redirected to another origin (the same listener under another host
// name) go there without the session cookie, the CSRF token or the tracking id; the POST,
// answered 303, as a GET without its body.
TEST_F(DxTransport, SessionHeadersNeverFollowARedirectToAnotherOrigin) {
  scenario.reactions["GET /api/suggest/multiasset"] = {
      .status = 302, .headers = {{"Location", "http://localhost:{port}/elsewhere/search"}}, .times = 1};
  scenario.reactions["POST /api/shortlocate/issue"] = {
      .status = 303, .headers = {{"Location", "http://localhost:{port}/elsewhere/issue"}}, .times = 1};
  CliRun lookup = run({"lookup", "gme"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  CliRun locate = run({"locate", "request", "gme", "100"});
  EXPECT_EQ(locate.status, 1) << locate.err;

  const std::string other_host = "localhost:" + std::to_string(platform->port());
  for (const char* path : {"/elsewhere/search", "/elsewhere/issue"}) {
    SCOPED_TRACE(path);
    auto sent = platform->requests_to(path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Host"), std::vector<std::string>{other_host});
    EXPECT_TRUE(sent[0].header("Cookie").empty());
    EXPECT_TRUE(sent[0].header("X-CSRF-Token").empty());
    EXPECT_TRUE(sent[0].header("X-Atmosphere-tracking-id").empty());
  }
  EXPECT_EQ(platform->requests_to("/elsewhere/issue")[0].method, "GET");
  EXPECT_EQ(platform->requests_to("/elsewhere/issue")[0].body, "");
  // Nothing the platform issued went to the other origin.
  for (const auto& request : platform->requests()) {
    if (request.header("Host") != std::vector<std::string>{other_host}) continue;
    for (const auto& [name, value] : request.headers) {
      for (const auto& secret : platform->issued_cookie_values()) EXPECT_THAT(value, Not(HasSubstr(secret))) << name;
      for (const auto& secret : platform->issued_csrf_tokens()) EXPECT_THAT(value, Not(HasSubstr(secret))) << name;
    }
  }
}

// An order answered with a redirect that would send it again is not sent again: the platform
// has it and may have acted on it, so its outcome is unknown (exit 3, journalled so).
TEST_F(DxTransport, AnOrderAnsweredWithARepeatingRedirectIsUnknownAndSentOnce) {
  scenario.reactions["POST /api/orders/single"] = {
      .status = 307, .headers = {{"Location", "/api/orders/again"}}, .times = 1};
  CliRun r = run({"order", "buy", "AAPL", "10", "--limit", "189", "--yes"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unknown outcome of request gwt-uid-"));
  const std::string base = "http://127.0.0.1:" + std::to_string(platform->port());
  EXPECT_THAT(r.err,
              HasSubstr(": HTTP error: Refused to follow the redirect of POST " + base + "/api/orders/single to " +
                        base + "/api/orders/again: it would send the request again. "));
  EXPECT_EQ(platform->requests_to("/api/orders/single").size(), 1u);
  EXPECT_TRUE(platform->requests_to("/api/orders/again").empty());
  const std::string journal = test_support::read_text(home.path() + "/data/orvane/journal.jsonl");
  EXPECT_THAT(journal, HasSubstr(R"("status":"UNKNOWN")"));
}

// A 256 KB gzip answer that would inflate to more than 256 MiB fails that symbol's search
// alone; the lookup goes on with the next symbol.
TEST_F(DxTransport, AnAnswerInflatingPastTheBoundFailsOnlyItsSymbol) {
  scenario.reactions["GET /api/suggest/multiasset"] = {.query_contains = "text=GME",
                                                       .gzip_zeros = (std::uint64_t{256} << 20) + 1};
  CliRun r = run({"lookup", "gme", "tsla"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\nSymbol search failed for 'GME': HTTP error: error decoding response body: "
                               "larger than 256 MiB\n"));
  EXPECT_THAT(r.out, HasSubstr("=== TSLA ===\nDescription: Tesla, Inc.\n"));
}

}  // namespace
}  // namespace orvane::testing
