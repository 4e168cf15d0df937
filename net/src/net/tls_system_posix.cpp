// The system's trusted authorities on POSIX systems: the distribution's hashed certificate
// directory, or OpenSSL's default locations (the CA bundle and that directory).
#include "net/tls_system_posix.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "net/tls.hpp"

namespace orvane::net::detail {

namespace {

// A name the hashed directory lookup reads: eight hex digits of the subject's hash, a dot,
// and a number ("3513523f.0").
bool hashed_name(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == 8) continue;
    const auto c = static_cast<unsigned char>(name[i]);
    if (i < 8 ? std::isxdigit(c) == 0 : std::isdigit(c) == 0) return false;
  }
  return true;
}

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool holds_hashed_authorities(const std::string& directory) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (hashed_name(it->path().filename().native())) return true;
  }
  return false;
}

SystemTrust system_trust_source(const std::string& default_directory) {
  if (set(X509_get_default_cert_file_env()) || set(X509_get_default_cert_dir_env())) return SystemTrust::DefaultPaths;
  return holds_hashed_authorities(default_directory) ? SystemTrust::HashedDirectory : SystemTrust::DefaultPaths;
}

bool trust_hashed_directory(boost::asio::ssl::context& context, const std::string& directory) {
  return SSL_CTX_load_verify_dir(context.native_handle(), directory.c_str()) == 1;
}

void trust_system_authorities(boost::asio::ssl::context& context) {
  // The bundle holds the same authorities as the hashed directory that the distribution
  // builds beside it, but loading it parses every one of them (some 140, tens of
  // milliseconds of processor time for each context); the directory is read one
  // certificate at a time, when a verification asks for that issuer.
  const std::string directory = X509_get_default_cert_dir();
  if (system_trust_source(directory) == SystemTrust::HashedDirectory && trust_hashed_directory(context, directory)) {
    return;
  }
  boost::system::error_code ignored;
  context.set_default_verify_paths(ignored);
}

}  // namespace orvane::net::detail
