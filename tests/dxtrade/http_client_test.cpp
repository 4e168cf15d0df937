#include "dxtrade/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "dxtrade/support/dx_fixture.hpp"
#include "support/os.hpp"

namespace orvane::dxtrade {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testing;

// The body is nullopt, which LoopbackServer relies on: it reads a request only up to the blank
// line after the headers, so body bytes would be taken for the start of the next request.
HttpRequest get(const std::string& url) { return {Method::Get, url, {{"Accept", "*/*"}}, std::nullopt}; }

// Port 0 lets the system pick a free port. The number is read while the acceptor still holds it,
// and the acceptor closes on return, so a later connect to that port is refused unless something
// else has taken it meanwhile.
std::uint16_t closed_port() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

// Answered by hanging up: the server has read the request and closes the connection.
const std::string kHangUp;

// An answer whose body is `size` bytes of 'b', written in pieces rather than held whole.
std::string large_answer(std::size_t size) { return "\x01" + std::to_string(size); }

// A loopback server that answers bodiless requests with canned raw answers, in order, and
// closes each connection after `per_connection` answers (or at a kHangUp). It counts the
// connections it accepted, so tests can see whether the client reused one.
class LoopbackServer {
 public:
  // The thread starts in the constructor body, after the members are initialized, so serve() finds
  // the acceptor already listening and url() can be used as soon as the object exists.
  LoopbackServer(std::vector<std::string> answers, int per_connection)
      : answers_(std::move(answers)), per_connection_(per_connection) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // Must be set before the wake-up connection below: serve() checks the flag right after
    // accept() returns, and would otherwise treat that connection as a client and wait for a
    // request on it.
    stopping_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ec);  // unblocks accept()
    // The thread uses the members through `this`, so it has to end before they are destroyed. If
    // serve() is still reading from an open client connection, this waits until that client closes
    // it.
    thread_.join();
  }

  // The path must begin with a slash, since it is appended directly after the port.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  // Returns a copy made under the lock, so the caller can compare it while the server thread goes
  // on appending.
  std::vector<std::string> request_lines() const {
    std::lock_guard lock(mutex_);
    return request_lines_;
  }

 private:
  void serve() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      boost::asio::streambuf buffer;
      for (int served = 0; served < per_connection_; ++served) {
        std::size_t n = boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
        if (ec) break;
        std::string head(static_cast<const char*>(buffer.data().data()), n);
        buffer.consume(n);
        std::string answer;
        {
          std::lock_guard lock(mutex_);
          request_lines_.push_back(head.substr(0, head.find("\r\n")));
          answer = next_ < answers_.size() ? answers_[next_++] : "HTTP/1.1 500 Out of answers\r\n\r\n";
        }
        if (answer.empty()) break;
        if (answer.starts_with('\x01')) {
          write_large(socket, std::stoull(answer.substr(1)), ec);
        } else {
          boost::asio::write(socket, boost::asio::buffer(answer), ec);
        }
        if (ec) break;
      }
    }
  }

  static void write_large(boost::asio::ip::tcp::socket& socket, std::size_t size, boost::system::error_code& ec) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(head), ec);
    const std::string piece(std::size_t{1} << 20, 'b');
    while (!ec && size > 0) {
      const std::size_t n = std::min(size, piece.size());
      boost::asio::write(socket, boost::asio::buffer(piece.data(), n), ec);
      size -= n;
    }
  }

  boost::asio::io_context ioc_;
  // Declared after ioc_ because it is built from it. Port 0 asks the system for a free port, so
  // servers in parallel test runs don't collide.
  boost::asio::ip::tcp::acceptor acceptor_{ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  const std::vector<std::string> answers_;
  const int per_connection_;
  // Written by the destructor's thread and read by the server thread without the mutex, hence
  // atomic.
  std::atomic<bool> stopping_{false};
  // Guards next_, connections_ and request_lines_; mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::size_t next_ = 0;
  int connections_ = 0;
  std::vector<std::string> request_lines_;
  std::thread thread_;
};

// Content-Length tells the client where the body ends while the connection stays open, which reuse
// depends on. For "second" the header says 6.
std::string answer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// {"ok":true} as gzip.
const std::string kGzipOk(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\xcf\x56\xb2\x2a\x29\x2a\x4d\xad\x05\x00"
    "\x90\x5f\xd4\xa7\x0b\x00\x00\x00",
    31);

TEST(HttpClient, StatusFailureNamesStatusUrlAndBody) {
  auto platform = start_platform();
  HttpClient client(client_options(*platform));
  auto response = send_checked(client, get(platform->base_url() + "/api/none?x=1"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_EQ(response.error().message(),
            "HTTP 404 from " + platform->base_url() + R"(/api/none?x=1: {"error":"Not found","path":"/api/none"})");
  EXPECT_EQ(response.error().code(), ErrorCode::http(404));
}

TEST(HttpClient, TransportFailuresCarryTheClientText) {
  HttpClient client({.connect_timeout = 2s, .deadline = 2s});
  auto refused = client.send(get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
  EXPECT_THAT(refused.error().message(), StartsWith("Failed to connect to 127.0.0.1 port "));
  EXPECT_EQ(refused.error().code(), ErrorCode::system(boost::asio::error::connection_refused));
  EXPECT_THAT(refused.error().message(), EndsWith(": Connection refused"));

  auto malformed = client.send(get("ftp://127.0.0.1/"));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind(), ErrorKind::Http);
  EXPECT_EQ(malformed.error().message(), R"(Protocol "ftp" not supported)");
}

// Covers both sides of the limit: /moved arrives after one redirect, /loop points at itself and
// gives up. The reaction for /loop has no `times`, so it goes on answering.
TEST(HttpClient, RedirectsStopAfterFive) {
  auto platform = start_platform();
  platform->set_reaction("GET /loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  platform->set_reaction("GET /moved", {.status = 301, .headers = {{"Location", "/target"}}});
  platform->set_reaction("GET /target", {.status = 200, .body = "arrived"});
  HttpClient client(client_options(*platform));

  auto moved = send_checked(client, get(platform->base_url() + "/moved"));
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->body, "arrived");
  // The response reports the URL that finally answered, not the one asked for.
  EXPECT_EQ(moved->url, platform->base_url() + "/target");

  auto loop = client.send(get(platform->base_url() + "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind(), ErrorKind::Http);
  EXPECT_EQ(loop.error().message(), "Maximum (5) redirects followed");
  EXPECT_EQ(platform->requests_to("/loop").size(), 6u);  // the request and five redirects
}

// The caller sets Accept-Encoding itself, and the client still inflates the gzip answer. Exactly
// one such header may reach the platform, so the client must not add its own next to the caller's.
TEST(HttpClient, GzipIsDecodedAndTheProfileEncodingHeaderIsSentAlone) {
  auto platform = start_platform();
  platform->set_reaction("GET /gz", {.status = 200, .body = kGzipOk, .headers = {{"Content-Encoding", "gzip"}}});
  HttpClient client(client_options(*platform));
  auto response = send_checked(
      client, {Method::Get, platform->base_url() + "/gz", {{"Accept-Encoding", std::string(kAcceptEncoding)}}, {}});
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->body, R"({"ok":true})");
  auto sent = platform->requests_to("/gz");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(only_header(sent[0], "Accept-Encoding"), "gzip, deflate, br, zstd");
}

// The body is plain text under a "br" label. Getting it back unchanged shows that the client
// neither decodes it nor fails on an encoding it does not handle.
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
  // The deadline is shorter than both the connect timeout (1 s) and the platform's delay (2000
  // ms), so it is the limit that ends the request, and its 200 ms appear in the message.
  HttpClient client({.connect_timeout = 1s, .deadline = 200ms});
  auto response = client.send(get(platform->base_url() + "/slow"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_EQ(response.error().message(), "Operation timed out after 200 milliseconds");
}

TEST(HttpClient, ProxyEnvironmentIsIgnored) {
  auto platform = start_platform();
  // Nothing listens on this port, so a client that honored one of the variables would fail to
  // connect instead of reaching the platform.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  test_support::set_env("http_proxy", dead_proxy);
  test_support::set_env("HTTP_PROXY", dead_proxy);
  test_support::set_env("ALL_PROXY", dead_proxy);
  // Built and used while the variables are set, so reading them at construction or at send time
  // would both be noticed.
  HttpClient client(client_options(*platform));
  auto response = send_checked(client, get(platform->base_url() + "/"));
  // The environment belongs to the whole process, so the variables are removed before the result
  // is checked and don't reach later tests.
  test_support::set_env("http_proxy", std::nullopt);
  test_support::set_env("HTTP_PROXY", std::nullopt);
  test_support::set_env("ALL_PROXY", std::nullopt);
  EXPECT_TRUE(response) << response.error().display();
}

TEST(HttpClient, UsableFromSeveralThreads) {
  auto platform = start_platform();
  HttpClient client(client_options(*platform));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The four threads share one client and make five requests each, so 20 successes are expected.
    // Failures are merely not counted, which is why the counter is atomic and compared at the end.
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (send_checked(client, get(platform->base_url() + "/"))) ++ok;
      }
    });
  }
  // The lambdas capture locals by reference, so the threads must be joined before the counter is
  // read and before those locals go.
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
  EXPECT_EQ(untrusted.error().message(), "SSL certificate problem: unable to get local issuer certificate");

  // A certificate for other names is refused even from a trusted authority.
  sandbox::DxPlatform other(small_scenario());
  ASSERT_TRUE(other.start({.tls = true, .address = "127.0.0.2"}));
  // Trusting this platform's own authority lets the chain check pass, which leaves the name check
  // as the one that can fail.
  HttpClient trusting_other({.connect_timeout = 2s, .deadline = 3s, .extra_ca_pem = other.ca_pem()});
  auto mismatch = trusting_other.send(get("https://127.0.0.2:" + std::to_string(other.port()) + "/"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "SSL certificate problem: the certificate does not name '127.0.0.2'");
}

// The trust is set up at the first https request: a client whose extra authority does not
// read still speaks plain HTTP, and every https request it makes fails with the reason.
TEST(HttpClient, AnUnreadableExtraAuthorityFailsOnlyTlsRequests) {
  auto plain = start_platform();
  auto secure = start_platform(small_scenario(), /*tls=*/true);
  HttpClient client({.connect_timeout = 2s, .deadline = 3s, .extra_ca_pem = "-----BEGIN CERTIFICATE-----\nnot base64"});
  auto answered = send_checked(client, get(plain->base_url() + "/"));
  EXPECT_TRUE(answered) << answered.error().display();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = client.send(get(secure->base_url() + "/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
    EXPECT_THAT(refused.error().message(), StartsWith("SSL certificate problem: invalid extra authority: "));
  }
  EXPECT_TRUE(secure->requests_to("/").empty());
}

// Each case: a request to the first platform answered with a redirect to `location`
// ("{other}": the base URL of the third platform). The request that follows carries the
// method, body and session headers (Cookie, X-CSRF-Token, X-Atmosphere-tracking-id) a
// browser would send: the session's only to its own origin. A write is followed only where
// the redirect turns it into a GET without its body.
TEST(HttpClient, RedirectsTreatMethodsBodiesAndTheSessionHeadersAsABrowserDoes) {
  struct Case {
    std::string name;
    bool tls_start;  // the first platform speaks https
    Method method;
    int status;
    std::string location;
    std::string next_method;
    bool keeps_session;
  };
  auto plain = start_platform();
  auto other = start_platform();
  auto secure = start_platform(small_scenario(), /*tls=*/true);
  const std::string plain_port = std::to_string(plain->port());
  const std::string secure_port = std::to_string(secure->port());
  for (const Case& c : std::vector<Case>{
           {"relative path, same origin", false, Method::Get, 307, "next", "GET", true},
           {"308 keeps a GET", false, Method::Get, 308, "/dir/next", "GET", true},
           {"303 turns POST into GET", false, Method::Post, 303, "/dir/next", "GET", true},
           {"303 turns PUT into GET", false, Method::Put, 303, "/dir/next", "GET", true},
           {"303 turns DELETE into GET", false, Method::Delete, 303, "/dir/next", "GET", true},
           {"302 turns POST into GET", false, Method::Post, 302, "/dir/next", "GET", true},
           {"301 turns POST into GET", false, Method::Post, 301, "/dir/next", "GET", true},
           {"other host", false, Method::Post, 303, "http://localhost:" + plain_port + "/dir/next", "GET", false},
           {"other host, GET", false, Method::Get, 302, "http://localhost:" + plain_port + "/dir/next", "GET", false},
           {"other port", false, Method::Get, 302, "{other}/dir/next", "GET", false},
           {"https, other host", true, Method::Get, 307, "https://127.0.0.1:" + secure_port + "/dir/next", "GET",
            false},
       }) {
    SCOPED_TRACE(c.name);
    sandbox::DxPlatform& first = c.tls_start ? *secure : *plain;
    sandbox::DxPlatform& target = c.location.starts_with("{other}") ? *other : c.tls_start ? *secure : *plain;
    std::string location = c.location;
    if (location.starts_with("{other}")) location.replace(0, 7, other->base_url());
    const std::string route = std::string(method_name(c.method)) + " /dir/start";
    first.set_reaction(route, {.status = c.status, .headers = {{"Location", location}}, .times = 1});
    const std::size_t before = target.requests_to("/dir/next").size();

    HttpClient client(client_options(*secure));
    client.store_cookie(first.base_url() + "/", "SESSION=s1; Path=/");
    std::optional<std::string> body;
    if (c.method == Method::Post || c.method == Method::Put) body = R"({"x":1})";
    auto response = client.send({c.method,
                                 first.base_url() + "/dir/start",
                                 {{"Content-Type", std::string(kJsonContentType)},
                                  {"X-CSRF-Token", "csrf-1"},
                                  {"X-Atmosphere-tracking-id", "track-1"},
                                  {"Cookie", ""}},
                                 body});
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->url, location.starts_with("http") ? location : first.base_url() + "/dir/next");
    auto sent = target.requests_to("/dir/next");
    ASSERT_EQ(sent.size(), before + 1);
    const auto& next = sent.back();
    EXPECT_EQ(next.method, c.next_method);
    EXPECT_EQ(next.body, "");
    EXPECT_TRUE(next.header("Content-Length").empty());
    // The body's headers go with the body when a redirect turns the request into a GET.
    EXPECT_EQ(next.header("Content-Type").size(), c.next_method == method_name(c.method) ? 1u : 0u);
    auto only_if_kept = [&](std::string value) {
      return c.keeps_session ? std::vector<std::string>{std::move(value)} : std::vector<std::string>{};
    };
    EXPECT_EQ(next.header("Cookie"), only_if_kept("SESSION=s1"));
    EXPECT_EQ(next.header("X-CSRF-Token"), only_if_kept("csrf-1"));
    EXPECT_EQ(next.header("X-Atmosphere-tracking-id"), only_if_kept("track-1"));
    EXPECT_EQ(header_names(next).front(), "Host");
    first.clear_reaction(route);
  }
}

// A redirect that would send a write again as it was (307 and 308 keep every method, 301 and
// 302 keep PUT and DELETE) is not followed: the request that reached the platform is the
// request's failure, and nothing goes to the Location, here or at another origin.
TEST(HttpClient, ARedirectNeverRepeatsAWrite) {
  auto platform = start_platform();
  const std::string other_origin = "http://localhost:" + std::to_string(platform->port()) + "/dir/next";
  struct Case {
    Method method;
    int status;
    std::string location;
  };
  for (const Case& c : std::vector<Case>{{Method::Post, 307, "/dir/next"},
                                         {Method::Post, 308, "next"},
                                         {Method::Post, 307, other_origin},
                                         {Method::Put, 301, "/dir/next"},
                                         {Method::Put, 302, "/dir/next"},
                                         {Method::Put, 307, "/dir/next"},
                                         {Method::Put, 308, "/dir/next"},
                                         {Method::Delete, 301, "/dir/next"},
                                         {Method::Delete, 302, "/dir/next"},
                                         {Method::Delete, 307, "/dir/next"},
                                         {Method::Delete, 308, other_origin}}) {
    const std::string route = std::string(method_name(c.method)) + " /dir/start";
    SCOPED_TRACE(route + " " + std::to_string(c.status) + " " + c.location);
    platform->set_reaction(route, {.status = c.status, .headers = {{"Location", c.location}}, .times = 1});
    HttpClient client(client_options(*platform));
    std::optional<std::string> body;
    if (c.method != Method::Delete) body = R"({"x":1})";
    bool written = false;
    auto response = client.send({c.method, platform->base_url() + "/dir/start", {{"Cookie", ""}}, body}, &written);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), ErrorKind::Http);
    const std::string target = c.location.starts_with("http") ? c.location : platform->base_url() + "/dir/next";
    EXPECT_EQ(response.error().message(), "Refused to follow the redirect of " + std::string(method_name(c.method)) +
                                              " " + platform->base_url() + "/dir/start to " + target +
                                              ": it would send the request again");
    EXPECT_TRUE(written);  // the platform has the request: it may have acted on it
    platform->clear_reaction(route);
  }
  EXPECT_EQ(platform->requests_to("/dir/start").size(), 11u);
  EXPECT_TRUE(platform->requests_to("/dir/next").empty());
}

// A redirect from https to plain http is not followed: the request fails naming both URLs,
// and nothing goes out in the clear.
TEST(HttpClient, ARedirectFromHttpsToHttpIsRefused) {
  auto plain = start_platform();
  auto secure = start_platform(small_scenario(), /*tls=*/true);
  const std::string to = plain->base_url() + "/dir/next";
  secure->set_reaction("GET /dir/start", {.status = 301, .headers = {{"Location", to}}});
  HttpClient client(client_options(*secure));
  auto response = client.send({Method::Get, secure->base_url() + "/dir/start", {{"Cookie", "SESSION=s1"}}, {}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_EQ(response.error().message(), "Refused to follow the redirect from " + secure->base_url() + "/dir/start to " +
                                            to + ": it leaves https for http");
  EXPECT_TRUE(plain->requests().empty());
}

// The client's jar: what a redirect hop sets goes with the next hop (the start page behind a
// sticky-session hop loads only with the hop's cookie), and with every later request.
TEST(HttpClient, CookiesSetByARedirectHopGoWithTheNextHop) {
  sandbox::Scenario scenario = small_scenario();
  scenario.start_page_hop = true;
  auto platform = start_platform(scenario);
  HttpClient client(client_options(*platform));
  auto page = send_checked(client, {Method::Get, platform->base_url(), navigation_headers(), {}});
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(page->url, platform->base_url() + "/login");
  EXPECT_THAT(page->body, HasSubstr(R"(<meta name="csrf")"));
  auto hops = platform->requests_to("/login");
  ASSERT_EQ(hops.size(), 1u);
  const std::string hop_cookie = only_header(hops[0], "Cookie");
  EXPECT_THAT(hop_cookie, StartsWith("DXROUTE="));
  EXPECT_EQ(header_names(hops[0]).back(), "Cookie");
  EXPECT_EQ(header_names(platform->requests_to("/")[0]).size(), 13u);  // Host, User-Agent and the 11, no Cookie

  // The start page again: the stored cookies (the hop's and the page's) go along.
  ASSERT_TRUE(send_checked(client, {Method::Get, platform->base_url() + "/login", navigation_headers(), {}}));
  EXPECT_THAT(only_header(platform->requests_to("/login").back(), "Cookie"), HasSubstr(hop_cookie));
  EXPECT_THAT(only_header(platform->requests_to("/login").back(), "Cookie"), HasSubstr("JSESSIONID="));

  // A request that names a Cookie header gets the jar's in its place, whatever value it
  // named: no Cookie goes out that the jar does not hold.
  auto xhr = client.send({Method::Get,
                          platform->base_url() + "/api/none",
                          {{"Accept", "*/*"}, {"Cookie", "mine=1"}, {"Sec-Fetch-Mode", "cors"}},
                          {}});
  ASSERT_TRUE(xhr) << xhr.error().display();
  const auto xhr_sent = platform->requests_to("/api/none").back();
  EXPECT_EQ(header_names(xhr_sent),
            (std::vector<std::string>{"Host", "User-Agent", "Accept", "Cookie", "Sec-Fetch-Mode"}));
  EXPECT_EQ(only_header(xhr_sent, "Cookie"), client.cookie_header(platform->base_url() + "/api/none"));
  EXPECT_THAT(only_header(xhr_sent, "Cookie"), HasSubstr(hop_cookie));
  EXPECT_THAT(only_header(xhr_sent, "Cookie"), ::testing::Not(HasSubstr("mine=1")));

  // With no cookie for the URL, a named Cookie header goes out empty, in its place; one
  // the request does not name is left out.
  HttpClient fresh(client_options(*platform));
  ASSERT_TRUE(
      fresh.send({Method::Get, platform->base_url() + "/api/empty", {{"Cookie", "mine=1"}, {"Accept", "*/*"}}, {}}));
  ASSERT_TRUE(fresh.send({Method::Get, platform->base_url() + "/api/empty", {{"Accept", "*/*"}}, {}}));
  const auto empty = platform->requests_to("/api/empty");
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(header_names(empty[0]), (std::vector<std::string>{"Host", "User-Agent", "Cookie", "Accept"}));
  EXPECT_EQ(only_header(empty[0], "Cookie"), "");
  EXPECT_EQ(header_names(empty[1]), (std::vector<std::string>{"Host", "User-Agent", "Accept"}));
}

// Two requests, one connection; a chunked, gzip-encoded answer is read in full and inflated.
TEST(HttpClient, OneConnectionServesSuccessiveRequests) {
  // Chunk sizes are hexadecimal: "a" announces the first 10 bytes of the gzip data and "15" the
  // remaining 21 of its 31. Splitting inside the data means the client must join the chunks before
  // it can inflate them.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
      "a\r\n" +
      kGzipOk.substr(0, 10) + "\r\n15\r\n" + kGzipOk.substr(10) + "\r\n0\r\n\r\n";
  // With two answers per connection, the server keeps waiting on the first connection after the
  // first answer. A client that opened a second one would get no answer there and run into its
  // deadline.
  LoopbackServer server({chunked, answer("second")}, /*per_connection=*/2);
  HttpClient client({.connect_timeout = 2s, .deadline = 3s});
  auto first = send_checked(client, get(server.url("/one")));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->body, R"({"ok":true})");
  auto second = send_checked(client, get(server.url("/two")));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->body, "second");
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.request_lines(), (std::vector<std::string>{"GET /one HTTP/1.1", "GET /two HTTP/1.1"}));
}

// The server closes the kept connection after one answer without saying so: the next
// request finds it closed before writing anything and goes out on a new connection, once.
TEST(HttpClient, AKeptConnectionTheServerClosedIsReplaced) {
  LoopbackServer server({answer("first"), answer("second"), answer("third")}, /*per_connection=*/1);
  HttpClient client({.connect_timeout = 2s, .deadline = 3s});
  auto first = send_checked(client, get(server.url("/one")));
  ASSERT_TRUE(first) << first.error().display();
  auto second = send_checked(client, get(server.url("/two")));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->body, "second");
  // Time for the server's close to arrive before the next request.
  std::this_thread::sleep_for(200ms);
  auto third = send_checked(client, {Method::Post, server.url("/three"), {}, {}});
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_EQ(third->body, "third");
  EXPECT_EQ(server.connections(), 3);
  EXPECT_EQ(server.request_lines(),
            (std::vector<std::string>{"GET /one HTTP/1.1", "GET /two HTTP/1.1", "POST /three HTTP/1.1"}));
}

// The server reads a request on a kept connection and hangs up without answering. A POST
// is the request's failure and is not sent again; a GET goes out once more on a new
// connection.
TEST(HttpClient, ARequestTheServerReadIsNeverSentAgainUnlessItIsAGet) {
  {
    LoopbackServer server({answer("first"), kHangUp, answer("again")}, /*per_connection=*/2);
    HttpClient client({.connect_timeout = 2s, .deadline = 3s});
    ASSERT_TRUE(send_checked(client, get(server.url("/one"))));
    auto post = client.send({Method::Post, server.url("/issue"), {}, {}});
    ASSERT_FALSE(post);
    EXPECT_EQ(post.error().kind(), ErrorKind::Http);
    EXPECT_EQ(post.error().message(), "Empty reply from server");
    EXPECT_EQ(server.request_lines(), (std::vector<std::string>{"GET /one HTTP/1.1", "POST /issue HTTP/1.1"}));
  }
  for (Method method : {Method::Put, Method::Delete}) {
    LoopbackServer server({answer("first"), kHangUp, answer("again")}, /*per_connection=*/2);
    HttpClient client({.connect_timeout = 2s, .deadline = 3s});
    ASSERT_TRUE(send_checked(client, get(server.url("/one"))));
    EXPECT_FALSE(client.send({method, server.url("/change"), {}, std::string("{}")}));
    EXPECT_EQ(server.request_lines().size(), 2u) << method_name(method);
  }
  LoopbackServer server({answer("first"), kHangUp, answer("again")}, /*per_connection=*/2);
  HttpClient client({.connect_timeout = 2s, .deadline = 3s});
  ASSERT_TRUE(send_checked(client, get(server.url("/one"))));
  auto again = send_checked(client, get(server.url("/two")));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->body, "again");
  EXPECT_EQ(server.request_lines(),
            (std::vector<std::string>{"GET /one HTTP/1.1", "GET /two HTTP/1.1", "GET /two HTTP/1.1"}));
  EXPECT_EQ(server.connections(), 2);
}

// What is read from the network is bounded: the answer's head at 256 KiB, the body at
// 256 MiB as it comes and again once inflated. Each bound holds exactly and fails one
// byte past it.
TEST(HttpClient, HeadersAtTheirBoundAreReadAndOneByteMoreFails) {
  constexpr std::size_t kHeadLimit = 256u << 10;
  constexpr std::size_t kFieldLimit = 64u << 10;
  // An answer whose head (the status line to the blank line) takes `size` bytes, in fields
  // of at most `field` bytes each.
  auto answer_with_head = [](std::size_t size, std::size_t field) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (int i = 0; head.size() + 2 < size; ++i) {
      const std::string name = "X-Pad-" + std::to_string(i) + ": ";
      const std::size_t room = size - head.size() - 2 - name.size() - 2;
      head += name + std::string(std::min(room, field - name.size() - 2), 'p') + "\r\n";
    }
    return head + "\r\nok";
  };
  LoopbackServer server({answer_with_head(kHeadLimit, 60000), answer_with_head(kHeadLimit + 1, 60000),
                         answer_with_head(kFieldLimit + 100, kFieldLimit + 100)},
                        /*per_connection=*/1);
  HttpClient client({.connect_timeout = 2s, .deadline = 5s});
  auto at_bound = send_checked(client, get(server.url("/at")));
  ASSERT_TRUE(at_bound) << at_bound.error().display();
  EXPECT_EQ(at_bound->body, "ok");
  auto over = client.send(get(server.url("/over")));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "Malformed HTTP answer: header limit exceeded");
  // A single field beyond 64 KiB is too large, within the limit of the whole head.
  auto wide = client.send(get(server.url("/wide")));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), "Malformed HTTP answer: header limit exceeded");
}

TEST(HttpClient, BodiesAtTheirBoundAreReadAndOneByteMoreFails) {
  constexpr std::size_t kBodyLimit = std::size_t{256} << 20;
  LoopbackServer server({large_answer(kBodyLimit), large_answer(kBodyLimit + 1)}, /*per_connection=*/1);
  HttpClient client({.connect_timeout = 2s, .deadline = 30s});
  auto at_bound = send_checked(client, get(server.url("/at")));
  ASSERT_TRUE(at_bound) << at_bound.error().display();
  EXPECT_EQ(at_bound->body.size(), kBodyLimit);
  auto over = client.send(get(server.url("/over")));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::Http);
  EXPECT_EQ(over.error().message(), "error reading response body: larger than 256 MiB");
}

// A small gzip answer that inflates past the bound fails that request, and only that one.
TEST(HttpClient, GzipBodiesInflateUpToTheBodyBound) {
  constexpr std::uint64_t kBodyLimit = std::uint64_t{256} << 20;
  auto platform = start_platform();
  platform->set_reaction("GET /at", {.gzip_zeros = kBodyLimit});
  platform->set_reaction("GET /over", {.gzip_zeros = kBodyLimit + 1});
  HttpClient client(client_options(*platform, [] {
    Timings t = fast_timings();
    t.http_deadline = 30s;
    return t;
  }()));
  auto at_bound = send_checked(client, get(platform->base_url() + "/at"));
  ASSERT_TRUE(at_bound) << at_bound.error().display();
  EXPECT_EQ(at_bound->body.size(), kBodyLimit);
  EXPECT_EQ(at_bound->body.find_first_not_of('\0'), std::string::npos);
  auto over = client.send(get(platform->base_url() + "/over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::Http);
  EXPECT_EQ(over.error().message(), "error decoding response body: larger than 256 MiB");
  EXPECT_TRUE(send_checked(client, get(platform->base_url() + "/")));
}

// An answer whose body stops short is returned with body_error; send_checked makes it the
// IO error, or keeps the answer for a caller that asks it to.
TEST(HttpClient, ABodyCutShortIsABodyError) {
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\"";
  LoopbackServer server({cut, cut, cut}, /*per_connection=*/1);
  HttpClient client({.connect_timeout = 2s, .deadline = 3s});
  auto response = client.send(get(server.url("/cut")));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(response->body_error, "error reading the response body: the connection closed before the end of the body");
  auto checked = send_checked(client, get(server.url("/cut")));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            CoreError::io("error reading the response body: the connection closed before the end of the body"));
  auto kept = send_checked(client, get(server.url("/cut")), BrokenBody::Kept);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->body, "");
  EXPECT_EQ(kept->body_error, response->body_error);
}

// White space around the value is allowed. An empty text, non-JSON, and anything after the first
// value are errors, even if what follows is itself valid JSON.
TEST(JsonBodies, InvalidOrTrailingTextIsAnIoError) {
  EXPECT_TRUE(read_json_value(" {\"a\":1} \n"));
  for (const char* body : {"", "<html>", "{\"a\":1} x", "{\"a\":1}{}"}) {
    auto value = read_json_value(body);
    ASSERT_FALSE(value) << body;
    EXPECT_EQ(value.error().kind(), ErrorKind::Io);
    EXPECT_THAT(value.error().message(), ::testing::StartsWith("Failed to read JSON: ")) << body;
    // nlohmann's exception texts begin with such a tag, which must not reach the user.
    EXPECT_THAT(value.error().message(), ::testing::Not(HasSubstr("[json.exception"))) << body;
  }
}

}  // namespace
}  // namespace orvane::dxtrade
