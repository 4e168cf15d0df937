// The system's trusted authorities on Windows: the certificates of the ROOT system store
// (what the machine and the user trust), copied into OpenSSL's certificate store. OpenSSL
// then verifies chains and host names exactly as it does with a CA bundle elsewhere.
#include <openssl/x509.h>

#include "net/tls.hpp"

// After OpenSSL's headers: wincrypt.h defines names (X509_NAME and others) that OpenSSL's
// headers declare, and it needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace orvane::net::detail {

void trust_system_authorities(boost::asio::ssl::context& context) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return;
  X509_STORE* trusted = SSL_CTX_get_cert_store(context.native_handle());
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) continue;       // not a certificate OpenSSL can read: not trusted
    X509_STORE_add_cert(trusted, x509);  // a duplicate is refused, harmlessly
    X509_free(x509);
  }
  CertCloseStore(store, 0);
}

}  // namespace orvane::net::detail
