// REST and the push channel connect through the same step: a certificate that does not
// name the host is refused by both, and a resolver that never answers ends both at their
// deadline.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/http_client.hpp"
#include "dxtrade/support/dx_fixture.hpp"
#include "dxtrade/url.hpp"
#include "dxtrade/ws_socket.hpp"
#include "support/hanging_resolver.hpp"

namespace orvane::dxtrade {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

// Every name resolves to the platform's loopback address.
net::Resolver to_loopback() {
  return [](const std::string&, const std::string& port) -> std::expected<net::Endpoints, boost::system::error_code> {
    return net::Endpoints{{boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))}};
  };
}

TEST(TlsPeers, AWrongHostNameIsRefusedByRestAndPushAlike) {
  auto platform = start_platform(small_scenario(), /*tls=*/true);
  const std::string port = std::to_string(platform->port());
  HttpClientOptions rest = client_options(*platform);
  rest.resolve = to_loopback();
  HttpClient client(rest);
  auto named = client.send({Method::Get, "https://localhost:" + port + "/", {}, {}});
  EXPECT_TRUE(named) << named.error().display();
  auto wrong = client.send({Method::Get, "https://platform.example:" + port + "/", {}, {}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "SSL certificate problem: the certificate does not name 'platform.example'");

  WsOptions push{.handshake_timeout = 5s, .extra_ca_pem = platform->ca_pem(), .resolve = to_loopback()};
  const std::string url = push_channel_url("https://platform.example:" + port);
  auto socket =
      PushSocket::open({url, "platform.example:" + port, std::nullopt, "https://platform.example:" + port}, push);
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().display(),
            "WebSocket error: TLS handshake failed: the certificate does not name 'platform.example'");
  // Neither reached the platform's HTTP layer.
  EXPECT_EQ(platform->requests().size(), 1u);
}

TEST(TlsPeers, AResolverThatNeverAnswersEndsRestAndPushAtTheirDeadline) {
  test_support::HangingResolver never;
  const net::Resolver hanging = never.resolver();
  HttpClient client({.connect_timeout = 300ms, .deadline = 2s, .resolve = hanging});
  auto started = Clock::now();
  auto rest = client.send({Method::Get, "http://never.example/", {}, {}});
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message(), "Resolving timed out after 300 milliseconds");
  EXPECT_LT(Clock::now() - started, 2s);

  started = Clock::now();
  auto push =
      PushSocket::open({"ws://never.example/client/connector", "never.example", std::nullopt, "http://never.example"},
                       {.handshake_timeout = 300ms, .resolve = hanging});
  ASSERT_FALSE(push);
  EXPECT_EQ(push.error().display(), "WebSocket error: timed out resolving never.example");
  EXPECT_LT(Clock::now() - started, 2s);
}

}  // namespace
}  // namespace orvane::dxtrade
