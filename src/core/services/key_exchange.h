#pragma once

#include "lib/ssh/known_hosts.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// Time limits and bounds of one key exchange; tests shorten them.
struct KeyExchangeLimits {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds authenticationTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds commandTimeout{std::chrono::seconds(20)};
    // Output of the command beyond this is read and dropped.
    qint64 outputLimit = 64 * 1024;
    // Absent: KnownHostsFiles::defaults() at each exchange.
    std::optional<KnownHostsFiles> knownHosts;
};

// Logs in to host:port as `user` with the password on a connection of its
// own (the application's host-key policy applies), runs the authorized_keys
// command for `publicKeyLine` and closes the connection, whatever happened.
// Fails with AppError when the line is not a public key line (nothing is
// sent), with the connection's failure text, with TimeoutError on a time-out,
// and with AppError "The command on the host failed (exit status N)" when the
// command did not exit with 0 ("no exit status" when the host sent none).
// A line that is not a key line throws at once, before any task is made.
QCoro::Task<void> installAuthorizedKey(const QString &host, int port, const QString &user, const QString &password,
                                       const QString &publicKeyLine, const KeyExchangeLimits &limits = {});
