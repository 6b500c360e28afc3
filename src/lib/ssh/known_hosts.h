#pragma once

#include <QList>
#include <QString>

// The files that decide whether a host's key is accepted. A key already known
// for the host and port in either file must match; a host seen for the first
// time has its key accepted and appended to the application's own file.
struct KnownHostsFiles {
    // The user's OpenSSH file, only read.
    QString user;
    // The application's own file (mode 600 in a directory of mode 700),
    // where first keys are recorded.
    QString own;

    // Set when the files could not be placed (no home directory); every
    // host-key check then fails with this text.
    QString error;

    // ~/.ssh/known_hosts and ~/.config/quorvane/known_hosts in the home
    // directory (HOME, or the password database's when HOME is unset or
    // empty).
    static KnownHostsFiles defaults();
};

// A line of a known-hosts file (counted from 1) that holds a key for a host.
struct KnownHostsLine {
    QString file;
    int line = 0;
    friend bool operator==(const KnownHostsLine &, const KnownHostsLine &) = default;
};

// The fixed text of a refused host key: a key other than the known one
// (changed, or of another type) was offered by host:port. It names the first
// line of each file that holds the old key and the command that removes the
// host's keys from that file.
QString hostKeyMismatchText(const QString &host, int port, const QString &fingerprint,
                            const QList<KnownHostsLine> &oldKeys);

// The fixed text of a host key that a known-hosts file marks as revoked.
QString hostKeyRevokedText(const QString &host, int port, const QString &fingerprint, const QString &file);
