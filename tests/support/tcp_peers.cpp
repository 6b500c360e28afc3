/*
 * Blocking TCP peers and helpers for tests, all on 127.0.0.1. TcpTestServer listens on a port
 * picked by the system, and an acceptor thread starts one worker thread per connection; the worker
 * runs serve in the chosen mode, then closeFinished. _fds holds the sockets still being served,
 * under _fdsLock, so the destructor can shut them down and unblock their workers. Sink mode hashes
 * each stream with StreamDigest, whose result does not depend on how the bytes were split.
 * tcpExchange sends on a second thread while it reads, and TcpClientThread runs it on a thread of
 * its own.
 */
#include "support/tcp_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace {

// Port 0 lets bind pick any free port; address and port are stored in network byte order.
sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Sends in chunks of at most 256 KiB until every byte is out, retrying on EINTR. MSG_NOSIGNAL
// makes a vanished peer give an error instead of SIGPIPE; an error or a zero-byte send returns
// false.
bool sendAll(int fd, const char *data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(std::min<qint64>(size, 256 * 1024)), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

// XOR with the word, multiply, then XOR the high bits down so they also reach the low bits.
void StreamDigest::mix(quint64 word) {
    _state = (_state ^ word) * 0x9e3779b97f4a7c15ULL;
    _state ^= _state >> 29;
}

// Tops up a partly filled word first, then mixes whole 8-byte words, then keeps the tail in
// _pending. Adding 3 bytes and then 5 fills positions 0–2 and 3–7 of one word and mixes it once,
// as a single 8-byte add does.
void StreamDigest::add(const char *data, qint64 size) {
    _length += quint64(size);
    while (size > 0 && _pendingBytes != 0) {
        _pending |= quint64(quint8(*data++)) << (8 * _pendingBytes);
        --size;
        if (++_pendingBytes == 8) {
            mix(_pending);
            _pending = 0;
            _pendingBytes = 0;
        }
    }
    // Reaching here with bytes left means the loop above emptied _pending, so words start aligned
    // with the stream.
    for (; size >= 8; size -= 8, data += 8) {
        quint64 word;
        std::memcpy(&word, data, 8);
        mix(word);
    }
    for (; size > 0; --size) {
        _pending |= quint64(quint8(*data++)) << (8 * _pendingBytes++);
    }
}

// Works on a copy, so the digest can be read mid-stream and more bytes added afterwards. Mixing
// the length separates streams that differ only by trailing zero bytes, which would otherwise pad
// to the same last word.
quint64 StreamDigest::value() const {
    StreamDigest last = *this;
    if (last._pendingBytes > 0) {
        last.mix(last._pending);
    }
    last.mix(_length);
    return last._state;
}

quint64 StreamDigest::of(const QByteArray &bytes) {
    StreamDigest digest;
    digest.add(bytes.constData(), bytes.size());
    return digest.value();
}

// Copies under the lock because workers append from their own threads.
std::vector<quint64> TcpTestServer::digests() const {
    std::lock_guard<std::mutex> lock(_digestsLock);
    return _digests;
}

// Reads the chosen port back with getsockname, so port() is valid before any client connects.
TcpTestServer::TcpTestServer(Mode mode, QByteArray reply) : _mode(mode), _reply(std::move(reply)) {
    _listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    ::bind(_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    ::listen(_listenFd, 128);
    ::getsockname(_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    _port = ntohs(address.sin_port);
    _acceptor = std::thread([this] {
        for (;;) {
            pollfd waiting{_listenFd, POLLIN, 0};
            // The 100 ms poll timeout lets the loop notice _stopping even when no client ever
            // connects.
            if (::poll(&waiting, 1, 100) <= 0) {
                if (_stopping) {
                    return;
                }
                continue;
            }
            const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (_stopping) {
                    return;
                }
                continue;
            }
            // The socket enters _fds before its worker starts, so the destructor can shut it down
            // however far the worker has got.
            ++_accepted;
            {
                std::lock_guard<std::mutex> lock(_fdsLock);
                _fds.insert(fd);
            }
            _workers.emplace_back([this, fd] {
                serve(fd);
                closeFinished(fd);
            });
        }
    });
}

// Joins the acceptor first so _workers stops growing, then shuts down the open sockets so workers
// blocked in recv or send return, then joins them.
TcpTestServer::~TcpTestServer() {
    _stopping = true;
    _acceptor.join();
    {
        std::lock_guard<std::mutex> lock(_fdsLock);
        for (int fd : _fds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (std::thread &worker : _workers) {
        worker.join();
    }
    ::close(_listenFd);
}

// A finished connection gives its socket back at once, so a test that counts
// the process's sockets sees only the client's side.
void TcpTestServer::closeFinished(int fd) {
    std::lock_guard<std::mutex> lock(_fdsLock);
    _fds.erase(fd);
    ::close(fd);
}

void TcpTestServer::serve(int fd) {
    if (_mode == Mode::GreetThenClose) {
        sendAll(fd, _reply.constData(), _reply.size());
        return;
    }
    // One 256 KiB buffer is reused for every read.
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    QByteArray all;
    StreamDigest digest;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the client half-closed its side; both zero and an error end reading.
        if (n <= 0) {
            break;
        }
        _bytesRead += n;
        switch (_mode) {
        case Mode::Echo:
            if (!sendAll(fd, buffer.constData(), n)) {
                return;
            }
            break;
        case Mode::ReplyAfterEof:
            all.append(buffer.constData(), n);
            break;
        case Mode::Sink:
            digest.add(buffer.constData(), n);
            break;
        case Mode::GreetThenClose:
            break;
        }
    }
    // Recorded only at end of stream, so digests follow the order in which connections finished.
    if (_mode == Mode::Sink) {
        std::lock_guard<std::mutex> lock(_digestsLock);
        _digests.push_back(digest.value());
    }
    if (_mode == Mode::ReplyAfterEof) {
        // With no reply given, the input goes back reversed: "abc" returns "cba".
        if (_reply.isEmpty()) {
            std::reverse(all.begin(), all.end());
            sendAll(fd, all.constData(), all.size());
        } else {
            sendAll(fd, _reply.constData(), _reply.size());
        }
    }
    ::shutdown(fd, SHUT_WR);
}

TcpExchange tcpExchange(quint16 port, const QByteArray &data, std::chrono::milliseconds timeout) {
    TcpExchange result;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    // On failure, only error is filled in and connected stays false.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return result;
    }
    result.connected = true;
    // A timeout of 1500 ms gives tv_sec 1 and tv_usec 500000. It applies to each blocking call,
    // not to the whole exchange.
    timeval limit{};
    limit.tv_sec = long(timeout.count() / 1000);
    limit.tv_usec = long(timeout.count() % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    // Captures data by reference, which holds because the thread is joined before return.
    std::thread writer([fd, &data] {
        sendAll(fd, data.constData(), data.size());
        ::shutdown(fd, SHUT_WR);
    });
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A receive timeout also ends up here, with its errno text as the error.
        if (n < 0) {
            result.error = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        if (n == 0) {
            break;
        }
        result.received.append(buffer.constData(), n);
    }
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown just before this makes a writer stuck in send return, so this join cannot hang.
    writer.join();
    ::close(fd);
    return result;
}

// _thread is the last member, so _result and _done exist before the lambda runs. _done is set only
// after _result is written.
TcpClientThread::TcpClientThread(quint16 port, QByteArray data, std::chrono::milliseconds timeout)
    : _thread([this, port, data = std::move(data), timeout] {
          _result = tcpExchange(port, data, timeout);
          _done = true;
      }) {}

TcpClientThread::~TcpClientThread() { _thread.join(); }

// True only for ECONNREFUSED; a successful connect or any other error gives false.
bool tcpPortRefuses(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool refused = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 &&
                         errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

// The socket is closed before returning, so the port is free now but can be taken by anyone
// afterwards.
quint16 freeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The same size and seed always give the same bytes. Whole 32-bit words come first, then one
// generator call per leftover byte, keeping its low 8 bits: size 10 gives two words plus bytes 8
// and 9.
QByteArray patternBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 generator(seed);
    auto *words = reinterpret_cast<quint32 *>(bytes.data());
    const qint64 count = size / 4;
    for (qint64 i = 0; i < count; ++i) {
        words[i] = generator();
    }
    for (qint64 i = count * 4; i < size; ++i) {
        bytes[i] = char(generator());
    }
    return bytes;
}
