#include "lib/ssh/ssh_keys.h"

#include "lib/ssh/libssh_support.h"

std::optional<QString> publicKeyLineFromPrivateKey(const QByteArray &privateKeyText) {
    if (privateKeyText.trimmed().isEmpty()) {
        return std::nullopt;
    }
    const ssh_support::KeyPtr key = ssh_support::importPrivateKey(privateKeyText, nullptr);
    if (!key) {
        return std::nullopt;
    }
    const char *type = ssh_key_type_to_char(ssh_key_type(key.get()));
    char *base64 = nullptr;
    if (!type || ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK || !base64) {
        return std::nullopt;
    }
    const QString line = QString::fromLatin1(type) + QLatin1Char(' ') + QString::fromLatin1(base64);
    ssh_string_free_char(base64);
    return line;
}
