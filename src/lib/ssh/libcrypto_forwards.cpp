// The functions of the crypto library that the application calls itself, each
// forwarded to the library opened at the first call (see lazy_library.h). A
// call to a function missing here does not link: add it with the parameters
// its header gives.
#include "lib/ssh/lazy_library.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {
// The object is constant-initialised (constinit with the constexpr constructor), so it is ready
// before any dynamic initialiser runs, and a forward called during another file's static
// initialisation still finds it. The constructor stores the soname pointer without copying it, so
// the string must outlive the object. A string literal from the build does. The first forward
// called loads the library for all the others. Each forward keeps its looked-up pointer in its own
// function-local static, so each name is looked up at most once. The anonymous namespace keeps
// this object's name private to this file.
constinit LazyLibrary libcrypto(QUORVANE_LIBCRYPTO_SONAME);
} // namespace

// clang-format off
QUORVANE_LAZY_FORWARD(libcrypto, int, BN_bn2bin, (const BIGNUM *a, unsigned char *to), (a, to))
QUORVANE_LAZY_FORWARD(libcrypto, void, BN_clear_free, (BIGNUM *a), (a))
QUORVANE_LAZY_FORWARD(libcrypto, BIGNUM *, BN_new, (void), ())
QUORVANE_LAZY_FORWARD(libcrypto, int, BN_num_bits, (const BIGNUM *a), (a))
QUORVANE_LAZY_FORWARD(libcrypto, int, BN_set_word, (BIGNUM *a, unsigned long w), (a, w))
QUORVANE_LAZY_FORWARD(libcrypto, void, CRYPTO_clear_free, (void *ptr, size_t num, const char *file, int line), (ptr, num, file, line))
QUORVANE_LAZY_FORWARD(libcrypto, void, CRYPTO_free, (void *ptr, const char *file, int line), (ptr, file, line))
QUORVANE_LAZY_FORWARD(libcrypto, void, ERR_clear_error, (void), ())
QUORVANE_LAZY_FORWARD(libcrypto, void, ERR_error_string_n, (unsigned long e, char *buf, size_t len), (e, buf, len))
QUORVANE_LAZY_FORWARD(libcrypto, unsigned long, ERR_get_error, (void), ())
QUORVANE_LAZY_FORWARD(libcrypto, void, EVP_PKEY_CTX_free, (EVP_PKEY_CTX *ctx), (ctx))
QUORVANE_LAZY_FORWARD(libcrypto, EVP_PKEY_CTX *, EVP_PKEY_CTX_new_from_name, (OSSL_LIB_CTX *libctx, const char *name, const char *propquery), (libctx, name, propquery))
QUORVANE_LAZY_FORWARD(libcrypto, int, EVP_PKEY_CTX_set1_rsa_keygen_pubexp, (EVP_PKEY_CTX *ctx, BIGNUM *pubexp), (ctx, pubexp))
QUORVANE_LAZY_FORWARD(libcrypto, int, EVP_PKEY_CTX_set_group_name, (EVP_PKEY_CTX *ctx, const char *name), (ctx, name))
QUORVANE_LAZY_FORWARD(libcrypto, int, EVP_PKEY_CTX_set_rsa_keygen_bits, (EVP_PKEY_CTX *ctx, int bits), (ctx, bits))
QUORVANE_LAZY_FORWARD(libcrypto, void, EVP_PKEY_free, (EVP_PKEY *pkey), (pkey))
QUORVANE_LAZY_FORWARD(libcrypto, int, EVP_PKEY_generate, (EVP_PKEY_CTX *ctx, EVP_PKEY **ppkey), (ctx, ppkey))
QUORVANE_LAZY_FORWARD(libcrypto, int, EVP_PKEY_get_bn_param, (const EVP_PKEY *pkey, const char *key_name, BIGNUM **bn), (pkey, key_name, bn))
QUORVANE_LAZY_FORWARD(libcrypto, int, EVP_PKEY_get_octet_string_param, (const EVP_PKEY *pkey, const char *key_name, unsigned char *buf, size_t max_buf_sz, size_t *out_sz), (pkey, key_name, buf, max_buf_sz, out_sz))
QUORVANE_LAZY_FORWARD(libcrypto, int, EVP_PKEY_keygen_init, (EVP_PKEY_CTX *ctx), (ctx))
QUORVANE_LAZY_FORWARD(libcrypto, int, EVP_PKEY_set_utf8_string_param, (EVP_PKEY *pkey, const char *key_name, const char *str), (pkey, key_name, str))
QUORVANE_LAZY_FORWARD(libcrypto, void, OPENSSL_cleanse, (void *ptr, size_t len), (ptr, len))
QUORVANE_LAZY_FORWARD(libcrypto, void, OPENSSL_thread_stop, (void), ())
QUORVANE_LAZY_FORWARD(libcrypto, void, OSSL_ENCODER_CTX_free, (OSSL_ENCODER_CTX *ctx), (ctx))
QUORVANE_LAZY_FORWARD(libcrypto, int, OSSL_ENCODER_CTX_get_num_encoders, (OSSL_ENCODER_CTX *ctx), (ctx))
QUORVANE_LAZY_FORWARD(libcrypto, OSSL_ENCODER_CTX *, OSSL_ENCODER_CTX_new_for_pkey, (const EVP_PKEY *pkey, int selection, const char *output_type, const char *output_struct, const char *propquery), (pkey, selection, output_type, output_struct, propquery))
QUORVANE_LAZY_FORWARD(libcrypto, int, OSSL_ENCODER_to_data, (OSSL_ENCODER_CTX *ctx, unsigned char **pdata, size_t *pdata_len), (ctx, pdata, pdata_len))
QUORVANE_LAZY_FORWARD(libcrypto, int, i2d_PUBKEY, (const EVP_PKEY *a, unsigned char **out), (a, out))
// clang-format on
