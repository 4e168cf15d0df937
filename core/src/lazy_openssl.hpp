/*
 * Lets calls written with the plain OpenSSL names reach the library through a run-time lookup. The
 * real headers come first and supply types and signatures; then a forwarder is declared for each
 * listed function, and the macros at the end turn its plain name into that forwarder. A function's
 * first call goes through orvane::lazy::symbol, which opens the library; later calls use the
 * pointer kept in the forwarder. The macros act only on text read after them, so Boost's inline
 * TLS code must follow this header. On Windows the plain names are left alone.
 */
#pragma once
// OpenSSL, opened the first time the program needs TLS or random bytes (see
// lazy_library.hpp). Include this instead of the OpenSSL headers, and asio_ssl.hpp instead
// of Boost's SSL headers: the OpenSSL functions the program calls, its own and those of
// Boost.Asio's TLS streams, are renamed to forwarders of the same signatures. A call to a
// function not listed here fails to link into orvane-cli, which does not link OpenSSL; the
// sandbox and the tests link it for their own calls.

#ifdef BOOST_ASIO_SSL_DETAIL_OPENSSL_TYPES_HPP
#error "Boost's SSL headers came before lazy_openssl.hpp: include asio_ssl.hpp instead of them"
#endif

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#ifndef OPENSSL_NO_ENGINE
#include <openssl/engine.h>
#endif

#ifndef _WIN32

#include "lazy_library.hpp"

namespace orvane::lazy {
// Serves as a tag: Forwarder takes it as its Library argument and reads only the static soname.
// Being a template argument, it also keeps these forwarders distinct from those of another library
// that has a function of the same name and signature.
struct OpenSsl {
  // Signatures come from the headers at compile time and the code behind them from the library at
  // run time, with no linker to match the two. Headers of another major version therefore stop the
  // build here; the number and the soname have to change together.
  static_assert(OPENSSL_VERSION_MAJOR == 3, "the shared library name below is OpenSSL 3's");
  // libcrypto's functions are found through libssl's dependencies.
  static constexpr const char* soname = "libssl.so.3";
};
}  // namespace orvane::lazy

// ORVANE_LAZY_OPENSSL(SSL_new) declares orvane_lazy_SSL_new, a reference to Forwarder<OpenSsl,
// SSL*(SSL_CTX*)>::call<"SSL_new">. The signature is taken from the real declaration by decltype,
// which does not evaluate the name and so leaves no reference for the linker. Forwarder is defined
// only for plain R(A...) types, so a function with a variable argument list cannot be listed this
// way. The uses must stay above the renaming macros: below them, decltype(::name) would see the
// forwarder's name, which is not declared yet.
#define ORVANE_LAZY_OPENSSL(name)             \
  inline constexpr auto& orvane_lazy_##name = \
      ::orvane::lazy::Forwarder<::orvane::lazy::OpenSsl, decltype(::name)>::call<#name>;

// Each entry needs its #define below. Without the #define, callers keep using the real symbol and
// need OpenSSL at link time; without the entry, the renamed call does not compile. Some names are
// here because OpenSSL's own macros expand to them: SSL_set_tlsext_host_name, for example, becomes
// a call of SSL_ctrl, and is renamed at the point of use.
ORVANE_LAZY_OPENSSL(BIO_ctrl)
ORVANE_LAZY_OPENSSL(BIO_ctrl_pending)
ORVANE_LAZY_OPENSSL(BIO_free)
ORVANE_LAZY_OPENSSL(BIO_new_bio_pair)
ORVANE_LAZY_OPENSSL(BIO_new_mem_buf)
ORVANE_LAZY_OPENSSL(BIO_read)
ORVANE_LAZY_OPENSSL(BIO_write)
ORVANE_LAZY_OPENSSL(CRYPTO_free)
ORVANE_LAZY_OPENSSL(ERR_clear_error)
ORVANE_LAZY_OPENSSL(ERR_get_error)
ORVANE_LAZY_OPENSSL(ERR_lib_error_string)
ORVANE_LAZY_OPENSSL(ERR_reason_error_string)
ORVANE_LAZY_OPENSSL(PEM_read_bio_X509)
ORVANE_LAZY_OPENSSL(RAND_bytes)
ORVANE_LAZY_OPENSSL(SSL_CTX_ctrl)
ORVANE_LAZY_OPENSSL(SSL_CTX_free)
ORVANE_LAZY_OPENSSL(SSL_CTX_get_cert_store)
ORVANE_LAZY_OPENSSL(SSL_CTX_get_default_passwd_cb_userdata)
ORVANE_LAZY_OPENSSL(SSL_CTX_get_ex_data)
ORVANE_LAZY_OPENSSL(SSL_CTX_new)
ORVANE_LAZY_OPENSSL(SSL_CTX_set_default_passwd_cb_userdata)
ORVANE_LAZY_OPENSSL(SSL_CTX_set_default_verify_paths)
ORVANE_LAZY_OPENSSL(SSL_CTX_set_ex_data)
ORVANE_LAZY_OPENSSL(SSL_CTX_set_options)
ORVANE_LAZY_OPENSSL(SSL_accept)
ORVANE_LAZY_OPENSSL(SSL_connect)
ORVANE_LAZY_OPENSSL(SSL_ctrl)
ORVANE_LAZY_OPENSSL(SSL_free)
ORVANE_LAZY_OPENSSL(SSL_get_error)
ORVANE_LAZY_OPENSSL(SSL_get_ex_data)
ORVANE_LAZY_OPENSSL(SSL_get_ex_data_X509_STORE_CTX_idx)
ORVANE_LAZY_OPENSSL(SSL_get_shutdown)
ORVANE_LAZY_OPENSSL(SSL_get_verify_callback)
ORVANE_LAZY_OPENSSL(SSL_get_verify_mode)
ORVANE_LAZY_OPENSSL(SSL_new)
ORVANE_LAZY_OPENSSL(SSL_read)
ORVANE_LAZY_OPENSSL(SSL_set_bio)
ORVANE_LAZY_OPENSSL(SSL_set_ex_data)
ORVANE_LAZY_OPENSSL(SSL_set_verify)
ORVANE_LAZY_OPENSSL(SSL_shutdown)
ORVANE_LAZY_OPENSSL(SSL_write)
ORVANE_LAZY_OPENSSL(TLS_client_method)
ORVANE_LAZY_OPENSSL(TLS_method)
ORVANE_LAZY_OPENSSL(TLS_server_method)
ORVANE_LAZY_OPENSSL(X509_STORE_CTX_get_current_cert)
ORVANE_LAZY_OPENSSL(X509_STORE_CTX_get_error_depth)
ORVANE_LAZY_OPENSSL(X509_STORE_CTX_get_ex_data)
ORVANE_LAZY_OPENSSL(X509_STORE_add_cert)
ORVANE_LAZY_OPENSSL(X509_check_host)
ORVANE_LAZY_OPENSSL(X509_check_ip_asc)
ORVANE_LAZY_OPENSSL(X509_free)
#undef ORVANE_LAZY_OPENSSL

#define BIO_ctrl orvane_lazy_BIO_ctrl
#define BIO_ctrl_pending orvane_lazy_BIO_ctrl_pending
#define BIO_free orvane_lazy_BIO_free
#define BIO_new_bio_pair orvane_lazy_BIO_new_bio_pair
#define BIO_new_mem_buf orvane_lazy_BIO_new_mem_buf
#define BIO_read orvane_lazy_BIO_read
#define BIO_write orvane_lazy_BIO_write
#define CRYPTO_free orvane_lazy_CRYPTO_free
#define ERR_clear_error orvane_lazy_ERR_clear_error
#define ERR_get_error orvane_lazy_ERR_get_error
#define ERR_lib_error_string orvane_lazy_ERR_lib_error_string
#define ERR_reason_error_string orvane_lazy_ERR_reason_error_string
#define PEM_read_bio_X509 orvane_lazy_PEM_read_bio_X509
#define RAND_bytes orvane_lazy_RAND_bytes
#define SSL_CTX_ctrl orvane_lazy_SSL_CTX_ctrl
#define SSL_CTX_free orvane_lazy_SSL_CTX_free
#define SSL_CTX_get_cert_store orvane_lazy_SSL_CTX_get_cert_store
#define SSL_CTX_get_default_passwd_cb_userdata orvane_lazy_SSL_CTX_get_default_passwd_cb_userdata
#define SSL_CTX_get_ex_data orvane_lazy_SSL_CTX_get_ex_data
#define SSL_CTX_new orvane_lazy_SSL_CTX_new
#define SSL_CTX_set_default_passwd_cb_userdata orvane_lazy_SSL_CTX_set_default_passwd_cb_userdata
#define SSL_CTX_set_default_verify_paths orvane_lazy_SSL_CTX_set_default_verify_paths
#define SSL_CTX_set_ex_data orvane_lazy_SSL_CTX_set_ex_data
#define SSL_CTX_set_options orvane_lazy_SSL_CTX_set_options
#define SSL_accept orvane_lazy_SSL_accept
#define SSL_connect orvane_lazy_SSL_connect
#define SSL_ctrl orvane_lazy_SSL_ctrl
#define SSL_free orvane_lazy_SSL_free
#define SSL_get_error orvane_lazy_SSL_get_error
#define SSL_get_ex_data orvane_lazy_SSL_get_ex_data
#define SSL_get_ex_data_X509_STORE_CTX_idx orvane_lazy_SSL_get_ex_data_X509_STORE_CTX_idx
#define SSL_get_shutdown orvane_lazy_SSL_get_shutdown
#define SSL_get_verify_callback orvane_lazy_SSL_get_verify_callback
#define SSL_get_verify_mode orvane_lazy_SSL_get_verify_mode
#define SSL_new orvane_lazy_SSL_new
#define SSL_read orvane_lazy_SSL_read
#define SSL_set_bio orvane_lazy_SSL_set_bio
#define SSL_set_ex_data orvane_lazy_SSL_set_ex_data
#define SSL_set_verify orvane_lazy_SSL_set_verify
#define SSL_shutdown orvane_lazy_SSL_shutdown
#define SSL_write orvane_lazy_SSL_write
#define TLS_client_method orvane_lazy_TLS_client_method
#define TLS_method orvane_lazy_TLS_method
#define TLS_server_method orvane_lazy_TLS_server_method
#define X509_STORE_CTX_get_current_cert orvane_lazy_X509_STORE_CTX_get_current_cert
#define X509_STORE_CTX_get_error_depth orvane_lazy_X509_STORE_CTX_get_error_depth
#define X509_STORE_CTX_get_ex_data orvane_lazy_X509_STORE_CTX_get_ex_data
#define X509_STORE_add_cert orvane_lazy_X509_STORE_add_cert
#define X509_check_host orvane_lazy_X509_check_host
#define X509_check_ip_asc orvane_lazy_X509_check_ip_asc
#define X509_free orvane_lazy_X509_free

#endif  // !_WIN32
