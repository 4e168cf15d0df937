#include "dxtrade/ws_channel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "dxtrade/support/dx_fixture.hpp"
#include "dxtrade/url.hpp"

namespace orvane::dxtrade {
namespace {

using ::testing::HasSubstr;
using namespace testing;
using Clock = std::chrono::steady_clock;

// The names are compared as an ordered list, so an additional, missing, reordered or differently
// spelled header fails the test.
TEST(PushChannel, HandshakeCarriesExactlyTheSevenHeaders) {
  auto platform = start_platform(with_push([](auto&) {}));
  std::string cookie = session_cookie(*platform);
  auto channel = open_push_channel(platform->base_url(), cookie, fast_timings());
  ASSERT_TRUE(channel) << channel.error().display();

  auto handshakes = platform->requests_to("/client/connector");
  ASSERT_EQ(handshakes.size(), 1u);
  const auto& hs = handshakes[0];
  EXPECT_EQ(hs.method, "GET");
  // The expected target is computed with the URL functions; its literal text is pinned by the
  // PushUrl test.
  EXPECT_EQ(hs.target, parse_ws_url(push_channel_url(platform->base_url()))->target);
  EXPECT_EQ(header_names(hs), (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                                        "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(only_header(hs, "Host"), "127.0.0.1:" + std::to_string(platform->port()));
  EXPECT_EQ(only_header(hs, "Cookie"), cookie);
  EXPECT_THAT(cookie, HasSubstr("SESSION="));
  EXPECT_EQ(only_header(hs, "Origin"), platform->base_url());
  EXPECT_EQ(only_header(hs, "Connection"), "Upgrade");
  EXPECT_EQ(only_header(hs, "Upgrade"), "websocket");
  EXPECT_EQ(only_header(hs, "Sec-WebSocket-Version"), "13");
  std::string key = only_header(hs, "Sec-WebSocket-Key");
  EXPECT_EQ(key.size(), 24u);  // 16 bytes in Base64 with padding
  // Sixteen bytes are five groups of three with one byte over, which makes 5 * 4 + 4 = 24
  // characters, and a single leftover byte is padded with two equals signs.
  EXPECT_EQ(key.substr(22), "==");
}

// Nothing is read from the socket here: whatever the burst brought is already in the state when
// open_push_channel returns.
TEST(PushChannel, InitialBurstFillsTheState) {
  auto platform = start_platform(with_push([](auto&) {}));
  auto channel = open_push_channel(platform->base_url(), session_cookie(*platform), fast_timings());
  ASSERT_TRUE(channel) << channel.error().display();
  const BrokerState& s = channel->state;
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.status, "Connected");
  EXPECT_EQ(channel->tracking_id, kTracking);
  EXPECT_EQ(s.accounts.size(), 3u);
  EXPECT_EQ(s.current_account_id(), "A-1");
  ASSERT_TRUE(s.metrics);
  // 1000.5 has an exact binary form, so plain equality is enough.
  EXPECT_EQ(s.metrics->equity, 1000.5);
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].symbol, "AAA");
  ASSERT_EQ(s.orders.size(), 1u);
  EXPECT_EQ(s.orders[0].orderId, "77");
  EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"LOC1", "LOC2"}));
  ASSERT_EQ(s.short_locates.size(), 1u);
  EXPECT_EQ(s.short_locates[0].id, "9001");
  EXPECT_TRUE(s.user_has_stock_route());
  // Routes are kept per account and then per kind of instrument, also for an account that is not
  // the current one. A missing key makes at() throw, which fails the test.
  EXPECT_EQ(s.default_routes.at("B-2").at("STOCK"), "NSDQ");
}

// In all four cases opening succeeds with the status "Connected"; what differs is how much of the
// state arrived. Closed after two frames, the channel keeps the tracking id but has no positions.
// A silent platform leaves both empty.
TEST(PushChannel, TolerantOfHostileFrames) {
  struct Case {
    std::string name;
    std::function<void(sandbox::PushBehaviour&)> change;
    bool positions;  // whether the frame with the positions arrives
    std::string tracking;
  };
  std::vector<Case> cases = {
      {"garbage before the burst",
       [](auto& p) {
         p.garbage_frames = {"\x01\x02|{not json", "12|", "{\"type\":1}"};
       },
       true, kTracking},
      {"closed mid-burst", [](auto& p) { p.close_after_frames = 2; }, false, kTracking},
      {"tracking id inside the accounts frame", [](auto& p) { p.tracking_id_with_burst = true; }, true, kTracking},
      {"silent after the handshake", [](auto& p) { p.silent = true; }, false, ""},
  };
  for (const Case& c : cases) {
    auto platform = start_platform(with_push(c.change));
    Timings t = fast_timings();
    // Bounds the silent case, where no burst arrives to end the first phase.
    t.push_phase1 = 400ms;
    auto started = Clock::now();
    auto channel = open_push_channel(platform->base_url(), session_cookie(*platform), t);
    ASSERT_TRUE(channel) << c.name << ": " << channel.error().display();
    EXPECT_EQ(channel->state.status, "Connected") << c.name;
    EXPECT_EQ(channel->tracking_id, c.tracking) << c.name;
    EXPECT_EQ(channel->state.positions.size(), c.positions ? 1u : 0u) << c.name;
    EXPECT_LT(Clock::now() - started, 10s) << c.name;  // a guard against hanging, not a speed check
  }
}

// A phase ends at its deadline: a quiet channel's read waits no longer than the time left,
// however long the read timeout.
TEST(PushChannel, AQuietPhaseEndsAtItsDeadlineNotAtTheReadTimeout) {
  auto platform = start_platform(with_push([](auto& p) { p.silent = true; }));
  Timings t = fast_timings();
  t.push_phase1 = 100ms;
  t.push_read_timeout = 5s;
  auto started = Clock::now();
  auto channel = open_push_channel(platform->base_url(), session_cookie(*platform), t);
  auto elapsed = Clock::now() - started;
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->state.accounts.empty());
  EXPECT_FALSE(channel->state.current_account);
  EXPECT_TRUE(channel->state.connected);
  EXPECT_GE(elapsed, 100ms);
  EXPECT_LT(elapsed, 2s);
}

// After the accounts frame the second phase ends 3 s (here 300 ms) later even when the
// platform's next heartbeat is further off.
TEST(PushChannel, PhaseTwoEndsAtItsDeadlineBetweenHeartbeats) {
  auto platform = start_platform(with_push([](auto& p) { p.heartbeat_ms = 10000; }));
  Timings t = fast_timings();
  t.push_phase2 = 300ms;
  t.push_read_timeout = 15s;
  auto started = Clock::now();
  auto channel = open_push_channel(platform->base_url(), session_cookie(*platform), t);
  auto elapsed = Clock::now() - started;
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->state.current_account_id(), "A-1");
  EXPECT_LT(elapsed, 3s);
}

// Three redirects mean four handshakes, the first one plus one for each redirect.
TEST(PushChannel, RedirectsAreFollowedAtMostThreeTimes) {
  auto platform = start_platform(with_push([](auto& p) { p.redirects = 3; }));
  std::string cookie = session_cookie(*platform);
  auto channel = open_push_channel(platform->base_url(), cookie, fast_timings());
  ASSERT_TRUE(channel) << channel.error().display();
  auto handshakes = platform->requests_to("/client/connector");
  ASSERT_EQ(handshakes.size(), 4u);
  for (const auto& hs : handshakes) EXPECT_EQ(only_header(hs, "Cookie"), cookie);  // same origin throughout

  // Built from defaults, so it lacks the tracking id with_push sets. That does not matter here,
  // since this channel never opens.
  sandbox::PushBehaviour four;
  four.redirects = 4;
  // The behaviour is swapped on the running platform, so the cookie from the earlier login can be
  // used again.
  platform->set_push_behaviour(four);
  auto refused = open_push_channel(platform->base_url(), cookie, fast_timings());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::WebSocket);
  // The request record keeps growing: four handshakes from the first channel and four from the
  // refused one. The fourth redirect is an error and causes no fifth handshake.
  EXPECT_EQ(platform->requests_to("/client/connector").size(), 8u);
}

TEST(PushChannel, RedirectToAnotherHostGoesWithoutTheCookie) {
  // The platform sends the client from 127.0.0.1 to localhost: the same listener under
  // another host name, which holds no session for a handshake without the cookie.
  auto platform = start_platform(with_push([](auto& p) {
    p.redirects = 1;
    // The platform puts its own port in place of {port}, as the Host of the second handshake
    // shows.
    p.redirect_location = "ws://localhost:{port}/client/connector";
  }));
  std::string cookie = session_cookie(*platform);
  auto channel = open_push_channel(platform->base_url(), cookie, fast_timings());
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().display(), "WebSocket error: HTTP error: 403 Forbidden");

  auto handshakes = platform->requests_to("/client/connector");
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(only_header(handshakes[0], "Cookie"), cookie);
  // The Cookie header is left out altogether, not sent with an empty value.
  EXPECT_EQ(header_names(handshakes[1]), (std::vector<std::string>{"Host", "Origin", "Connection", "Upgrade",
                                                                   "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(only_header(handshakes[1], "Host"), "localhost:" + std::to_string(platform->port()));
  // Host follows the redirect, while Origin stays the base URL the channel was opened with.
  EXPECT_EQ(only_header(handshakes[1], "Origin"), platform->base_url());
}

// Walks through the ways opening can fail: the platform refuses the handshake, the request cannot
// be built, or nobody answers. Each comes back as an error value, not an exception.
TEST(PushChannel, FailuresAreWebSocketErrors) {
  auto platform = start_platform(with_push([](auto& p) { p.refuse_status = 403; }));
  std::string cookie = session_cookie(*platform);
  auto refused = open_push_channel(platform->base_url(), cookie, fast_timings());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "WebSocket error: HTTP error: 403 Forbidden");

  auto no_scheme = open_push_channel("127.0.0.1:1", cookie, fast_timings());
  ASSERT_FALSE(no_scheme);
  EXPECT_EQ(no_scheme.error().display(), "WebSocket error: Failed to build WS request: URL scheme not supported");

  // A line break in a header value would start a header of its own, so the value is refused while
  // the request is being built.
  auto bad_cookie = open_push_channel(platform->base_url(), "a=1\r\nX-Injected: 1", fast_timings());
  ASSERT_FALSE(bad_cookie);
  EXPECT_EQ(bad_cookie.error().display(), "WebSocket error: Failed to build WS request: invalid header value");

  // With the platform stopped the connection itself fails, and only the kind of error is compared,
  // not its wording.
  platform->stop();
  auto gone = open_push_channel(platform->base_url(), cookie, fast_timings());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::WebSocket);
}

// With the platform's CA passed in, the channel opens and Host names localhost, where the plain
// tests have 127.0.0.1.
TEST(PushChannel, SecureChannelVerifiesThePlatform) {
  auto platform = start_platform(with_push([](auto&) {}), /*tls=*/true);
  std::string cookie = session_cookie(*platform);
  auto channel = open_push_channel(platform->base_url(), cookie, fast_timings(), platform->ca_pem());
  ASSERT_TRUE(channel) << channel.error().display();
  EXPECT_EQ(channel->state.current_account_id(), "A-1");
  EXPECT_EQ(only_header(platform->requests_to("/client/connector")[0], "Host"),
            "localhost:" + std::to_string(platform->port()));

  // Same address and cookie as before; only the CA is left out, so the failure comes from the
  // certificate check.
  auto untrusted = open_push_channel(platform->base_url(), cookie, fast_timings());
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error().display(), HasSubstr("TLS handshake failed"));
}

// Receives until `match` accepts an event or the time is up.
template <class Match>
bool receive_until(EventReceiver& rx, Match match, std::chrono::milliseconds limit = 5s) {
  // The end is fixed once, so a steady flow of other events cannot stretch the wait. Events that
  // do not match are consumed and lost to later calls, which makes the order of waits in a test
  // matter.
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    auto got = rx.recv_until(end);
    // A closed channel can deliver nothing more, so the wait ends early instead of using up the
    // limit.
    if (got.status == RecvStatus::Disconnected) return false;
    if (got.value && match(*got.value)) return true;
  }
  return false;
}

TEST(PushReader, ForwardsEventsSendsIdleAndKeepalives) {
  auto platform = start_platform(with_push([](auto&) {}));
  auto channel = open_push_channel(platform->base_url(), session_cookie(*platform), fast_timings());
  ASSERT_TRUE(channel);
  // From here the reader owns the socket, and channel->socket is only a moved-from shell.
  auto stream = start_push_reader(std::move(channel->socket), fast_timings());
  ASSERT_TRUE(stream);

  // Waiting for Idle before the frame is pushed keeps this call from swallowing the metrics event
  // awaited next.
  EXPECT_TRUE(
      receive_until(stream->receiver, [](const StateEvent& e) { return std::holds_alternative<event::Idle>(e); }));
  platform->push_frame(
      sandbox::push_frame_of({sandbox::push_envelope("ACCOUNT_METRICS", "A-1", {{"allMetrics", {{"equity", 42.0}}}})}));
  EXPECT_TRUE(receive_until(stream->receiver, [](const StateEvent& e) {
    // get_if gives null for any other kind of event, so those are passed over.
    auto* m = std::get_if<event::AccountMetrics>(&e);
    return m && m->accountId == "A-1" && m->metrics.equity == 42.0;
  }));
  // Keepalives reach the platform while the channel is quiet.
  auto end = Clock::now() + 5s;
  while (Clock::now() < end && platform->ws_messages().empty()) std::this_thread::sleep_for(20ms);
  auto messages = platform->ws_messages();
  ASSERT_FALSE(messages.empty());
  // The client's keepalive is the same one-letter text that next_message skips as a heartbeat.
  EXPECT_EQ(messages[0].text, "X");
}

TEST(PushReader, AnswersPingsWithTheSamePayload) {
  auto platform = start_platform(with_push([](auto&) {}));
  auto channel = open_push_channel(platform->base_url(), session_cookie(*platform), fast_timings());
  ASSERT_TRUE(channel);
  auto stream = start_push_reader(std::move(channel->socket), fast_timings());
  ASSERT_TRUE(stream);
  // Nobody takes events from the receiver in this test, so the reader has to answer the ping by
  // itself.
  platform->ping_push_connections("are-you-there");
  auto end = Clock::now() + 5s;
  while (Clock::now() < end && platform->pongs().empty()) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(platform->pongs(), std::vector<std::string>{"are-you-there"});
}

// Covers both ways a reader can end, each in its own block, so the first channel and its reader
// are destroyed before the second is opened.
TEST(PushReader, StopsWhenThePlatformClosesOrTheReceiverGoes) {
  auto platform = start_platform(with_push([](auto&) {}));
  std::string cookie = session_cookie(*platform);
  {
    auto channel = open_push_channel(platform->base_url(), cookie, fast_timings());
    ASSERT_TRUE(channel);
    auto stream = start_push_reader(std::move(channel->socket), fast_timings());
    ASSERT_TRUE(stream);
    platform->close_push_connections();
    // Events already queued may come first; then the channel reports the end.
    auto end = Clock::now() + 5s;
    // Starts as Ok so that the loop receives at least once.
    RecvStatus status = RecvStatus::Ok;
    while (Clock::now() < end && status != RecvStatus::Disconnected) status = stream->receiver.recv_until(end).status;
    EXPECT_EQ(status, RecvStatus::Disconnected);
  }
  {
    auto channel = open_push_channel(platform->base_url(), cookie, fast_timings());
    ASSERT_TRUE(channel);
    auto stream = start_push_reader(std::move(channel->socket), fast_timings());
    ASSERT_TRUE(stream);
    // Only the receiver is replaced; stream itself stays alive. The connection must therefore end
    // because the reader notices that its receiver is gone, not because the stream is destroyed.
    stream->receiver = EventReceiver();  // the receiving end goes away
    auto end = Clock::now() + 5s;
    while (Clock::now() < end && platform->open_push_connections() > 0) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(platform->open_push_connections(), 0u);
  }
}

}  // namespace
}  // namespace orvane::dxtrade
