// The OpenSSL functions the TLS filter uses, as one table of function
// pointers. The filter calls OpenSSL only through this table, so the same
// code runs over the libraries linked at build time (posix/ssl_api_posix.cpp)
// and over the two libraries a Windows host ships in the folder Ssl\ beside
// its executable, loaded and bound by name at run time
// (win32/ssl_api_win32.cpp).
//
// OpenSSL macros (SSL_set_tlsext_host_name, SSL_CTX_set_min_proto_version,
// OPENSSL_free, sk_X509_num, ...) are spelled out with the functions they
// expand to, so that every entry is a real exported symbol.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

namespace kavro::sys {

// X(name) for every function of the SSL library in the table.
#define KAVRO_SSL_FUNCTIONS(X)            \
    X(OPENSSL_init_ssl)                   \
    X(TLS_client_method)                  \
    X(SSL_CTX_new)                        \
    X(SSL_CTX_free)                       \
    X(SSL_CTX_ctrl)                       \
    X(SSL_CTX_set_options)                \
    X(SSL_CTX_set_verify)                 \
    X(SSL_CTX_set_default_verify_paths)   \
    X(SSL_CTX_load_verify_locations)      \
    X(SSL_CTX_get_cert_store)             \
    X(SSL_CTX_sess_set_new_cb)            \
    X(SSL_new)                            \
    X(SSL_free)                           \
    X(SSL_set_bio)                        \
    X(SSL_set_connect_state)              \
    X(SSL_ctrl)                           \
    X(SSL_set_session)                    \
    X(SSL_do_handshake)                   \
    X(SSL_read)                           \
    X(SSL_write)                          \
    X(SSL_shutdown)                       \
    X(SSL_get_error)                      \
    X(SSL_session_reused)                 \
    X(SSL_get_verify_result)              \
    X(SSL_get0_peer_certificate)          \
    X(SSL_get_peer_cert_chain)            \
    X(SSL_get_version)                    \
    X(SSL_set_ex_data)                    \
    X(SSL_get_ex_data)                    \
    X(SSL_get_ex_data_X509_STORE_CTX_idx) \
    X(SSL_SESSION_free)                   \
    X(SSL_SESSION_is_resumable)

// X(name) for every function of the crypto library in the table.
#define KAVRO_CRYPTO_FUNCTIONS(X)     \
    X(OpenSSL_version_num)            \
    X(OpenSSL_version)                \
    X(BIO_s_mem)                      \
    X(BIO_new)                        \
    X(BIO_free)                       \
    X(BIO_write)                      \
    X(BIO_read)                       \
    X(BIO_ctrl_pending)               \
    X(X509_STORE_add_cert)            \
    X(X509_STORE_CTX_get_ex_data)     \
    X(X509_STORE_CTX_get_error)       \
    X(X509_STORE_CTX_get_error_depth) \
    X(i2d_X509)                       \
    X(d2i_X509)                       \
    X(X509_free)                      \
    X(X509_check_host)                \
    X(X509_check_ip_asc)              \
    X(X509_get_subject_name)          \
    X(X509_NAME_get_index_by_NID)     \
    X(X509_NAME_get_entry)            \
    X(X509_NAME_ENTRY_get_data)       \
    X(ASN1_STRING_to_UTF8)            \
    X(ASN1_OCTET_STRING_free)         \
    X(a2i_IPADDRESS)                  \
    X(CRYPTO_free)                    \
    X(OPENSSL_sk_num)                 \
    X(OPENSSL_sk_value)               \
    X(ERR_get_error)                  \
    X(ERR_clear_error)                \
    X(ERR_reason_error_string)        \
    X(ERR_error_string_n)

struct TSslApi {
#define KAVRO_SSL_MEMBER(name) decltype(&::name) name = nullptr;
    KAVRO_SSL_FUNCTIONS(KAVRO_SSL_MEMBER)
    KAVRO_CRYPTO_FUNCTIONS(KAVRO_SSL_MEMBER)
#undef KAVRO_SSL_MEMBER
};

// The oldest library version the table fits (OpenSSL 3.0: the functions
// above, with these names and signatures, exist from there on).
inline constexpr unsigned long kSslMinVersion = 0x30000000UL;

// The table, or nullptr when the TLS libraries are not available; then
// SslApiError() says why. Natively the table is bound to the linked
// libraries. On Windows the libraries are loaded on first use; once bound
// the table stays (the libraries are never unloaded), a failed attempt is
// repeated by the next call (the host may have put the files in place in
// the meantime). Thread-safe.
const TSslApi* SslApi();
std::string SslApiError();

// Makes Ctx trust the system's root certificates: natively the OpenSSL
// library's default locations; on Windows the certificates of the system's
// "ROOT" store (the default locations of a Windows build of OpenSSL are
// folders fixed when the library was built, which need not exist and which
// any user may be able to create).
void TrustSystemRoots(const TSslApi& Api, SSL_CTX* Ctx);

}  // namespace kavro::sys
