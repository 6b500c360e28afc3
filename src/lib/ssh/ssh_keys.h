#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The authorized_keys line of a private key given as text (OpenSSH or PEM
// form, no passphrase): the key's SSH type name, one blank and the Base64 of
// its public key, without comment. Absent when the text is not a private key
// that can be read without a passphrase.
std::optional<QString> publicKeyLineFromPrivateKey(const QByteArray &privateKeyText);

// What a private key text holds, read without a passphrase.
struct PrivateKeyInfo {
    enum class Problem {
        none,
        needsPassphrase, // an encrypted key
        notAKey,         // not a private key this reader knows
    };
    Problem problem = Problem::notAKey;
    QString type;        // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256"…
    QString publicLine;  // type, one blank, Base64 of the public key
    QString fingerprint; // "SHA256:" and the unpadded Base64 of its SHA-256

    bool ok() const { return problem == Problem::none; }
};

// Reads a private key text. Only public data comes back: the key's type,
// its authorized_keys line and its fingerprint as ssh-keygen -l shows it,
// or why it cannot be read.
PrivateKeyInfo readPrivateKeyInfo(const QByteArray &privateKeyText);
