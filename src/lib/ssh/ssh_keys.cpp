#include "lib/ssh/ssh_keys.h"

#include "lib/ssh/libssh_support.h"

namespace {

// An OpenSSH private key ("openssh-key-v1") names its cipher right after the
// magic; anything but "none" needs a passphrase.
bool opensshKeyIsEncrypted(const QByteArray &text) {
    static const QByteArray begin("-----BEGIN OPENSSH PRIVATE KEY-----");
    static const QByteArray end("-----END OPENSSH PRIVATE KEY-----");
    const qsizetype from = text.indexOf(begin);
    if (from < 0) {
        return false;
    }
    const qsizetype to = text.indexOf(end, from);
    QByteArray body = text.mid(from + begin.size(), to < 0 ? -1 : to - from - begin.size());
    body = body.simplified().replace(' ', QByteArray());
    const QByteArray blob = QByteArray::fromBase64(body);
    static const QByteArray magic("openssh-key-v1", 15); // with its terminating NUL
    if (!blob.startsWith(magic) || blob.size() < magic.size() + 4) {
        return false;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(blob.constData()) + magic.size();
    const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    if (length > quint32(blob.size() - magic.size() - 4)) {
        return false;
    }
    return blob.mid(magic.size() + 4, length) != "none";
}

bool pemKeyIsEncrypted(const QByteArray &text) {
    return text.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || text.contains("Proc-Type: 4,ENCRYPTED");
}

} // namespace

std::optional<QString> publicKeyLineFromPrivateKey(const QByteArray &privateKeyText) {
    const PrivateKeyInfo info = readPrivateKeyInfo(privateKeyText);
    if (!info.ok()) {
        return std::nullopt;
    }
    return info.publicLine;
}

PrivateKeyInfo readPrivateKeyInfo(const QByteArray &privateKeyText) {
    PrivateKeyInfo info;
    if (privateKeyText.trimmed().isEmpty()) {
        return info;
    }
    const ssh_support::KeyPtr key = ssh_support::importPrivateKey(privateKeyText, nullptr);
    if (!key) {
        if (opensshKeyIsEncrypted(privateKeyText) || pemKeyIsEncrypted(privateKeyText)) {
            info.problem = PrivateKeyInfo::Problem::needsPassphrase;
        }
        return info;
    }
    const char *type = ssh_key_type_to_char(ssh_key_type(key.get()));
    char *base64 = nullptr;
    if (!type || ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK || !base64) {
        return info;
    }
    info.type = QString::fromLatin1(type);
    info.publicLine = info.type + QLatin1Char(' ') + QString::fromLatin1(base64);
    ssh_string_free_char(base64);
    info.fingerprint = ssh_support::fingerprint(key.get());
    info.problem = PrivateKeyInfo::Problem::none;
    return info;
}
