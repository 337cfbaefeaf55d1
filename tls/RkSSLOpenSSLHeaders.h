#pragma once
// Run-time binding of OpenSSL: the two shared libraries are loaded on first use and every
// entry point the TLS layer calls is looked up by name. Nothing links against OpenSSL, so
// the program runs without it; only a TLS context cannot be made then.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tls/RkSSLOpenSSLTypes.h"

namespace rook {

// A store of trusted certificates; only the library's own sources handle one.
struct x509_store_st;
using PX509_STORE = x509_store_st*;

// Callback shapes OpenSSL expects.
using TSSLVerifyCallback = int (*)(int preverifyOk, PX509_STORE_CTX storeContext);
using TSSLPasswordCallback = int (*)(char* buffer, int size, int rwflag, void* userdata);
using TSSLInfoCallback = void (*)(const ssl_st* ssl, int where, int ret);
using TSSLLockingCallback = void (*)(int mode, int n, const char* file, int line);
using TSSLThreadIdCallback = unsigned long (*)();
using TBIOWriteCallback = int (*)(PBIO bio, const char* data, int length);
using TBIOReadCallback = int (*)(PBIO bio, char* data, int length);
using TBIOControlCallback = long (*)(PBIO bio, int command, long number, void* pointer);
using TSSLCertVerifyCallback = int (*)(PX509_STORE_CTX storeContext, void* argument);
using TCryptoExFreeCallback = void (*)(void* parent, void* data, void* exData, int index,
                                       long number, void* pointer);

// OpenSSL constants the TLS layer passes.
namespace ossl {
constexpr int FileTypePEM = 1;
constexpr int VerifyPeer = 1;
constexpr int VerifyFailIfNoPeerCert = 2;
constexpr int VerifyClientOnce = 4;
constexpr int ErrorNone = 0;
constexpr int ErrorSSL = 1;
constexpr int ErrorWantRead = 2;
constexpr int ErrorWantWrite = 3;
constexpr int ErrorSyscall = 5;
constexpr int ErrorZeroReturn = 6;
constexpr int CtrlSetTLSExtHostName = 55;
constexpr long TLSExtNameTypeHostName = 0;
constexpr std::uint64_t InitLoadCryptoStrings = 0x00000002;
constexpr std::uint64_t InitLoadSSLStrings = 0x00200000;
// A peer that closes the socket without a closing alert reads as an ordinary end of data.
constexpr std::uint64_t OptIgnoreUnexpectedEOF = std::uint64_t{1} << 7;
constexpr int LockFlag = 1;
constexpr int BIOTypeSourceSink = 0x0400;
constexpr int BIOFlagsRead = 0x01;
constexpr int BIOFlagsWrite = 0x02;
constexpr int BIOFlagsIOSpecial = 0x04;
constexpr int BIOFlagsShouldRetry = 0x08;
constexpr int BIOCtrlEOF = 2;
constexpr int BIOCtrlGetClose = 8;
constexpr int BIOCtrlSetClose = 9;
constexpr int BIOCtrlPending = 10;
constexpr int BIOCtrlFlush = 11;
constexpr int BIOCtrlDup = 12;
constexpr int BIOCtrlWPending = 13;
constexpr int BIOCtrlGetFd = 105;
constexpr int ExIndexX509Store = 4;
}  // namespace ossl

// Every entry point, once: library, whether a bind needs it, the name looked up, the name the
// slot stands for where OpenSSL renamed or dropped it, and the C signature. Names a current
// build no longer exports are optional: the legacy lock callbacks (the library locks
// internally), the SSL 2 and SSL 3 methods (selecting them fails) and a few never called.
#define RK_OPENSSL_ENTRY_POINTS(X)                                                                 \
    X(SSL, Required, OPENSSL_init_ssl, "SSL_library_init, SSL_load_error_strings", int,            \
      (std::uint64_t, const void*))                                                                \
    X(SSL, Required, SSL_CTX_new, "SSL_CTX_new", PSSL_CTX, (PSSL_METHOD))                          \
    X(SSL, Required, SSL_CTX_free, "SSL_CTX_free", void, (PSSL_CTX))                               \
    X(SSL, Required, SSL_CTX_set_cipher_list, "SSL_CTX_set_cipher_list", int,                      \
      (PSSL_CTX, const char*))                                                                     \
    X(SSL, Required, SSL_CTX_use_certificate_file, "SSL_CTX_use_certificate_file", int,            \
      (PSSL_CTX, const char*, int))                                                                \
    X(SSL, Required, SSL_CTX_use_PrivateKey_file, "SSL_CTX_use_PrivateKey_file", int,              \
      (PSSL_CTX, const char*, int))                                                                \
    X(SSL, Required, SSL_CTX_check_private_key, "SSL_CTX_check_private_key", int, (PSSL_CTX))      \
    X(SSL, Required, SSL_CTX_load_verify_locations, "SSL_CTX_load_verify_locations", int,          \
      (PSSL_CTX, const char*, const char*))                                                        \
    X(SSL, Required, SSL_CTX_set_default_verify_paths, "SSL_CTX_set_default_verify_paths", int,    \
      (PSSL_CTX))                                                                                  \
    X(SSL, Required, SSL_CTX_get_cert_store, "SSL_CTX_get_cert_store", PX509_STORE,                \
      (const ssl_ctx_st*))                                                                         \
    X(SSL, Required, SSL_CTX_set1_cert_store, "SSL_CTX_set1_cert_store", void,                     \
      (PSSL_CTX, PX509_STORE))                                                                     \
    X(Crypto, Required, X509_STORE_new, "X509_STORE_new", PX509_STORE, ())                         \
    X(Crypto, Required, X509_STORE_free, "X509_STORE_free", void, (PX509_STORE))                   \
    X(Crypto, Required, X509_STORE_set_default_paths, "X509_STORE_set_default_paths", int,         \
      (PX509_STORE))                                                                               \
    X(Crypto, Required, X509_STORE_load_locations, "X509_STORE_load_locations", int,               \
      (PX509_STORE, const char*, const char*))                                                     \
    X(SSL, Required, SSL_CTX_set_verify, "SSL_CTX_set_verify", void,                               \
      (PSSL_CTX, int, TSSLVerifyCallback))                                                         \
    X(SSL, Required, SSL_CTX_set_verify_depth, "SSL_CTX_set_verify_depth", void, (PSSL_CTX, int))  \
    X(SSL, Required, SSL_CTX_set_default_passwd_cb, "SSL_CTX_set_default_passwd_cb", void,         \
      (PSSL_CTX, TSSLPasswordCallback))                                                            \
    X(SSL, Required, SSL_CTX_set_default_passwd_cb_userdata,                                       \
      "SSL_CTX_set_default_passwd_cb_userdata", void, (PSSL_CTX, void*))                           \
    X(SSL, Required, SSL_CTX_set_session_id_context, "SSL_CTX_set_session_id_context", int,        \
      (PSSL_CTX, const unsigned char*, unsigned int))                                              \
    X(SSL, Required, SSL_load_client_CA_file, "SSL_load_client_CA_file", PSTACK_X509_NAME,         \
      (const char*))                                                                               \
    X(SSL, Required, SSL_CTX_set_client_CA_list, "SSL_CTX_set_client_CA_list", void,               \
      (PSSL_CTX, PSTACK_X509_NAME))                                                                \
    X(SSL, Optional, SSLv2_method, "SSLv2_method", PSSL_METHOD, ())                                \
    X(SSL, Optional, SSLv2_server_method, "SSLv2_server_method", PSSL_METHOD, ())                  \
    X(SSL, Optional, SSLv2_client_method, "SSLv2_client_method", PSSL_METHOD, ())                  \
    X(SSL, Optional, SSLv3_method, "SSLv3_method", PSSL_METHOD, ())                                \
    X(SSL, Optional, SSLv3_server_method, "SSLv3_server_method", PSSL_METHOD, ())                  \
    X(SSL, Optional, SSLv3_client_method, "SSLv3_client_method", PSSL_METHOD, ())                  \
    X(SSL, Required, TLS_method, "SSLv23_method", PSSL_METHOD, ())                                 \
    X(SSL, Required, TLS_server_method, "SSLv23_server_method", PSSL_METHOD, ())                   \
    X(SSL, Required, TLS_client_method, "SSLv23_client_method", PSSL_METHOD, ())                   \
    X(SSL, Required, TLSv1_method, "TLSv1_method", PSSL_METHOD, ())                                \
    X(SSL, Required, TLSv1_server_method, "TLSv1_server_method", PSSL_METHOD, ())                  \
    X(SSL, Required, TLSv1_client_method, "TLSv1_client_method", PSSL_METHOD, ())                  \
    X(SSL, Required, SSL_new, "SSL_new", PSSL, (PSSL_CTX))                                         \
    X(SSL, Required, SSL_free, "SSL_free", void, (PSSL))                                           \
    X(SSL, Required, SSL_set_fd, "SSL_set_fd", int, (PSSL, int))                                   \
    X(SSL, Required, SSL_set_ex_data, "SSL_set_ex_data", int, (PSSL, int, void*))                  \
    X(SSL, Required, SSL_get_ex_data, "SSL_get_ex_data", void*, (const ssl_st*, int))              \
    X(SSL, Required, SSL_connect, "SSL_connect", int, (PSSL))                                      \
    X(SSL, Required, SSL_accept, "SSL_accept", int, (PSSL))                                        \
    X(SSL, Required, SSL_read, "SSL_read", int, (PSSL, void*, int))                                \
    X(SSL, Required, SSL_write, "SSL_write", int, (PSSL, const void*, int))                        \
    X(SSL, Required, SSL_get_error, "SSL_get_error", int, (const ssl_st*, int))                    \
    X(SSL, Required, SSL_shutdown, "SSL_shutdown", int, (PSSL))                                    \
    X(SSL, Required, SSL_state_string_long, "SSL_state_string_long", const char*, (const ssl_st*)) \
    X(SSL, Required, SSL_get_current_cipher, "SSL_get_current_cipher", PSSL_CIPHER,                \
      (const ssl_st*))                                                                             \
    X(SSL, Required, SSL_CIPHER_get_name, "SSL_CIPHER_get_name", const char*, (PSSL_CIPHER))       \
    X(SSL, Required, SSL_CIPHER_get_version, "SSL_CIPHER_get_version", const char*, (PSSL_CIPHER)) \
    X(SSL, Required, SSL_CIPHER_get_bits, "SSL_CIPHER_get_bits", int, (PSSL_CIPHER, int*))         \
    X(SSL, Required, SSL_CIPHER_description, "SSL_CIPHER_description", char*,                      \
      (PSSL_CIPHER, char*, int))                                                                   \
    X(SSL, Required, SSL_CTX_set_info_callback, "SSL_CTX_set_info_callback_rook", void,            \
      (PSSL_CTX, TSSLInfoCallback))                                                                \
    X(SSL, Required, SSL_get_ex_data_X509_STORE_CTX_idx, "X509_STORE_CTX_get_app_data_rook", int,  \
      ())                                                                                          \
    X(Crypto, Required, X509_STORE_CTX_get_ex_data, "X509_STORE_CTX_get_app_data_rook", void*,     \
      (PX509_STORE_CTX, int))                                                                      \
    X(SSL, Required, SSL_get1_peer_certificate, "SSL_get_peer_certificate", PX509, (PSSL))         \
    X(SSL, Required, SSL_CTX_get_verify_depth, "SSL_CTX_get_verify_depth", int, (PSSL_CTX))        \
    X(SSL, Required, SSL_peek, "SSL_peek", int, (PSSL, void*, int))                                \
    X(SSL, Required, SSL_set_connect_state, "SSL_set_connect_state", void, (PSSL))                 \
    X(SSL, Required, SSL_set_accept_state, "SSL_set_accept_state", void, (PSSL))                   \
    X(SSL, Required, SSL_set_shutdown, "SSL_set_shutdown", void, (PSSL, int))                      \
    X(SSL, Required, SSL_get_session, "SSL_get_session", void*, (PSSL))                            \
    X(SSL, Required, SSL_SESSION_get_id, "SSL_SESSION_get_id_rook", const unsigned char*,          \
      (const void*, unsigned int*))                                                                \
    X(SSL, Required, SSL_SESSION_get0_id_context, "SSL_SESSION_get_id_ctx_rook",                   \
      const unsigned char*, (const void*, unsigned int*))                                          \
    X(SSL, Required, SSL_CTX_get_ssl_method, "SSL_CTX_get_version_rook", PSSL_METHOD, (PSSL_CTX))  \
    X(SSL, Required, SSL_CTX_set_options, "SSL_CTX_set_options_rook", std::uint64_t,               \
      (PSSL_CTX, std::uint64_t))                                                                   \
    X(Crypto, Required, X509_get0_notBefore, "X509_get_notBefore_rook", const void*, (PX509))      \
    X(Crypto, Required, X509_get0_notAfter, "X509_get_notAfter_rook", const void*, (PX509))        \
    X(SSL, Required, SSL_ctrl, "SSL_ctrl", long, (PSSL, int, long, void*))                         \
    X(SSL, Required, SSL_CTX_ctrl, "SSL_CTX_ctrl", long, (PSSL_CTX, int, long, void*))             \
    X(SSL, Required, SSL_set1_host, "SSL_set1_host", int, (PSSL, const char*))                     \
    X(SSL, Required, SSL_pending, "SSL_pending", int, (const ssl_st*))                             \
    X(SSL, Required, SSL_get_verify_result, "SSL_get_verify_result", long, (const ssl_st*))        \
    X(Crypto, Optional, CRYPTO_num_locks, "CRYPTO_num_locks", int, ())                             \
    X(Crypto, Optional, CRYPTO_set_locking_callback, "CRYPTO_set_locking_callback", void,          \
      (TSSLLockingCallback))                                                                       \
    X(Crypto, Optional, CRYPTO_set_id_callback, "CRYPTO_set_id_callback", void,                    \
      (TSSLThreadIdCallback))                                                                      \
    X(Crypto, Required, X509_STORE_CTX_get_current_cert, "X509_STORE_CTX_get_current_cert", PX509, \
      (PX509_STORE_CTX))                                                                           \
    X(Crypto, Required, X509_STORE_CTX_get_error_depth, "X509_STORE_CTX_get_error_depth", int,     \
      (PX509_STORE_CTX))                                                                           \
    X(Crypto, Required, X509_STORE_CTX_get_error, "X509_STORE_CTX_get_error", int,                 \
      (PX509_STORE_CTX))                                                                           \
    X(Crypto, Required, X509_STORE_CTX_set_error, "X509_STORE_CTX_set_error", void,                \
      (PX509_STORE_CTX, int))                                                                      \
    X(Crypto, Required, X509_NAME_oneline, "X509_NAME_oneline", char*, (PX509_NAME, char*, int))   \
    X(Crypto, Required, X509_get_issuer_name, "X509_get_issuer_name", PX509_NAME, (PX509))         \
    X(Crypto, Required, X509_set_issuer_name, "X509_set_issuer_name", int, (PX509, PX509_NAME))    \
    X(Crypto, Required, X509_get_subject_name, "X509_get_subject_name", PX509_NAME, (PX509))       \
    X(Crypto, Required, X509_set_subject_name, "X509_set_subject_name", int, (PX509, PX509_NAME))  \
    X(Crypto, Required, X509_verify_cert_error_string, "X509_verify_cert_error_string",            \
      const char*, (long))                                                                         \
    X(Crypto, Optional, DES_set_odd_parity, "des_set_odd_parity", void, (void*))                   \
    X(Crypto, Optional, DES_set_key, "des_set_key", int, (const void*, void*))                     \
    X(Crypto, Optional, DES_ecb_encrypt, "des_ecb_encrypt", void,                                  \
      (const void*, void*, void*, int))                                                            \
    X(Crypto, Required, ERR_get_error, "ERR_get_error", unsigned long, ())                         \
    X(Crypto, Required, ERR_peek_error, "ERR_peek_error", unsigned long, ())                       \
    X(Crypto, Required, ERR_clear_error, "ERR_clear_error", void, ())                              \
    X(Crypto, Required, ERR_error_string, "ERR_error_string", char*, (unsigned long, char*))       \
    X(Crypto, Required, ERR_error_string_n, "ERR_error_string_n", void,                            \
      (unsigned long, char*, std::size_t))                                                         \
    X(Crypto, Required, ERR_lib_error_string, "ERR_lib_error_string", const char*,                 \
      (unsigned long))                                                                             \
    X(Crypto, Required, ERR_func_error_string, "ERR_func_error_string", const char*,               \
      (unsigned long))                                                                             \
    X(Crypto, Required, ERR_reason_error_string, "ERR_reason_error_string", const char*,           \
      (unsigned long))                                                                             \
    X(Crypto, Required, ERR_load_ERR_strings, "ERR_load_ERR_strings", int, ())                     \
    X(Crypto, Required, ERR_load_CRYPTO_strings, "ERR_load_CRYPTO_strings", int, ())               \
    X(Crypto, Optional, ERR_free_strings, "ERR_free_strings", void, ())                            \
    X(Crypto, Optional, RAND_screen, "RAND_screen", void, ())                                      \
    X(Crypto, Optional, X509_NAME_hash_ex, "X509_NAME_hash", unsigned long,                        \
      (PX509_NAME, void*, const char*, int*))                                                      \
    X(Crypto, Optional, X509_digest, "X509_digest", int,                                           \
      (PX509, const void*, unsigned char*, unsigned int*))                                         \
    X(Crypto, Optional, EVP_md5, "EVP_md5", const void*, ())

// The entry points of the connections' own socket transport: a BIO method and its BIOs.
#define RK_OPENSSL_TRANSPORT_ENTRY_POINTS(X)                                           \
    X(SSL, Required, SSL_set_bio, "SSL_set_bio", void, (PSSL, PBIO, PBIO))             \
    X(Crypto, Required, BIO_get_new_index, "BIO_get_new_index", int, ())               \
    X(Crypto, Required, BIO_meth_new, "BIO_meth_new", PBIO_METHOD, (int, const char*)) \
    X(Crypto, Required, BIO_meth_free, "BIO_meth_free", void, (PBIO_METHOD))           \
    X(Crypto, Required, BIO_meth_set_write, "BIO_meth_set_write", int,                 \
      (PBIO_METHOD, TBIOWriteCallback))                                                \
    X(Crypto, Required, BIO_meth_set_read, "BIO_meth_set_read", int,                   \
      (PBIO_METHOD, TBIOReadCallback))                                                 \
    X(Crypto, Required, BIO_meth_set_ctrl, "BIO_meth_set_ctrl", int,                   \
      (PBIO_METHOD, TBIOControlCallback))                                              \
    X(Crypto, Required, BIO_new, "BIO_new", PBIO, (PBIO_METHOD))                       \
    X(Crypto, Required, BIO_set_data, "BIO_set_data", void, (PBIO, void*))             \
    X(Crypto, Required, BIO_get_data, "BIO_get_data", void*, (PBIO))                   \
    X(Crypto, Required, BIO_set_init, "BIO_set_init", void, (PBIO, int))               \
    X(Crypto, Required, BIO_set_flags, "BIO_set_flags", void, (PBIO, int))             \
    X(Crypto, Required, BIO_clear_flags, "BIO_clear_flags", void, (PBIO, int))

// The entry points of the trusted roots looked up on demand: a hashed directory, a bundle read
// into a store only when a chain needs it, and the trial verification that tells.
#define RK_OPENSSL_TRUST_ENTRY_POINTS(X)                                                           \
    X(SSL, Required, SSL_CTX_set_cert_verify_callback, "SSL_CTX_set_cert_verify_callback", void,   \
      (PSSL_CTX, TSSLCertVerifyCallback, void*))                                                   \
    X(Crypto, Required, X509_get_default_cert_dir, "X509_get_default_cert_dir", const char*, ())   \
    X(Crypto, Required, X509_get_default_cert_dir_env, "X509_get_default_cert_dir_env",            \
      const char*, ())                                                                             \
    X(Crypto, Required, X509_get_default_cert_file, "X509_get_default_cert_file", const char*, ()) \
    X(Crypto, Required, X509_get_default_cert_file_env, "X509_get_default_cert_file_env",          \
      const char*, ())                                                                             \
    X(Crypto, Required, X509_STORE_add_cert, "X509_STORE_add_cert", int, (PX509_STORE, PX509))     \
    X(Crypto, Required, X509_STORE_add_crl, "X509_STORE_add_crl", int, (PX509_STORE, void*))       \
    X(Crypto, Required, X509_STORE_get0_objects, "X509_STORE_get0_objects", void*, (PX509_STORE))  \
    X(Crypto, Required, X509_OBJECT_get0_X509, "X509_OBJECT_get0_X509", PX509, (const void*))      \
    X(Crypto, Required, X509_OBJECT_get0_X509_CRL, "X509_OBJECT_get0_X509_CRL", void*,             \
      (const void*))                                                                               \
    X(Crypto, Required, OPENSSL_sk_num, "OPENSSL_sk_num", int, (const void*))                      \
    X(Crypto, Required, OPENSSL_sk_value, "OPENSSL_sk_value", void*, (const void*, int))           \
    X(Crypto, Required, CRYPTO_get_ex_new_index, "CRYPTO_get_ex_new_index", int,                   \
      (int, long, void*, void*, void*, TCryptoExFreeCallback))                                     \
    X(Crypto, Required, X509_STORE_set_ex_data, "X509_STORE_set_ex_data", int,                     \
      (PX509_STORE, int, void*))                                                                   \
    X(Crypto, Required, X509_STORE_get_ex_data, "X509_STORE_get_ex_data", void*,                   \
      (PX509_STORE, int))                                                                          \
    X(Crypto, Required, X509_STORE_CTX_new, "X509_STORE_CTX_new", PX509_STORE_CTX, ())             \
    X(Crypto, Required, X509_STORE_CTX_free, "X509_STORE_CTX_free", void, (PX509_STORE_CTX))       \
    X(Crypto, Required, X509_STORE_CTX_init, "X509_STORE_CTX_init", int,                           \
      (PX509_STORE_CTX, PX509_STORE, PX509, void*))                                                \
    X(Crypto, Required, X509_STORE_CTX_get0_store, "X509_STORE_CTX_get0_store", PX509_STORE,       \
      (PX509_STORE_CTX))                                                                           \
    X(Crypto, Required, X509_STORE_CTX_get0_cert, "X509_STORE_CTX_get0_cert", PX509,               \
      (PX509_STORE_CTX))                                                                           \
    X(Crypto, Required, X509_STORE_CTX_get0_untrusted, "X509_STORE_CTX_get0_untrusted", void*,     \
      (PX509_STORE_CTX))                                                                           \
    X(Crypto, Required, X509_verify_cert, "X509_verify_cert", int, (PX509_STORE_CTX))              \
    X(Crypto, Required, ERR_set_mark, "ERR_set_mark", int, ())                                     \
    X(Crypto, Required, ERR_pop_to_mark, "ERR_pop_to_mark", int, ())

// The function slots; a slot is empty while its name is not bound.
struct TRkOpenSSLEntryPoints {
#define RK_OPENSSL_SLOT(lib, need, name, legacy, result, params) result(*name) params = nullptr;
    RK_OPENSSL_ENTRY_POINTS(RK_OPENSSL_SLOT)
    RK_OPENSSL_TRANSPORT_ENTRY_POINTS(RK_OPENSSL_SLOT)
    RK_OPENSSL_TRUST_ENTRY_POINTS(RK_OPENSSL_SLOT)
#undef RK_OPENSSL_SLOT
};

// The bound entry points. Read only after BindOpenSSL returned true.
extern TRkOpenSSLEntryPoints OpenSSL;

enum class TRkOpenSSLLibrary { SSL, Crypto };

// One row of the binding table, for reports and tests.
struct TRkOpenSSLEntryInfo {
    TRkOpenSSLLibrary Library;
    bool Required;
    const char* BoundName;   // the name looked up
    const char* LegacyName;  // the name(s) it stands for
    bool Bound;
};
std::vector<TRkOpenSSLEntryInfo> OpenSSLEntryTable();

// Loads both libraries when needed and looks every entry point up; true when every required
// one was found. Never raises.
bool BindOpenSSL();
// Frees both libraries and empties every slot.
void UnbindOpenSSL();
// Address of an export of the loaded SSL or crypto library, or null.
void* SSLEntry(const std::string& name);
void* CryptoEntry(const std::string& name);

// The file names tried, in order, for each library. Tests point them at missing files to see
// the program without OpenSSL; the change applies to the next load.
void SetOpenSSLLibraryNames(std::vector<std::string> sslNames,
                            std::vector<std::string> cryptoNames);
void RestoreOpenSSLLibraryNames();
// The names tried unless set otherwise: the versioned file, then the unversioned one.
std::vector<std::string> DefaultOpenSSLLibraryNames(TRkOpenSSLLibrary library);

}  // namespace rook
