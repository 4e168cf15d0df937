#pragma once
// The one connect step of every transport: REST (dxtrade/http_client), the push channel
// (dxtrade/ws_socket) and the TWS connection (tws/connection). It resolves the name,
// connects, and for TLS sends the server name (SNI), verifies the peer's certificate chain
// and checks that the certificate names the host, all within the caller's deadline, and
// hands back a Beast stream on the caller's io_context, as the Beast examples do:
// `expires_at` bounds each step, and the returned stream has no expiry set.
//
// One host-name rule for every TLS connection: OpenSSL's check against the subject
// alternative names (the common name when there are none), a DNS name matched whole or by
// a wildcard that stands for one entire left-most label (never part of one), and an address
// literal matched against the IP addresses of the certificate. A name gets SNI; an address
// does not (RFC 6066).

#include <openssl/x509_vfy.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::net {

using Clock = std::chrono::steady_clock;
using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// Name resolution, blocking. The connect step calls it on a thread of its own, so a resolver
// that never answers costs the caller no more than its deadline.
using Resolver = std::function<std::expected<Endpoints, boost::system::error_code>(const std::string& host,
                                                                                   const std::string& port)>;

// The operating system's resolver (getaddrinfo).
std::expected<Endpoints, boost::system::error_code> resolve_with_system(const std::string& host,
                                                                        const std::string& port);

struct Peer {
  std::string host;  // a name, or an address literal (IPv6 without brackets)
  std::string port;  // digits
};

struct ConnectOptions {
  // Where names are resolved: the system when empty. A seam for tests.
  Resolver resolve;
};

// Why a connect failed, for each caller to word as its users expect; describe() is the
// wording of callers that keep none of their own.
struct ConnectFailure {
  enum class Stage { Resolve, Connect, Tls };
  Stage stage = Stage::Connect;
  bool timed_out = false;           // the deadline passed in this stage
  boost::system::error_code error;  // what the system, the resolver or OpenSSL said
  long verify_result = X509_V_OK;   // Tls: OpenSSL's verdict on the certificate
  std::string host;
  std::string port;

  // The certificate did not name the host (the host-name rule above).
  bool wrong_name() const;
  // "failed to resolve {host}: {reason}", "timed out resolving {host}", "failed to connect
  // to {host}:{port}: {reason}", "timed out connecting to {host}:{port}", "TLS handshake
  // failed: {reason}" (for a certificate: "the certificate does not name '{host}'" or
  // OpenSSL's verdict), "timed out in the TLS handshake with {host}".
  std::string describe() const;
};

// The operating system's error number behind `error` (errno on POSIX, the Winsock or Win32
// code on Windows) when the system reported the failure; none for a resolver's, a library's
// or a time limit's failure.
std::optional<int> system_error_number(const boost::system::error_code& error);

template <class T>
using Connected = std::expected<T, ConnectFailure>;

// Resolves and connects, trying each address in turn, within `deadline`. The stream runs on
// `ioc`, which this call runs on the calling thread until the step ends.
Connected<boost::beast::tcp_stream> connect_tcp(boost::asio::io_context& ioc, const Peer& peer,
                                                Clock::time_point deadline, const ConnectOptions& options = {});

// connect_tcp, then the TLS handshake as a client with the authorities of `context`, SNI and
// the host-name rule.
Connected<boost::beast::ssl_stream<boost::beast::tcp_stream>> connect_tls(boost::asio::io_context& ioc,
                                                                          boost::asio::ssl::context& context,
                                                                          const Peer& peer, Clock::time_point deadline,
                                                                          const ConnectOptions& options = {});

// Runs handlers of `ioc` on the calling thread until `done` answers true, or until the
// deadline when one is given. True when `done`. Handlers left over from earlier calls may
// run too; an operation still pending at the deadline stays pending.
bool run_until(boost::asio::io_context& ioc, const std::function<bool()>& done,
               Clock::time_point deadline = Clock::time_point::max());

}  // namespace orvane::net
