#pragma once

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

    // ~/.ssh/known_hosts and ~/.config/quorvane/known_hosts under HOME
    // ("/tmp" when HOME is unset).
    static KnownHostsFiles defaults();
};

// The fixed text of a refused host key: a key other than the known one
// (changed, or of another type) was offered by host:port.
QString hostKeyMismatchText(const QString &host, int port, const QString &fingerprint);
