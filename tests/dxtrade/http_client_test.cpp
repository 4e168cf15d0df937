#include "dxtrade/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <thread>

#include "dxtrade/support/dx_fixture.hpp"

namespace orvane::dxtrade {
namespace {

using ::testing::HasSubstr;
using namespace testing;

HttpRequest get(const std::string& url) { return {Method::Get, url, {{"Accept", "*/*"}}, std::nullopt}; }

std::uint16_t closed_port() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

TEST(HttpClient, StatusFailureNamesStatusUrlAndBody) {
  auto platform = start_platform();
  HttpClient client(client_options(*platform));
  auto response = send_checked(client, get(platform->base_url() + "/api/none?x=1"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_EQ(response.error().message(),
            "HTTP 404 from " + platform->base_url() + R"(/api/none?x=1: {"error":"Not found","path":"/api/none"})");
}

TEST(HttpClient, TransportFailuresCarryTheClientText) {
  HttpClient client({.connect_timeout = 2s, .deadline = 2s});
  auto refused = client.send(get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
  EXPECT_THAT(refused.error().message(), HasSubstr("Failed to connect to 127.0.0.1"));

  auto malformed = client.send(get("ftp://127.0.0.1/"));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind(), ErrorKind::Http);
  EXPECT_FALSE(malformed.error().message().empty());
}

TEST(HttpClient, RedirectsStopAfterFive) {
  auto platform = start_platform();
  platform->set_reaction("GET /loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  platform->set_reaction("GET /moved", {.status = 301, .headers = {{"Location", "/target"}}});
  platform->set_reaction("GET /target", {.status = 200, .body = "arrived"});
  HttpClient client(client_options(*platform));

  auto moved = send_checked(client, get(platform->base_url() + "/moved"));
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->body, "arrived");
  EXPECT_EQ(moved->url, platform->base_url() + "/target");

  auto loop = client.send(get(platform->base_url() + "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind(), ErrorKind::Http);
  EXPECT_THAT(loop.error().message(), HasSubstr("redirects"));
  EXPECT_EQ(platform->requests_to("/loop").size(), 6u);  // the request and five redirects
}

TEST(HttpClient, GzipIsDecodedAndTheProfileEncodingHeaderIsSentAlone) {
  auto platform = start_platform();
  const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\xcf\x56\xb2\x2a\x29\x2a\x4d\xad\x05\x00"
      "\x90\x5f\xd4\xa7\x0b\x00\x00\x00",
      31);
  platform->set_reaction("GET /gz", {.status = 200, .body = gz, .headers = {{"Content-Encoding", "gzip"}}});
  HttpClient client(client_options(*platform));
  auto response = send_checked(
      client, {Method::Get, platform->base_url() + "/gz", {{"Accept-Encoding", std::string(kAcceptEncoding)}}, {}});
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->body, R"({"ok":true})");
  auto sent = platform->requests_to("/gz");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(only_header(sent[0], "Accept-Encoding"), "gzip, deflate, br, zstd");
}

TEST(HttpClient, OtherContentEncodingsAreLeftAlone) {
  auto platform = start_platform();
  platform->set_reaction("GET /br", {.status = 200, .body = "not-brotli", .headers = {{"Content-Encoding", "br"}}});
  HttpClient client(client_options(*platform));
  auto response = send_checked(client, {Method::Get, platform->base_url() + "/br", {}, {}});
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->body, "not-brotli");
}

TEST(HttpClient, DeadlineEndsASlowAnswer) {
  auto platform = start_platform();
  platform->set_reaction("GET /slow", {.status = 200, .body = "late", .delay_ms = 2000});
  HttpClient client({.connect_timeout = 1s, .deadline = 200ms});
  auto response = client.send(get(platform->base_url() + "/slow"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_THAT(response.error().message(), HasSubstr("timed out"));
}

TEST(HttpClient, ProxyEnvironmentIsIgnored) {
  auto platform = start_platform();
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  ::setenv("http_proxy", dead_proxy.c_str(), 1);
  ::setenv("HTTP_PROXY", dead_proxy.c_str(), 1);
  ::setenv("ALL_PROXY", dead_proxy.c_str(), 1);
  HttpClient client(client_options(*platform));
  auto response = send_checked(client, get(platform->base_url() + "/"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  EXPECT_TRUE(response) << response.error().display();
}

TEST(HttpClient, UsableFromSeveralThreads) {
  auto platform = start_platform();
  HttpClient client(client_options(*platform));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (send_checked(client, get(platform->base_url() + "/"))) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 20);
}

TEST(HttpClient, TlsPeersAndHostNamesAreVerified) {
  auto platform = start_platform(small_scenario(), /*tls=*/true);
  // Trusted through the extra authority.
  HttpClient trusting(client_options(*platform));
  auto ok = send_checked(trusting, get(platform->base_url() + "/"));
  EXPECT_TRUE(ok) << ok.error().display();
  // The system store alone does not know the sandbox's authority.
  HttpClient system_only({.connect_timeout = 2s, .deadline = 3s});
  auto untrusted = system_only.send(get(platform->base_url() + "/"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind(), ErrorKind::Http);

  // A certificate for other names is refused even from a trusted authority.
  sandbox::DxPlatform other(small_scenario());
  ASSERT_TRUE(other.start({.tls = true, .address = "127.0.0.2"}));
  HttpClient trusting_other({.connect_timeout = 2s, .deadline = 3s, .extra_ca_pem = other.ca_pem()});
  auto mismatch = trusting_other.send(get("https://127.0.0.2:" + std::to_string(other.port()) + "/"));
  ASSERT_FALSE(mismatch);
  EXPECT_THAT(mismatch.error().message(), HasSubstr("127.0.0.2"));
}

TEST(JsonBodies, InvalidOrTrailingTextIsAnIoError) {
  EXPECT_TRUE(read_json_value(" {\"a\":1} \n"));
  for (const char* body : {"", "<html>", "{\"a\":1} x", "{\"a\":1}{}"}) {
    auto value = read_json_value(body);
    ASSERT_FALSE(value) << body;
    EXPECT_EQ(value.error().kind(), ErrorKind::Io);
    EXPECT_THAT(value.error().message(), ::testing::StartsWith("Failed to read JSON: ")) << body;
    EXPECT_THAT(value.error().message(), ::testing::Not(HasSubstr("[json.exception"))) << body;
  }
}

}  // namespace
}  // namespace orvane::dxtrade
