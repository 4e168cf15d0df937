// The POSIX trust store: the distribution's hashed certificate directory, read one
// authority at a time when a verification needs it, in place of parsing the whole bundle
// for every context; OpenSSL's default paths whenever the environment names other places or
// the directory holds no hashed entries.
#include "net/tls_system_posix.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "net/tls.hpp"
#include "support/os.hpp"
#include "test_cert.hpp"

namespace orvane::net::detail {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::set_env;

X509* read_pem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

// The verification result of `cert` against the authorities of `context`.
int verify(boost::asio::ssl::context& context, X509* cert) {
  X509_STORE_CTX* check = X509_STORE_CTX_new();
  X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(context.native_handle()), cert, nullptr);
  X509_STORE_CTX_set_flags(check, X509_V_FLAG_NO_CHECK_TIME);
  X509_verify_cert(check);
  const int result = X509_STORE_CTX_get_error(check);
  X509_STORE_CTX_free(check);
  return result;
}

int held_certificates(boost::asio::ssl::context& context) {
  return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.native_handle())));
}

// Sets the two variables OpenSSL reads for its default paths for one scope, and puts them
// back after.
class TrustVariables {
 public:
  TrustVariables(std::optional<std::string> file, std::optional<std::string> dir)
      : file_(saved(X509_get_default_cert_file_env())), dir_(saved(X509_get_default_cert_dir_env())) {
    set_env(X509_get_default_cert_file_env(), file);
    set_env(X509_get_default_cert_dir_env(), dir);
  }
  ~TrustVariables() {
    set_env(X509_get_default_cert_file_env(), file_);
    set_env(X509_get_default_cert_dir_env(), dir_);
  }
  TrustVariables(const TrustVariables&) = delete;
  TrustVariables& operator=(const TrustVariables&) = delete;

 private:
  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::optional<std::string> file_, dir_;
};

TEST(SystemTrustSource, TheHashedDirectoryOnlyWhenNothingElseIsNamed) {
  const std::string hashed = make_temp_dir("orvane-trust-hashed");
  std::ofstream(fs::path(hashed) / "ca-bundle.pem") << "";
  std::ofstream(fs::path(hashed) / "3513523f.0") << "";
  const std::string plain = make_temp_dir("orvane-trust-plain");
  std::ofstream(fs::path(plain) / "ca-bundle.pem") << "";
  // Names that only look hashed.
  std::ofstream(fs::path(plain) / "3513523f.pem") << "";
  std::ofstream(fs::path(plain) / "3513523g.0") << "";
  std::ofstream(fs::path(plain) / "3513523f0") << "";

  struct Case {
    std::optional<std::string> file_variable, dir_variable;
    std::string directory;
    SystemTrust expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, hashed, SystemTrust::HashedDirectory},
      {std::nullopt, std::nullopt, plain, SystemTrust::DefaultPaths},
      {std::nullopt, std::nullopt, hashed + "/missing", SystemTrust::DefaultPaths},
      {"/etc/corporate/roots.pem", std::nullopt, hashed, SystemTrust::DefaultPaths},
      {std::nullopt, "/etc/corporate/certs", hashed, SystemTrust::DefaultPaths},
      {"", "", hashed, SystemTrust::HashedDirectory},  // empty counts as unset
  };
  for (const Case& c : cases) {
    TrustVariables variables(c.file_variable, c.dir_variable);
    EXPECT_EQ(system_trust_source(c.directory), c.expected)
        << c.directory << " file=" << c.file_variable.value_or("-") << " dir=" << c.dir_variable.value_or("-");
  }
  fs::remove_all(hashed);
  fs::remove_all(plain);
}

TEST(HashedDirectory, AnAuthorityIsReadWhenAVerificationNeedsIt) {
  auto generated = sandbox::generate_test_certificate();
  ASSERT_TRUE(generated) << generated.error();
  X509* ca = read_pem(generated->ca_pem);
  X509* server = read_pem(generated->cert_pem);
  ASSERT_TRUE(ca && server);

  const std::string with_ca = make_temp_dir("orvane-trust-ca");
  std::ofstream(fs::path(with_ca) / fmt::format("{:08x}.0", X509_subject_name_hash(ca))) << generated->ca_pem;
  const std::string empty = make_temp_dir("orvane-trust-empty");

  boost::asio::ssl::context trusting(boost::asio::ssl::context::tls_client);
  ASSERT_TRUE(trust_hashed_directory(trusting, with_ca));
  EXPECT_EQ(held_certificates(trusting), 0);  // nothing read up front
  EXPECT_EQ(verify(trusting, server), X509_V_OK);
  EXPECT_EQ(held_certificates(trusting), 1);  // the issuer, read for the verification

  boost::asio::ssl::context without(boost::asio::ssl::context::tls_client);
  ASSERT_TRUE(trust_hashed_directory(without, empty));
  EXPECT_EQ(verify(without, server), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);

  X509_free(ca);
  X509_free(server);
  fs::remove_all(with_ca);
  fs::remove_all(empty);
}

// Every authority of the distribution's directory verifies through trust_authorities.
TEST(SystemAuthorities, TheDistributionsAuthoritiesAreTrusted) {
  const std::string directory = X509_get_default_cert_dir();
  if (!holds_hashed_authorities(directory)) GTEST_SKIP() << "no hashed authorities in " << directory;
  TrustVariables variables(std::nullopt, std::nullopt);
  boost::asio::ssl::context trusting(boost::asio::ssl::context::tls_client);
  EXPECT_FALSE(trust_authorities(trusting, ""));
  EXPECT_EQ(held_certificates(trusting), 0);  // read when a verification asks, not parsed up front
  boost::asio::ssl::context bare(boost::asio::ssl::context::tls_client);
  int checked = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().native();
    if (name.size() < 2 || name.substr(name.size() - 2) != ".0") continue;
    // A root re-issued under the same name is looked up by name: OpenSSL may take the other
    // one, so only roots with a name of their own must verify alone.
    if (fs::exists(entry.path().parent_path() / (name.substr(0, name.size() - 1) + "1"))) continue;
    X509* root = read_pem(test_support::read_text(entry.path().string()));
    if (root == nullptr) continue;
    EXPECT_EQ(verify(trusting, root), X509_V_OK) << name;
    EXPECT_NE(verify(bare, root), X509_V_OK) << name;
    X509_free(root);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace orvane::net::detail
