#pragma once
// The authorities every TLS client context of the program trusts (REST and the push
// channel).

#include <boost/asio/ssl.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace orvane::net {

// Makes `context` trust the system's authorities and, when not empty, the PEM certificates
// of `extra_ca_pem` (set only in-process, by tests against a local platform). The error is
// that of adding the extra certificates; a missing system store is not an error.
boost::system::error_code trust_authorities(boost::asio::ssl::context& context, const std::string& extra_ca_pem);

namespace detail {

// Adds the operating system's trusted root authorities to `context`; quietly adds none when
// the store cannot be read. tls_system_posix.cpp (the hashed certificate directory, or
// OpenSSL's default paths) and tls_system_windows.cpp (the ROOT system store) hold the two,
// one of them picked by the build.
void trust_system_authorities(boost::asio::ssl::context& context);

}  // namespace detail

}  // namespace orvane::net
