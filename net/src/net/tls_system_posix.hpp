#pragma once
// How the POSIX sibling of tls.hpp chooses where the system's authorities are read from;
// declared here for its tests.

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace orvane::net::detail {

// The hashed certificate directory alone when it holds hashed entries and neither
// SSL_CERT_FILE nor SSL_CERT_DIR names other places; otherwise OpenSSL's default paths (the
// bundle and the directory), as OpenSSL itself would read them.
enum class SystemTrust { HashedDirectory, DefaultPaths };
SystemTrust system_trust_source(const std::string& default_directory);

// Whether `directory` holds a certificate under a hashed name ("3513523f.0").
bool holds_hashed_authorities(const std::string& directory);

// Makes `context` look authorities up in the hashed `directory` when a verification needs
// them; false when OpenSSL refuses the directory.
bool trust_hashed_directory(boost::asio::ssl::context& context, const std::string& directory);

}  // namespace orvane::net::detail
