#pragma once
// OpenSSL's object types as the TLS handler's interface names them: opaque, so that a user of
// the library needs none of OpenSSL's headers (the library binds OpenSSL at run time).

struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct ssl_cipher_st;
struct x509_st;
struct X509_name_st;
struct x509_store_ctx_st;
struct stack_st_X509_NAME;
struct bio_st;
struct bio_method_st;

namespace rook {

using PSSL = ssl_st*;
using PSSL_CTX = ssl_ctx_st*;
using PSSL_METHOD = const ssl_method_st*;
using PSSL_CIPHER = const ssl_cipher_st*;
using PX509 = x509_st*;
using PX509_NAME = X509_name_st*;
using PX509_STORE_CTX = x509_store_ctx_st*;
using PSTACK_X509_NAME = stack_st_X509_NAME*;
using PBIO = bio_st*;
using PBIO_METHOD = bio_method_st*;

}  // namespace rook
