#include "lib/ssh/libssh_support.h"

#include <libssh/callbacks.h>

#include <mutex>

namespace ssh_support {

namespace {

thread_local QString tLastMessage;

void captureLog(int priority, const char * /*function*/, const char *buffer, void * /*userdata*/) {
    if (priority <= SSH_LOG_WARN && buffer) {
        QString text = QString::fromUtf8(buffer);
        // libssh prefixes its messages with the function name: "func: text".
        const qsizetype colon = text.indexOf(QStringLiteral(": "));
        if (colon > 0 && !text.left(colon).contains(QLatin1Char(' '))) {
            text = text.mid(colon + 2);
        }
        tLastMessage = text;
    }
}

// Asked for a passphrase: refuse, so an encrypted key fails at once and
// nothing ever prompts on a terminal.
int refusePassphrase(const char *, char *, size_t, int, int, void *) { return -1; }

} // namespace

void ensureInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
    // The log callback and level are per thread in libssh.
    thread_local bool installed = false;
    if (!installed) {
        installed = true;
        ssh_set_log_callback(captureLog);
        ssh_set_log_level(SSH_LOG_WARN);
    }
}

QString takeLastLogMessage() { return std::exchange(tLastMessage, QString()); }

KeyPtr importPrivateKey(const QByteArray &text, QString *error) {
    ensureInitialised();
    takeLastLogMessage();
    ssh_key key = nullptr;
    const QByteArray terminated = text.trimmed() + '\n';
    if (ssh_pki_import_privkey_base64(terminated.constData(), nullptr, refusePassphrase, nullptr, &key) != SSH_OK ||
        !key) {
        if (error) {
            const QString logged = takeLastLogMessage();
            *error = QStringLiteral("Failed to read the private key") +
                     (logged.isEmpty() ? QString() : QStringLiteral(": ") + logged);
        }
        return {};
    }
    return KeyPtr(key);
}

QString fingerprint(ssh_key key) {
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) {
        return QStringLiteral("SHA256:?");
    }
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    const QString result = QString::fromLatin1(text ? text : "SHA256:?");
    ssh_string_free_char(text);
    return result;
}

} // namespace ssh_support
