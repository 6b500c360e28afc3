#pragma once

// Plain non-blocking TCP sockets for the SSH worker: its own connection to
// the host and the device-side ends of forwards. Only the SSH layer uses it.

#include <QByteArray>
#include <QString>

#include <sys/socket.h>

#include <optional>
#include <vector>

namespace net {

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

struct Resolved {
    std::vector<Address> addresses;
    QString error; // empty when at least one address was found
};

// Blocking name resolution (numeric addresses need no lookup); run it off
// the worker thread for names.
Resolved resolve(const QString &host, quint16 port, bool passive = false);
bool isNumericHost(const QString &host);

QString osText(int error);

// A non-blocking socket connecting to `address`: the descriptor, or -1 with
// errno-style `error`. *done is true when the connection already stands.
int startConnect(const Address &address, int *error, bool *done);
// The outcome of a connect in progress once the socket is writable: 0 or an errno.
int connectResult(int fd);

// A non-blocking listening socket (SO_REUSEADDR) on the first address that
// binds; -1 with the text in `error`.
int listenOn(const QString &address, quint16 port, QString *error);
quint16 localPort(int fd);

// TCP keep-alive on an established connection to the host.
void enableKeepAlive(int fd);
void closeFd(int fd);

// Which socket a descriptor number stands for at this moment: the kernel
// never gives two open sockets the same device and inode.
struct SocketIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const SocketIdentity &, const SocketIdentity &) = default;
    // Absent when nothing is open under the number.
    static std::optional<SocketIdentity> of(int fd);
};

} // namespace net
