#include "test_cert.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace orvane::sandbox {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// An authority's certificate without `issuer`, else a server certificate for `alt_names`.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
               const char* alt_names = nullptr) {
  Cert cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* issuer_cert = issuer ? issuer : cert.get();
  bool ok = true;
  if (!issuer) {
    ok = add_ext(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE") &&
         add_ext(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         add_ext(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
  } else {
    ok = add_ext(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:FALSE") &&
         add_ext(cert.get(), issuer_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         add_ext(cert.get(), issuer_cert, NID_ext_key_usage, "serverAuth") &&
         add_ext(cert.get(), issuer_cert, NID_subject_alt_name, alt_names) &&
         add_ext(cert.get(), issuer_cert, NID_authority_key_identifier, "keyid");
  }
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return Cert(nullptr, &X509_free);
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

std::expected<TestCertificate, std::string> generate_test_certificate(const std::string& subject_alt_names) {
  Key ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Key server_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!ca_key || !server_key) return std::unexpected("cannot generate keys");
  Cert ca = make_cert(ca_key.get(), "orvane sandbox test authority", nullptr, ca_key.get(), 1);
  if (!ca) return std::unexpected("cannot create the test authority");
  Cert server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2, subject_alt_names.c_str());
  if (!server) return std::unexpected("cannot create the server certificate");
  return TestCertificate{pem_of(ca.get()), pem_of(server.get()), pem_of(server_key.get())};
}

}  // namespace orvane::sandbox
