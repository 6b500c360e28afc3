#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The authorized_keys line of a private key given as text (OpenSSH or PEM
// form, no passphrase): the key's SSH type name, one blank and the Base64 of
// its public key, without comment. Absent when the text is not a private key
// that can be read without a passphrase.
std::optional<QString> publicKeyLineFromPrivateKey(const QByteArray &privateKeyText);
