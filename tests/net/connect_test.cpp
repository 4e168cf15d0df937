#include "net/connect.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "net/tls.hpp"
#include "support/hanging_resolver.hpp"
#include "test_cert.hpp"

namespace orvane::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A resolver that answers every name with one address, and counts its calls.
struct FixedResolver {
  tcp::endpoint to;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  Resolver resolver() const {
    return [to = to, calls = calls](const std::string&,
                                    const std::string&) -> std::expected<Endpoints, boost::system::error_code> {
      ++*calls;
      return Endpoints{to};
    };
  }
};

// A loopback TLS server with a certificate for `alt_names` from a fresh authority: it
// accepts connections one after another, completes the handshake when it can and records
// the server name each client sent (empty when none).
class TlsServer {
 public:
  explicit TlsServer(const std::string& alt_names, const std::string& address = "127.0.0.1")
      : acceptor_(ioc_, {asio::ip::make_address(address), 0}) {
    auto cert = sandbox::generate_test_certificate(alt_names);
    if (!cert) throw std::runtime_error(cert.error());
    ca_pem_ = cert->ca_pem;
    server_.use_certificate_chain(asio::buffer(cert->cert_pem));
    server_.use_private_key(asio::buffer(cert->key_pem), asio::ssl::context::pem);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  std::string port() const { return std::to_string(endpoint().port()); }
  const std::string& ca_pem() const { return ca_pem_; }
  std::vector<std::string> server_names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      asio::ssl::stream<tcp::socket> stream(std::move(socket), server_);
      stream.handshake(asio::ssl::stream_base::server, ec);
      const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
      std::lock_guard lock(mutex_);
      names_.emplace_back(name ? name : "");
    }
  }

  asio::io_context ioc_;
  asio::ssl::context server_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_;
  std::string ca_pem_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::thread thread_;
};

asio::ssl::context client_context(const std::string& extra_ca_pem) {
  asio::ssl::context context(asio::ssl::context::tls_client);
  EXPECT_FALSE(trust_authorities(context, extra_ca_pem));
  return context;
}

TEST(Connect, AResolverThatNeverAnswersEndsAtTheDeadline) {
  test_support::HangingResolver hanging;
  asio::io_context ioc;
  asio::ssl::context context = client_context("");
  for (bool tls : {false, true}) {
    const auto started = Clock::now();
    const Peer peer{"never.example", "443"};
    const auto deadline = started + 200ms;
    ConnectFailure failure = tls ? connect_tls(ioc, context, peer, deadline, {hanging.resolver()}).error()
                                 : connect_tcp(ioc, peer, deadline, {hanging.resolver()}).error();
    const auto elapsed = Clock::now() - started;
    EXPECT_EQ(failure.stage, ConnectFailure::Stage::Resolve);
    EXPECT_TRUE(failure.timed_out);
    EXPECT_EQ(failure.describe(), "timed out resolving never.example");
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 5s);  // a guard against hanging, not a speed check
  }
}

TEST(Connect, NamesGoThroughTheResolverAndAddressesDoNot) {
  asio::io_context ioc;
  tcp::acceptor listening(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  FixedResolver fixed{listening.local_endpoint()};
  const std::string port = std::to_string(listening.local_endpoint().port());
  auto by_name = connect_tcp(ioc, {"platform.example", port}, Clock::now() + 5s, {fixed.resolver()});
  ASSERT_TRUE(by_name) << by_name.error().describe();
  EXPECT_EQ(*fixed.calls, 1);
  auto by_address = connect_tcp(ioc, {"127.0.0.1", port}, Clock::now() + 5s, {fixed.resolver()});
  ASSERT_TRUE(by_address) << by_address.error().describe();
  EXPECT_EQ(*fixed.calls, 1);
  // What comes back is connected, with no expiry left on it.
  tcp::socket accepted(ioc);
  listening.accept(accepted);
  EXPECT_TRUE(by_name->socket().is_open());
}

TEST(Connect, FailuresOfEachStageAreWordedOnce) {
  asio::io_context ioc;
  std::uint16_t closed = 0;
  {
    tcp::acceptor probe(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    closed = probe.local_endpoint().port();
  }
  auto refused = connect_tcp(ioc, {"127.0.0.1", std::to_string(closed)}, Clock::now() + 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, ConnectFailure::Stage::Connect);
  EXPECT_EQ(refused.error().describe(),
            "failed to connect to 127.0.0.1:" + std::to_string(closed) + ": Connection refused");

  Resolver unknown = [](const std::string&, const std::string&) -> std::expected<Endpoints, boost::system::error_code> {
    return std::unexpected(boost::asio::error::host_not_found);
  };
  auto unresolved = connect_tcp(ioc, {"nowhere.example", "80"}, Clock::now() + 5s, {unknown});
  ASSERT_FALSE(unresolved);
  // The reason is the system's own text, which differs between Linux and Windows.
  EXPECT_EQ(unresolved.error().describe(), "failed to resolve nowhere.example: " +
                                               boost::system::error_code(boost::asio::error::host_not_found).message());
}

// A listener whose backlog is full drops further connection attempts: the connect waits
// until the deadline.
TEST(Connect, AConnectThatIsNeverAnsweredEndsAtTheDeadline) {
  asio::io_context ioc;
  tcp::acceptor full(ioc);
  full.open(tcp::v4());
  full.bind({asio::ip::make_address("127.0.0.1"), 0});
  full.listen(0);
  // Connections started on a context that never runs: they fill the backlog and stay.
  asio::io_context filler;
  std::vector<tcp::socket> queued;
  for (int i = 0; i < 4; ++i) {
    queued.emplace_back(filler);
    queued.back().async_connect(full.local_endpoint(), [](boost::system::error_code) {});
  }
  const auto started = Clock::now();
  auto hung = connect_tcp(ioc, {"127.0.0.1", std::to_string(full.local_endpoint().port())}, started + 300ms);
  if (hung) GTEST_SKIP() << "this system answers connections beyond a full backlog";
  EXPECT_EQ(hung.error().stage, ConnectFailure::Stage::Connect);
  EXPECT_TRUE(hung.error().timed_out);
  EXPECT_EQ(hung.error().describe(),
            "timed out connecting to 127.0.0.1:" + std::to_string(full.local_endpoint().port()));
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(Connect, ATlsHandshakeWithoutAnAnswerEndsAtTheDeadline) {
  asio::io_context ioc;
  tcp::acceptor silent(ioc, {asio::ip::make_address("127.0.0.1"), 0});  // accepts in the kernel, never speaks
  asio::ssl::context context = client_context("");
  const auto started = Clock::now();
  auto hung = connect_tls(ioc, context, {"127.0.0.1", std::to_string(silent.local_endpoint().port())}, started + 300ms);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().stage, ConnectFailure::Stage::Tls);
  EXPECT_TRUE(hung.error().timed_out);
  EXPECT_EQ(hung.error().describe(), "timed out in the TLS handshake with 127.0.0.1");
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(Connect, TheServerNameIsSentForNamesAndNotForAddresses) {
  TlsServer server("DNS:platform.example,IP:127.0.0.1");
  asio::io_context ioc;
  asio::ssl::context context = client_context(server.ca_pem());
  FixedResolver fixed{server.endpoint()};
  auto named = connect_tls(ioc, context, {"platform.example", server.port()}, Clock::now() + 5s, {fixed.resolver()});
  ASSERT_TRUE(named) << named.error().describe();
  auto address = connect_tls(ioc, context, {"127.0.0.1", server.port()}, Clock::now() + 5s);
  ASSERT_TRUE(address) << address.error().describe();
  for (auto end = Clock::now() + 5s; server.server_names().size() < 2 && Clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server.server_names(), (std::vector<std::string>{"platform.example", ""}));
}

// One host-name rule: names and addresses of the certificate match whole, letter case
// aside; a wildcard stands for one entire left-most label, never for part of one.
TEST(Connect, TheCertificateMustNameTheHost) {
  TlsServer server("DNS:*.example.test,DNS:f*.partial.test,DNS:exact.test,IP:127.0.0.1");
  asio::io_context ioc;
  asio::ssl::context context = client_context(server.ca_pem());
  FixedResolver fixed{server.endpoint()};
  struct Case {
    std::string host;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{"a.example.test", true},
                                         {"A.Example.TEST", true},
                                         {"exact.test", true},
                                         {"127.0.0.1", true},
                                         {"b.a.example.test", false},
                                         {"example.test", false},
                                         {"foo.partial.test", false},
                                         {"exact.test.evil", false},
                                         {"localhost", false}}) {
    auto connected = connect_tls(ioc, context, {c.host, server.port()}, Clock::now() + 5s, {fixed.resolver()});
    EXPECT_EQ(connected.has_value(), c.accepted) << c.host;
    if (!connected && !c.accepted) {
      EXPECT_TRUE(connected.error().wrong_name()) << c.host;
      EXPECT_EQ(connected.error().describe(), "TLS handshake failed: the certificate does not name '" + c.host + "'");
    }
  }
  // An address the certificate does not list.
  TlsServer other("DNS:localhost,IP:127.0.0.1", "127.0.0.2");
  asio::ssl::context trusting_other = client_context(other.ca_pem());
  auto wrong_address = connect_tls(ioc, trusting_other, {"127.0.0.2", other.port()}, Clock::now() + 5s);
  ASSERT_FALSE(wrong_address);
  EXPECT_TRUE(wrong_address.error().wrong_name());
}

TEST(Connect, AnAuthorityTheClientDoesNotTrustIsRefused) {
  TlsServer server("DNS:localhost,IP:127.0.0.1");
  asio::io_context ioc;
  asio::ssl::context system_only = client_context("");
  auto untrusted = connect_tls(ioc, system_only, {"127.0.0.1", server.port()}, Clock::now() + 5s);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().stage, ConnectFailure::Stage::Tls);
  EXPECT_FALSE(untrusted.error().wrong_name());
  EXPECT_EQ(untrusted.error().describe(), "TLS handshake failed: unable to get local issuer certificate");
}

}  // namespace
}  // namespace orvane::net
