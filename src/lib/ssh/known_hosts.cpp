#include "lib/ssh/known_hosts.h"

#include "lib/ssh/libssh_support.h"
#include "lib/ssh/ssh_errors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

KnownHostsFiles KnownHostsFiles::defaults() {
    const char *home = std::getenv("HOME");
    const QString base = home && *home ? QFile::decodeName(home) : QStringLiteral("/tmp");
    return KnownHostsFiles{base + QStringLiteral("/.ssh/known_hosts"),
                           base + QStringLiteral("/.config/quorvane/known_hosts")};
}

QString hostKeyMismatchText(const QString &host, int port, const QString &fingerprint) {
    return QStringLiteral("Host key verification failed: %1 port %2 offered the key %3, "
                          "which does not match the key known for this host")
        .arg(host)
        .arg(port)
        .arg(fingerprint);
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

} // namespace

void verifyHostKey(ssh_session session, const QString &host, int port, const KnownHostsFiles &files) {
    ssh_key rawKey = nullptr;
    if (ssh_get_server_publickey(session, &rawKey) != SSH_OK) {
        throw Error(QString::fromUtf8(ssh_get_error(session)));
    }
    KeyPtr key(rawKey);
    const QString print = fingerprint(key.get());

    std::lock_guard<std::mutex> lock(gKnownHostsLock);
    // libssh reads both files: the user's as its own, ours as the global one.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, QFile::encodeName(files.user).constData());
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, QFile::encodeName(files.own).constData());
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        throw HostKeyError(hostKeyMismatchText(host, port, print));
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
