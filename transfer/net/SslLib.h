#pragma once
// libssl (OpenSSL 3) is bound at run time, on the first TLS connection: a run that sends no mail
// and talks to no FTPS server never maps it (nor the libcrypto pages it relocates).
#include <QString>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace kv::net {

// Every libssl and libcrypto function the socket layer calls, listed once for the table and its
// binding. The libcrypto ones are found through libssl's own dependency on libcrypto.
#define KV_SSL_FUNCTIONS(X)                                                                         \
    X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_options)      \
    X(SSL_CTX_set_verify) X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_load_verify_locations)      \
    X(SSL_CTX_use_certificate_chain_file) X(SSL_CTX_use_PrivateKey_file)                            \
    X(SSL_CTX_check_private_key) X(SSL_CTX_set_default_passwd_cb)                                   \
    X(SSL_CTX_set_default_passwd_cb_userdata) X(SSL_new) X(SSL_free) X(SSL_set_fd) X(SSL_ctrl)      \
    X(SSL_set1_host) X(SSL_get0_param) X(SSL_set_session) X(SSL_get1_session) X(SSL_session_reused)  \
    X(SSL_SESSION_free) X(SSL_connect) X(SSL_read) X(SSL_write) X(SSL_shutdown) X(SSL_get_error)    \
    X(SSL_get_verify_result) X(SSL_get1_peer_certificate) X(SSL_get_version)                        \
    X(SSL_get_current_cipher) X(SSL_CIPHER_get_name) X(SSL_pending)                                 \
    X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_verify_cert_error_string) X(X509_free)                  \
    X(X509_get_subject_name) X(X509_get_issuer_name) X(X509_NAME_print_ex) X(X509_get0_notBefore)   \
    X(X509_get0_notAfter) X(ASN1_TIME_to_tm) X(X509_get_serialNumber) X(ASN1_INTEGER_to_BN)         \
    X(BN_bn2hex) X(BN_free) X(CRYPTO_free) X(X509_get_version) X(X509_digest) X(EVP_sha256)         \
    X(EVP_md5) X(BIO_new) X(BIO_s_mem) X(BIO_free) X(BIO_ctrl) X(ERR_get_error)                     \
    X(ERR_error_string_n) X(ERR_clear_error)

// The functions, typed from OpenSSL's own declarations so that a signature cannot drift. The
// members are no global symbols: nothing here interposes on the OpenSSL of other libraries.
struct SslLib {
#define KV_SSL_MEMBER(Name) decltype(&::Name) Name = nullptr;
    KV_SSL_FUNCTIONS(KV_SSL_MEMBER)
#undef KV_SSL_MEMBER
};

// Loads libssl.so.3 and binds every function on the first call (thread-safe); it stays loaded
// until the program ends. Null when the library or one of the functions is missing.
const SslLib *loadSslLib();
// Why loadSslLib() fails; empty when it succeeds.
QString sslLibError();

} // namespace kv::net
