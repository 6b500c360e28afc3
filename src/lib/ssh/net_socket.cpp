/*
 * Thin wrappers over the POSIX socket calls. resolve turns a host and port into getaddrinfo's
 * address list, which startConnect and listenOn use to open non-blocking, close-on-exec stream
 * sockets. A caller starts a connect, waits until the socket is writable, then reads the outcome
 * with connectResult. Failures come back as errno values, made into text by osText, or as text
 * directly. SocketIdentity tells whether a descriptor number still names the same open socket.
 */
#include "lib/ssh/net_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace net {

QString osText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool isNumericHost(const QString &host) {
    // in6_addr is large enough for either family, so one scratch buffer serves both inet_pton
    // probes.
    in6_addr scratch{};
    const QByteArray text = host.toLatin1();
    return inet_pton(AF_INET, text.constData(), &scratch) == 1 || inet_pton(AF_INET6, text.constData(), &scratch) == 1;
}

Resolved resolve(const QString &host, quint16 port, bool passive) {
    Resolved result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST for a literal address avoids any name-service query. AI_NUMERICSERV fits
    // because the service string is always the decimal port.
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0) | (isNumericHost(host) ? AI_NUMERICHOST : 0);
    addrinfo *list = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    // An empty host is passed as null. With AI_PASSIVE that yields the wildcard address, and
    // without it the loopback address.
    const int rc = getaddrinfo(name.isEmpty() ? nullptr : name.constData(), service.constData(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means the reason is in errno, not in the getaddrinfo code.
        result.error = QString::fromLocal8Bit(rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
        return result;
    }
    for (addrinfo *entry = list; entry; entry = entry->ai_next) {
        Address address;
        memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        result.addresses.push_back(address);
    }
    freeaddrinfo(list);
    if (result.addresses.empty()) {
        result.error = QStringLiteral("No address found");
    }
    return result;
}

int startConnect(const Address &address, int *error, bool *done) {
    *done = false;
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // A connect may complete at once. Otherwise EINPROGRESS hands the pending socket to the caller
    // to wait on, and any other errno closes it.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address.storage), address.length) == 0) {
        *done = true;
        return fd;
    }
    if (errno == EINPROGRESS) {
        return fd;
    }
    *error = errno;
    ::close(fd);
    return -1;
}

int connectResult(int fd) {
    int error = 0;
    socklen_t length = sizeof(error);
    // SO_ERROR holds the finished connect's pending error, 0 on success. A failure of getsockopt
    // itself is reported as its own errno.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

int listenOn(const QString &address, quint16 port, QString *error) {
    const Resolved resolved = resolve(address, port, true);
    if (!resolved.error.isEmpty()) {
        *error = QStringLiteral("Cannot listen on %1:%2: %3").arg(address).arg(port).arg(resolved.error);
        return -1;
    }
    int lastError = 0;
    // Addresses are tried in resolver order. lastError keeps only the final failure, so the
    // message names why the last candidate failed.
    for (const Address &candidate : resolved.addresses) {
        const int fd = ::socket(candidate.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // SO_REUSEADDR lets the port be bound again while connections from an earlier listener
        // linger in TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&candidate.storage), candidate.length) == 0 &&
            ::listen(fd, 128) == 0) {
            return fd;
        }
        lastError = errno;
        ::close(fd);
    }
    *error = QStringLiteral("Cannot listen on %1:%2: %3").arg(address).arg(port).arg(osText(lastError));
    return -1;
}

quint16 localPort(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        return 0;
    }
    // Gives 0 when getsockname fails. Any family other than AF_INET is read as sockaddr_in6.
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
}

void enableKeepAlive(int fd) {
    const int one = 1;
    // Probes start after 30 s without traffic and repeat every 10 s. After 3 unanswered probes the
    // connection is dropped, so a dead peer is noticed about 30 + 3 × 10 = 60 s after the last
    // traffic.
    const int idle = 30;
    const int interval = 10;
    const int count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
}

void closeFd(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::optional<SocketIdentity> SocketIdentity::of(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return SocketIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

} // namespace net
