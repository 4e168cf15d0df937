#pragma once
// A throw-away certificate authority and a server certificate for "localhost" and
// 127.0.0.1, generated at run time so TLS tests need no files. Clients trust `ca_pem`.

#include <expected>
#include <string>

namespace orvane::sandbox {

struct TestCertificate {
  std::string ca_pem;    // the authority's certificate
  std::string cert_pem;  // the server certificate
  std::string key_pem;   // the server certificate's private key
};

std::expected<TestCertificate, std::string> generate_test_certificate();

}  // namespace orvane::sandbox
