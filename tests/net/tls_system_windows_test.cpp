// The Windows trust store: every certificate of the ROOT system store is in the client
// context's store, and verifies as a trusted authority there; without trust_authorities
// none of them does.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <vector>

#include "net/tls.hpp"

// After OpenSSL's headers: wincrypt.h defines names that OpenSSL's headers declare.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace orvane::net {
namespace {

// The verification result of `cert` alone against the authorities of `context`; the
// certificates' validity periods are left out (some roots of a store have expired).
int verify(boost::asio::ssl::context& context, X509* cert) {
  X509_STORE_CTX* check = X509_STORE_CTX_new();
  X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(context.native_handle()), cert, nullptr);
  X509_STORE_CTX_set_flags(check, X509_V_FLAG_NO_CHECK_TIME);
  X509_verify_cert(check);
  int result = X509_STORE_CTX_get_error(check);
  X509_STORE_CTX_free(check);
  return result;
}

bool in_store(boost::asio::ssl::context& context, X509* cert) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.native_handle()));
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (held != nullptr && X509_cmp(held, cert) == 0) return true;
  }
  return false;
}

bool untrusted(int result) {
  return result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
}

TEST(SystemAuthorities, TheRootStoreIsTrusted) {
  std::vector<X509*> roots;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    if (X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) roots.push_back(x509);
  }
  CertCloseStore(store, 0);
  ASSERT_FALSE(roots.empty()) << "the ROOT store is empty";

  boost::asio::ssl::context trusting(boost::asio::ssl::context::tls_client);
  EXPECT_FALSE(trust_authorities(trusting, ""));
  boost::asio::ssl::context bare(boost::asio::ssl::context::tls_client);
  for (X509* root : roots) {
    char name[256] = {};
    X509_NAME_oneline(X509_get_subject_name(root), name, sizeof name);
    EXPECT_TRUE(in_store(trusting, root)) << name;
    EXPECT_TRUE(untrusted(verify(bare, root))) << name;
    // A root re-issued under the same name and key is looked up by name: OpenSSL may take
    // the other one, so only roots with a name of their own must verify alone.
    const bool unique_name = std::count_if(roots.begin(), roots.end(), [&](X509* other) {
                               return X509_NAME_cmp(X509_get_subject_name(other), X509_get_subject_name(root)) == 0;
                             }) == 1;
    if (unique_name) {
      int result = verify(trusting, root);
      EXPECT_FALSE(untrusted(result)) << name << ": " << X509_verify_cert_error_string(result);
    }
  }
  for (X509* root : roots) X509_free(root);
}

}  // namespace
}  // namespace orvane::net
