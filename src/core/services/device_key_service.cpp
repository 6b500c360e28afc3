/*
 * Creates the device's RSA and ECDSA key pairs with OpenSSL and stores each pair only when its
 * private key is absent. ensureKeysExist reads a stored key. For a missing one it runs a generator
 * on the thread pool through generateOffThread, then saves the PEM pair back on the calling
 * thread, RSA before ECDSA. The RSA generator emits a PKCS #1 PEM. The ECDSA generator builds an
 * unencrypted openssh-key-v1 container by hand with the SSH wire helpers. Buffers holding private
 * material sit in SecretBytes or are freed with clearing calls, so they are wiped once done.
 */
#include "core/services/device_key_service.h"

#include "core/services/secure_storage_service.h"
#include "lib/async/errors.h"

#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Deleters for the unique_ptr aliases below, so every OpenSSL object is released on each exit
// path, including the throws from cryptoFailure.
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};
struct EncoderFree {
    void operator()(OSSL_ENCODER_CTX *context) const { OSSL_ENCODER_CTX_free(context); }
};
// BN_clear_free zeroes the number before freeing it; the private ECDSA scalar is held in this
// type.
struct BnFree {
    void operator()(BIGNUM *number) const { BN_clear_free(number); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Encoder = std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Private key bytes are wiped when they go.
struct SecretBytes {
    QByteArray bytes;
    // Wipes only the buffer this object holds when it is destroyed; an empty buffer has nothing to
    // wipe.
    ~SecretBytes() {
        if (!bytes.isEmpty()) {
            OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
        }
    }
};

// Reads the oldest queued OpenSSL error and then empties the queue, so a later failure on this
// thread does not report a stale code; the message names the step and adds the error text only
// when a code was queued.
[[noreturn]] void cryptoFailure(const char *what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    QString text = QStringLiteral("Key generation failed: ") + QString::fromLatin1(what);
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += QStringLiteral(" (") + QString::fromLatin1(buffer) + u')';
    }
    throw AppError(text);
}

// Runs an i2d-style encoder with a null output pointer, which makes OpenSSL allocate the buffer;
// the bytes are copied out and that buffer is released. A length of zero or less counts as
// failure.
QByteArray derOf(int (*encode)(const EVP_PKEY *, unsigned char **), const EVP_PKEY *key, const char *what) {
    unsigned char *out = nullptr;
    const int length = encode(key, &out);
    if (length <= 0) {
        cryptoFailure(what);
    }
    QByteArray der(reinterpret_cast<const char *>(out), length);
    OPENSSL_free(out);
    return der;
}

// The private key in its type-specific DER form (PKCS #1 RSAPrivateKey for RSA).
void privateDer(const EVP_PKEY *key, SecretBytes *der) {
    // Selecting the keypair with the "type-specific" structure gives the key's own format rather
    // than PKCS #8. A context with no matching encoder is also treated as a failure, and the
    // encoded buffer is cleared before it is freed.
    Encoder encoder(OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "DER", "type-specific", nullptr));
    unsigned char *out = nullptr;
    size_t length = 0;
    if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0 ||
        OSSL_ENCODER_to_data(encoder.get(), &out, &length) <= 0) {
        cryptoFailure("cannot encode the private key");
    }
    der->bytes = QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(length));
    OPENSSL_clear_free(out, length);
}

// SSH wire encoding (RFC 4251).
void putUint32(QByteArray &out, quint32 value) {
    // Big-endian, most significant byte first: 7 becomes 00 00 00 07.
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}
// A length prefix, then the raw bytes: "none" becomes 00 00 00 04 followed by the four letters.
void putString(QByteArray &out, QByteArrayView value) {
    putUint32(out, static_cast<quint32>(value.size()));
    out.append(value);
}
// A non-negative mpint: big-endian, no leading zero bytes, one zero byte in
// front when the top bit is set.
void putMpint(QByteArray &out, const BIGNUM *number) {
    SecretBytes magnitude;
    // BN_num_bytes is 0 for the number zero, which then writes a bare zero length. Example:
    // magnitude 80 01 gets length 3 and bytes 00 80 01, because the set top bit would otherwise
    // read as negative.
    magnitude.bytes.resize(BN_num_bytes(number));
    BN_bn2bin(number, reinterpret_cast<unsigned char *>(magnitude.bytes.data()));
    const bool pad = !magnitude.bytes.isEmpty() && (static_cast<unsigned char>(magnitude.bytes[0]) & 0x80);
    putUint32(out, static_cast<quint32>(magnitude.bytes.size() + (pad ? 1 : 0)));
    if (pad) {
        out.append('\0');
    }
    out.append(magnitude.bytes);
}

} // namespace

QString DeviceKeyService::_pemWrap(QStringView label, QByteArrayView der, int lineLength) {
    // Each line takes lineLength Base64 characters and the last one takes the remainder: 100
    // characters at 64 give lines of 64 and 36.
    const QByteArray base64 = der.toByteArray().toBase64();
    QString text = QStringLiteral("-----BEGIN ") + label.toString() + QStringLiteral("-----\n");
    for (qsizetype at = 0; at < base64.size(); at += lineLength) {
        text += QString::fromLatin1(base64.mid(at, lineLength)) + u'\n';
    }
    text += QStringLiteral("-----END ") + label.toString() + QStringLiteral("-----\n");
    return text;
}

DeviceKeyService::KeyPairPem DeviceKeyService::_generateRsaKeyPair() {
    // OpenSSL's own generator, seeded from the operating system, draws the
    // primes; the key has exactly 2048 bits and exponent 65537.
    PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    // BN_set_word loads RSA_F4 into this number and the set1 call hands it to the context without
    // giving up ownership, so it is freed here; both must succeed before EVP_PKEY_generate runs.
    Bn exponent(BN_new());
    EVP_PKEY *raw = nullptr;
    if (!context || !exponent || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) <= 0 || BN_set_word(exponent.get(), RSA_F4) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0 ||
        EVP_PKEY_generate(context.get(), &raw) <= 0) {
        cryptoFailure("cannot generate an RSA key");
    }
    const Pkey key(raw);
    SecretBytes der;
    // The DER stays in SecretBytes, so it is wiped when this function returns, after the PEM text
    // has been built from it.
    privateDer(key.get(), &der);
    KeyPairPem pair;
    pair.privatePem = _pemWrap(u"RSA PRIVATE KEY", der.bytes);
    // The public half is SubjectPublicKeyInfo DER, not the PKCS #1 public form.
    pair.publicPem = _pemWrap(u"PUBLIC KEY", derOf(i2d_PUBKEY, key.get(), "cannot encode the RSA public key"));
    return pair;
}

DeviceKeyService::KeyPairPem DeviceKeyService::_generateEcdsaKeyPair() {
    PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *raw = nullptr;
    // prime256v1 is the OpenSSL name of the P-256 curve, which SSH calls nistp256 below.
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_group_name(context.get(), "prime256v1") <= 0 ||
        EVP_PKEY_generate(context.get(), &raw) <= 0) {
        cryptoFailure("cannot generate an ECDSA key");
    }
    const Pkey key(raw);
    // The public point, uncompressed: 0x04, X, Y.
    if (EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) <= 0) {
        cryptoFailure("cannot select the uncompressed point form");
    }
    // An uncompressed P-256 point is 65 bytes: the 0x04 tag, then 32-byte X and Y; any other
    // length or tag fails below rather than producing a malformed key.
    unsigned char point[65];
    size_t pointLength = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLength) <= 0 ||
        pointLength != 65 || point[0] != 0x04) {
        cryptoFailure("cannot read the public point");
    }
    BIGNUM *scalar = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) <= 0) {
        cryptoFailure("cannot read the private scalar");
    }
    // Owned from here, so the scalar is zeroed on every exit, thrown ones included.
    const Bn d(scalar);
    const QByteArrayView q(point, 65);
    const QByteArray keyType = QByteArrayLiteral("ecdsa-sha2-nistp256");
    const QByteArray curve = QByteArrayLiteral("nistp256");

    // openssh-key-v1, unencrypted, one key, as OpenSSH writes it.
    QByteArray publicBlob;
    // The public blob holds the key type, the curve name and the point, each as an SSH string.
    putString(publicBlob, keyType);
    putString(publicBlob, curve);
    putString(publicBlob, q);

    SecretBytes section;
    const quint32 check = QRandomGenerator::global()->generate();  // detects a wrong passphrase; not secret
    // The check value is written twice; a reader compares the two copies after decryption.
    putUint32(section.bytes, check);
    putUint32(section.bytes, check);
    putString(section.bytes, keyType);
    putString(section.bytes, curve);
    putString(section.bytes, q);
    // The private scalar as an mpint, followed by the key's comment string.
    putMpint(section.bytes, d.get());
    putString(section.bytes, "quorvane-device");
    // Pads with the bytes 1, 2, 3 and so on until the section is a multiple of 8: a 101-byte
    // section gains 01 02 03 and ends at 104.
    for (char pad = 1; section.bytes.size() % 8 != 0; ++pad) {
        section.bytes.append(pad);
    }

    SecretBytes container;
    container.bytes.append("openssh-key-v1", 15);  // with its terminating NUL
    putString(container.bytes, "none");             // cipher
    putString(container.bytes, "none");             // KDF
    putString(container.bytes, "");                 // KDF options
    putUint32(container.bytes, 1);                  // number of keys
    putString(container.bytes, publicBlob);
    // The private section goes in as one length-prefixed string after the public blob.
    putString(container.bytes, section.bytes);

    KeyPairPem pair;
    // Lines of 70 Base64 characters, the width used for this format, instead of the default 64.
    pair.privatePem = _pemWrap(u"OPENSSH PRIVATE KEY", container.bytes, 70);
    pair.publicPem = _pemWrap(u"PUBLIC KEY", derOf(i2d_PUBKEY, key.get(), "cannot encode the ECDSA public key"));
    return pair;
}

namespace {

// Carries either a key pair or the captured exception out of the pool thread, so the error can be
// thrown again where the caller awaits.
struct Generated {
    DeviceKeyService::KeyPairPem pair;
    std::exception_ptr error;
};

// Runs a generation on the thread pool and gives its result (or throws its
// error) back on the calling thread.
QCoro::Task<DeviceKeyService::KeyPairPem> generateOffThread(DeviceKeyService::Generator generator) {
    // The generator is moved into the job, which runs on the global pool; co_await resumes this
    // coroutine when the future is ready.
    Generated result = co_await QtConcurrent::run([generator = std::move(generator)] {
        Generated out;
        try {
            out.pair = generator();
        } catch (...) {
            out.error = std::current_exception();
        }
        // The library keeps state per thread (its random generators among
        // it) until the thread ends; a pool thread may end only after the
        // process has been told to quit, so it is let go of here.
        OPENSSL_thread_stop();
        return out;
    });
    if (result.error) {
        // Rethrown after resuming, so the caller sees the generator's own exception type.
        std::rethrow_exception(result.error);
    }
    co_return std::move(result.pair);
}

// An absent key and an empty string both count as missing.
bool missing(const std::optional<QString> &key) { return !key || key->isEmpty(); }

} // namespace

QCoro::Task<bool> DeviceKeyService::needsGeneration() {
    // Reads both keys even when the first is already missing; the result is true if either one is
    // missing.
    SecureStorageService storage;
    const auto rsa = co_await storage.getDeviceRsaPrivateKey();
    const auto ecdsa = co_await storage.getDeviceEcdsaPrivateKey();
    co_return missing(rsa) || missing(ecdsa);
}

QCoro::Task<void> DeviceKeyService::ensureKeysExist() {
    co_await ensureKeysExist(&DeviceKeyService::_generateRsaKeyPair, &DeviceKeyService::_generateEcdsaKeyPair);
}

QCoro::Task<void> DeviceKeyService::ensureKeysExist(Generator rsa, Generator ecdsa) {
    SecureStorageService storage;
    // Each pair is checked, generated and saved on its own; the ECDSA key is read only after any
    // RSA save has finished.
    const std::optional<QString> rsaKey = co_await storage.getDeviceRsaPrivateKey();
    if (missing(rsaKey)) {
        // Only the private key decides: a present private key with a missing public key is left as
        // it is.
        const KeyPairPem pair = co_await generateOffThread(std::move(rsa));
        co_await storage.saveDeviceRsaKeyPair(pair.privatePem, pair.publicPem);
    }
    const std::optional<QString> ecdsaKey = co_await storage.getDeviceEcdsaPrivateKey();
    if (missing(ecdsaKey)) {
        const KeyPairPem pair = co_await generateOffThread(std::move(ecdsa));
        co_await storage.saveDeviceEcdsaKeyPair(pair.privatePem, pair.publicPem);
    }
}
