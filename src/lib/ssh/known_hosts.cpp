#include "lib/ssh/known_hosts.h"

#include "lib/files/home_directory.h"
#include "lib/files/shell_quoting.h"
#include "lib/ssh/libssh_support.h"
#include "lib/ssh/ssh_errors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

KnownHostsFiles KnownHostsFiles::defaults() {
    try {
        const QString base = home_directory::path();
        return KnownHostsFiles{base + QStringLiteral("/.ssh/known_hosts"),
                               base + QStringLiteral("/.config/quorvane/known_hosts"), {}};
    } catch (const Error &error) {
        return KnownHostsFiles{{}, {}, error.message()};
    }
}

namespace {

// The name a known-hosts line is matched against: the host alone on port
// 22, "[host]:port" on any other.
QByteArray lookupName(const QString &host, int port) {
    const QByteArray name = host.toLower().toUtf8();
    return port == 22 ? name : "[" + name + "]:" + QByteArray::number(port);
}

} // namespace

QString hostKeyMismatchText(const QString &host, int port, const QString &fingerprint,
                            const QList<KnownHostsLine> &oldKeys) {
    QString text = QStringLiteral("Host key verification failed: %1 port %2 offered the key %3, "
                                  "which does not match the key known for this host")
                       .arg(host)
                       .arg(port)
                       .arg(fingerprint);
    if (oldKeys.isEmpty()) {
        return text;
    }
    QStringList places;
    QStringList commands;
    const QString name = shellQuoteReadable(QString::fromUtf8(lookupName(host, port)));
    for (const KnownHostsLine &old : oldKeys) {
        places << QStringLiteral("%1 line %2").arg(old.file).arg(old.line);
        commands << QStringLiteral("ssh-keygen -R %1 -f %2").arg(name, shellQuoteReadable(old.file));
    }
    text += QStringLiteral(". The old key is in %1. If the host's key was changed on purpose, remove the old one "
                           "with: %2")
                .arg(places.join(QStringLiteral(" and ")), commands.join(QStringLiteral(" and ")));
    return text;
}

QString hostKeyRevokedText(const QString &host, int port, const QString &fingerprint, const QString &file) {
    return QStringLiteral("Host key verification failed: %1 port %2 offered the key %3, which %4 marks as revoked")
        .arg(host)
        .arg(port)
        .arg(fingerprint, file);
}

namespace ssh_support {

namespace {

// Checking and recording run under one lock, so two connections that meet
// the same new host at once record one key, and the second checks against it.
std::mutex gKnownHostsLock;

QString osText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// mkdir -p with mode 700 for every directory it creates.
void makePrivateDirectory(const QString &path) {
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) == 0 || errno == EEXIST) {
        return;
    }
    if (errno != ENOENT) {
        throw Error(QStringLiteral("Cannot create %1: %2").arg(path, osText(errno)));
    }
    makePrivateDirectory(QFileInfo(path).path());
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        throw Error(QStringLiteral("Cannot create %1: %2").arg(path, osText(errno)));
    }
}

void appendEntry(const QString &path, const QByteArray &line) {
    makePrivateDirectory(QFileInfo(path).path());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        throw Error(QStringLiteral("Cannot record the host key in %1: %2").arg(path, osText(errno)));
    }
    ::fchmod(fd, 0600);
    qint64 written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            throw Error(QStringLiteral("Cannot record the host key in %1: %2").arg(path, osText(error)));
        }
        written += n;
    }
    ::fsync(fd);
    ::close(fd);
}

// OpenSSH's wildcards: "*" any run of characters, "?" any one.
bool wildcardMatch(const char *pattern, const char *text) {
    for (;;) {
        if (*pattern == '\0') {
            return *text == '\0';
        }
        if (*pattern == '*') {
            while (*pattern == '*') {
                ++pattern;
            }
            if (*pattern == '\0') {
                return true;
            }
            for (; *text; ++text) {
                if (wildcardMatch(pattern, text)) {
                    return true;
                }
            }
            return false;
        }
        if (*text == '\0' || (*pattern != '?' && *pattern != *text)) {
            return false;
        }
        ++pattern;
        ++text;
    }
}

// The host field of a known-hosts line: "|1|salt|hash" (HMAC-SHA1 of the
// name), or comma-separated patterns of which one must match and no negated
// ("!") one may.
bool hostFieldMatches(const QByteArray &field, const QByteArray &name) {
    if (field.startsWith("|1|")) {
        const QList<QByteArray> parts = field.mid(3).split('|');
        if (parts.size() != 2) {
            return false;
        }
        const QByteArray salt = QByteArray::fromBase64(parts[0]);
        const QByteArray hash = QByteArray::fromBase64(parts[1]);
        return !salt.isEmpty() &&
               QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1) == hash;
    }
    bool matched = false;
    for (const QByteArray &raw : field.toLower().split(',')) {
        const bool negated = raw.startsWith('!');
        const QByteArray pattern = negated ? raw.mid(1) : raw;
        if (pattern.isEmpty() || !wildcardMatch(pattern.constData(), name.constData())) {
            continue;
        }
        if (negated) {
            return false;
        }
        matched = true;
    }
    return matched;
}

// One line of a known-hosts file: an optional marker ("@revoked",
// "@cert-authority"), the host field, the key type and the key.
struct Entry {
    int line = 0; // counted from 1
    QByteArray marker;
    QByteArray hosts;
    QByteArray blob;
};

// The file's entries in order; a missing or unreadable file has none (libssh
// reports unreadable ones).
template <typename Visit>
void forEachEntry(const QString &file, Visit &&visit) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return;
    }
    static const QRegularExpression blanks(QStringLiteral("[ \t]+"));
    int number = 0;
    while (!in.atEnd()) {
        ++number;
        const QByteArray line = in.readLine(64 * 1024).trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        QStringList fields = QString::fromLatin1(line).split(blanks, Qt::SkipEmptyParts);
        Entry entry;
        entry.line = number;
        if (fields[0].startsWith(QLatin1Char('@'))) {
            entry.marker = fields.takeFirst().toLatin1();
        }
        if (fields.size() < 3) {
            continue;
        }
        entry.hosts = fields[0].toLatin1();
        entry.blob = QByteArray::fromBase64(fields[2].toLatin1());
        if (!visit(entry)) {
            return;
        }
    }
}

// True when `file` holds a "@revoked" line for this host whose key is `blob`
// (libssh skips every marked line, so it never sees them).
bool marksRevoked(const QString &file, const QByteArray &name, const QByteArray &blob) {
    bool revoked = false;
    forEachEntry(file, [&](const Entry &entry) {
        revoked = entry.marker == "@revoked" && hostFieldMatches(entry.hosts, name) && entry.blob == blob;
        return !revoked;
    });
    return revoked;
}

// The first plain line of `file` that holds a key other than `blob` for this host.
std::optional<KnownHostsLine> oldKeyLine(const QString &file, const QByteArray &name, const QByteArray &blob) {
    std::optional<KnownHostsLine> found;
    forEachEntry(file, [&](const Entry &entry) {
        if (entry.marker.isEmpty() && entry.blob != blob && hostFieldMatches(entry.hosts, name)) {
            found = KnownHostsLine{file, entry.line};
        }
        return !found;
    });
    return found;
}

QByteArray keyBlob(ssh_key key) {
    char *text = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &text) != SSH_OK || !text) {
        return {};
    }
    const QByteArray blob = QByteArray::fromBase64(QByteArray(text));
    ssh_string_free_char(text);
    return blob;
}

} // namespace

void verifyHostKey(ssh_session session, const QString &host, int port, const KnownHostsFiles &files) {
    ssh_key rawKey = nullptr;
    if (ssh_get_server_publickey(session, &rawKey) != SSH_OK) {
        throw Error(QString::fromUtf8(ssh_get_error(session)));
    }
    KeyPtr key(rawKey);
    const QString print = fingerprint(key.get());
    if (!files.error.isEmpty()) {
        throw Error(files.error);
    }

    std::lock_guard<std::mutex> lock(gKnownHostsLock);
    // A revoked key is refused whatever else either file says of it.
    const QByteArray name = lookupName(host, port);
    const QByteArray blob = keyBlob(key.get());
    for (const QString &file : {files.user, files.own}) {
        if (!blob.isEmpty() && marksRevoked(file, name, blob)) {
            throw HostKeyError(hostKeyRevokedText(host, port, print, file));
        }
    }
    // "@cert-authority" lines vouch only for certificates, which are not
    // supported: libssh skips them, so they make no plain key known.
    // libssh reads both files: the user's as its own, ours as the global one.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, QFile::encodeName(files.user).constData());
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, QFile::encodeName(files.own).constData());
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        QList<KnownHostsLine> oldKeys;
        for (const QString &file : {files.user, files.own}) {
            if (std::optional<KnownHostsLine> old = oldKeyLine(file, name, blob)) {
                oldKeys << *old;
            }
        }
        throw HostKeyError(hostKeyMismatchText(host, port, print, oldKeys));
    }
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: {
        char *entry = nullptr;
        if (ssh_session_export_known_hosts_entry(session, &entry) != SSH_OK || !entry) {
            throw Error(QString::fromUtf8(ssh_get_error(session)));
        }
        QByteArray line(entry);
        ssh_string_free_char(entry);
        if (!line.endsWith('\n')) {
            line.append('\n');
        }
        appendEntry(files.own, line);
        return;
    }
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    const QString text = QString::fromUtf8(ssh_get_error(session));
    throw Error(text.isEmpty() ? QStringLiteral("Cannot read the known hosts files") : text);
}

} // namespace ssh_support
