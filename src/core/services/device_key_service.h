#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <qcoro/qcorotask.h>

#include <functional>

// The device's own RSA and ECDSA key pairs, which any agent can use through a
// device-key marker. They live in the credentials store:
//   device_rsa_private_key    PKCS #1 RSAPrivateKey, PEM "RSA PRIVATE KEY"
//   device_rsa_public_key     SubjectPublicKeyInfo, PEM "PUBLIC KEY"
//   device_ecdsa_private_key  unencrypted openssh-key-v1, PEM "OPENSSH PRIVATE KEY"
//   device_ecdsa_public_key   SubjectPublicKeyInfo of the P-256 key, PEM "PUBLIC KEY"
class DeviceKeyService {
public:
    struct KeyPairPem {
        QString privatePem;
        QString publicPem;
    };
    using Generator = std::function<KeyPairPem()>;

    // True unless both device private keys are stored and not empty.
    static QCoro::Task<bool> needsGeneration();

    // Generates and stores each pair whose private key is missing or empty;
    // a pair whose private key is present is never replaced. Generation runs
    // on the thread pool; storing happens on the calling thread. A failure
    // fails the task; a pair stored before it stays.
    static QCoro::Task<void> ensureKeysExist();
    // The same with other generators (used to make a generation fail on cue).
    static QCoro::Task<void> ensureKeysExist(Generator rsa, Generator ecdsa);

private:
    static KeyPairPem _generateRsaKeyPair();
    static KeyPairPem _generateEcdsaKeyPair();
    // PEM text: the begin line, the Base64 of the DER in lines of
    // `lineLength`, the end line, each ended by a line feed.
    static QString _pemWrap(QStringView label, QByteArrayView der, int lineLength = 64);
};
