#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// A running 64-bit digest of a byte stream: the same bytes give the same
// value however they were cut into pieces, and almost any change of a byte,
// of their order or of their number gives another.
class StreamDigest {
public:
    void add(const char *data, qint64 size);
    quint64 value() const;
    static quint64 of(const QByteArray &bytes);

private:
    void mix(quint64 word);
    quint64 _state = 0x243f6a8885a308d3ULL;
    quint64 _pending = 0;
    int _pendingBytes = 0;
    quint64 _length = 0;
};

// Plain blocking TCP peers on threads of their own, for tests of forwards:
// a server on 127.0.0.1 and a client that talks to one.
class TcpTestServer {
public:
    enum class Mode {
        Echo,          // sends back what it reads; half-closes after the client's end
        ReplyAfterEof, // reads everything, then sends `reply` (or what it read, reversed) and closes
        Sink,          // reads and drops everything, keeping its digest; closes after the client's end
        GreetThenClose, // sends `reply` at once and hangs up
    };

    explicit TcpTestServer(Mode mode = Mode::Echo, QByteArray reply = {});
    ~TcpTestServer();
    TcpTestServer(const TcpTestServer &) = delete;
    TcpTestServer &operator=(const TcpTestServer &) = delete;

    quint16 port() const { return _port; }
    int accepted() const { return _accepted.load(); }
    qint64 bytesRead() const { return _bytesRead.load(); }
    // In Sink mode, the StreamDigest of what each finished connection sent,
    // in the order they finished.
    std::vector<quint64> digests() const;

private:
    void serve(int fd);
    void closeFinished(int fd);

    Mode _mode;
    QByteArray _reply;
    int _listenFd = -1;
    quint16 _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _accepted{0};
    std::atomic<qint64> _bytesRead{0};
    mutable std::mutex _digestsLock;
    std::vector<quint64> _digests;
    std::thread _acceptor;
    std::vector<std::thread> _workers;
    std::mutex _fdsLock;
    std::set<int> _fds; // accepted and not yet finished
};

struct TcpExchange {
    bool connected = false;
    QString error;
    QByteArray received;
};

// Connects to 127.0.0.1:port, sends `data` while reading (two threads), then
// shuts down its sending side and reads until the other side closes.
TcpExchange tcpExchange(quint16 port, const QByteArray &data,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The same on a thread of its own; `done` is set when it has finished.
class TcpClientThread {
public:
    TcpClientThread(quint16 port, QByteArray data, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    ~TcpClientThread();
    bool done() const { return _done.load(); }
    const TcpExchange &result() const { return _result; }

private:
    TcpExchange _result;
    std::atomic<bool> _done{false};
    std::thread _thread;
};

// True when nothing accepts connections on 127.0.0.1:port.
bool tcpPortRefuses(quint16 port);
// A port that nothing listens on at this moment.
quint16 freeTcpPort();
// Deterministic pseudo-random bytes.
QByteArray patternBytes(qint64 size, quint32 seed = 1);
