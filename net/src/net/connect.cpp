#include "net/connect.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/error.hpp>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

ConnectFailure failure(ConnectFailure::Stage stage, const Peer& peer, error_code error, bool timed_out = false) {
  ConnectFailure f;
  f.stage = stage;
  f.error = error;
  f.timed_out = timed_out;
  f.host = peer.host;
  f.port = peer.port;
  return f;
}

// The resolver's answer, handed from its thread to the waiting caller.
struct Resolution {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::expected<Endpoints, error_code> result;
};

std::expected<Endpoints, ConnectFailure> resolve(const Peer& peer, Clock::time_point deadline,
                                                 const ConnectOptions& options) {
  unsigned short port = 0;
  const char* port_end = peer.port.data() + peer.port.size();
  if (auto [end, ec] = std::from_chars(peer.port.data(), port_end, port); ec != std::errc() || end != port_end) {
    return std::unexpected(
        failure(ConnectFailure::Stage::Resolve, peer, asio::error::make_error_code(asio::error::invalid_argument)));
  }
  error_code ec;
  const asio::ip::address literal = asio::ip::make_address(peer.host, ec);
  if (!ec) return Endpoints{tcp::endpoint(literal, port)};

  // The system resolver cannot be interrupted: it answers on a thread of its own, which ends
  // on its own whenever the answer comes, and the caller waits no longer than its deadline.
  auto state = std::make_shared<Resolution>();
  Resolver resolver = options.resolve ? options.resolve : Resolver(&resolve_with_system);
  try {
    std::thread([state, resolver = std::move(resolver), host = peer.host, port = peer.port] {
      auto result = resolver(host, port);
      std::lock_guard lock(state->mutex);
      state->result = std::move(result);
      state->done = true;
      state->ready.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(failure(ConnectFailure::Stage::Resolve, peer, e.code()));
  }
  std::unique_lock lock(state->mutex);
  if (!state->ready.wait_until(lock, deadline, [&] { return state->done; })) {
    return std::unexpected(failure(ConnectFailure::Stage::Resolve, peer, asio::error::timed_out, true));
  }
  if (!state->result) return std::unexpected(failure(ConnectFailure::Stage::Resolve, peer, state->result.error()));
  if (state->result->empty()) {
    return std::unexpected(failure(ConnectFailure::Stage::Resolve, peer, asio::error::host_not_found));
  }
  return std::move(*state->result);
}

bool is_address(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

std::expected<Endpoints, error_code> resolve_with_system(const std::string& host, const std::string& port) {
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  error_code ec;
  auto results = resolver.resolve(host, port, ec);
  if (ec) return std::unexpected(ec);
  Endpoints out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  return out;
}

bool ConnectFailure::wrong_name() const {
  return stage == Stage::Tls &&
         (verify_result == X509_V_ERR_HOSTNAME_MISMATCH || verify_result == X509_V_ERR_IP_ADDRESS_MISMATCH);
}

std::string ConnectFailure::describe() const {
  switch (stage) {
    case Stage::Resolve:
      if (timed_out) return fmt::format("timed out resolving {}", host);
      return fmt::format("failed to resolve {}: {}", host, error.message());
    case Stage::Connect:
      if (timed_out) return fmt::format("timed out connecting to {}:{}", host, port);
      return fmt::format("failed to connect to {}:{}: {}", host, port, error.message());
    case Stage::Tls:
      if (timed_out) return fmt::format("timed out in the TLS handshake with {}", host);
      if (wrong_name()) return fmt::format("TLS handshake failed: the certificate does not name '{}'", host);
      if (verify_result != X509_V_OK) {
        return fmt::format("TLS handshake failed: {}", X509_verify_cert_error_string(verify_result));
      }
      return fmt::format("TLS handshake failed: {}", error.message());
  }
  return error.message();
}

std::optional<int> system_error_number(const error_code& error) {
  if (!error || error.category() != boost::system::system_category()) return std::nullopt;
  return error.value();
}

Connected<beast::tcp_stream> connect_tcp(asio::io_context& ioc, const Peer& peer, Clock::time_point deadline,
                                         const ConnectOptions& options) {
  auto endpoints = resolve(peer, deadline, options);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));
  beast::tcp_stream stream(ioc);
  stream.expires_at(deadline);
  bool done = false;
  error_code ec;
  stream.async_connect(*endpoints, [&](error_code e, const tcp::endpoint&) {
    ec = e;
    done = true;
  });
  run_until(ioc, [&] { return done; });
  if (ec) return std::unexpected(failure(ConnectFailure::Stage::Connect, peer, ec, ec == beast::error::timeout));
  stream.expires_never();
  error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  return stream;
}

Connected<beast::ssl_stream<beast::tcp_stream>> connect_tls(asio::io_context& ioc, asio::ssl::context& context,
                                                            const Peer& peer, Clock::time_point deadline,
                                                            const ConnectOptions& options) {
  auto connected = connect_tcp(ioc, peer, deadline, options);
  if (!connected) return std::unexpected(std::move(connected.error()));
  beast::ssl_stream<beast::tcp_stream> stream(std::move(*connected), context);
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  bool set = false;
  if (is_address(peer.host)) {
    set = X509_VERIFY_PARAM_set1_ip_asc(param, peer.host.c_str()) == 1;
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    set = X509_VERIFY_PARAM_set1_host(param, peer.host.c_str(), peer.host.size()) == 1 &&
          SSL_set_tlsext_host_name(ssl, peer.host.c_str()) == 1;
  }
  if (!set) {
    return std::unexpected(
        failure(ConnectFailure::Stage::Tls, peer, asio::error::make_error_code(asio::error::invalid_argument)));
  }
  stream.set_verify_mode(asio::ssl::verify_peer);
  beast::get_lowest_layer(stream).expires_at(deadline);
  bool done = false;
  error_code ec;
  stream.async_handshake(asio::ssl::stream_base::client, [&](error_code e) {
    ec = e;
    done = true;
  });
  run_until(ioc, [&] { return done; });
  if (ec) {
    ConnectFailure f = failure(ConnectFailure::Stage::Tls, peer, ec, ec == beast::error::timeout);
    f.verify_result = SSL_get_verify_result(ssl);
    return std::unexpected(std::move(f));
  }
  beast::get_lowest_layer(stream).expires_never();
  return stream;
}

bool run_until(asio::io_context& ioc, const std::function<bool()>& done, Clock::time_point deadline) {
  const bool bounded = deadline != Clock::time_point::max();
  while (!done()) {
    if (ioc.stopped()) ioc.restart();
    const std::size_t ran = bounded ? ioc.run_one_until(deadline) : ioc.run_one();
    if (ran == 0) {
      if (done()) return true;
      if (bounded && Clock::now() >= deadline) return false;
      if (ioc.stopped()) return done();  // nothing left to run
    }
  }
  return true;
}

}  // namespace orvane::net
