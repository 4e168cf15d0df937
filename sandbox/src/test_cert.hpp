#pragma once
// A throw-away certificate authority and a server certificate, by default for "localhost"
// and 127.0.0.1, generated at run time so TLS tests need no files. Clients trust `ca_pem`.

#include <expected>
#include <string>

namespace orvane::sandbox {

struct TestCertificate {
  std::string ca_pem;    // the authority's certificate
  std::string cert_pem;  // the server certificate
  std::string key_pem;   // the server certificate's private key
};

// `subject_alt_names` in OpenSSL's configuration form ("DNS:a.test,IP:127.0.0.2").
std::expected<TestCertificate, std::string> generate_test_certificate(
    const std::string& subject_alt_names = "DNS:localhost,IP:127.0.0.1");

}  // namespace orvane::sandbox
