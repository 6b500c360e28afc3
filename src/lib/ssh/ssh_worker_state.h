#pragma once

// The worker's state: its connection, channels, SFTP sessions and forwards.
// Private to the SSH layer; ssh_worker.cpp holds the connection, the pump and
// the channels, ssh_worker_sftp.cpp the SFTP sessions and
// ssh_worker_forward.cpp the forwards.

#include "lib/ssh/byte_queue.h"
#include "lib/ssh/libssh_support.h"
#include "lib/ssh/net_socket.h"
#include "lib/ssh/sftp_protocol.h"
#include "lib/ssh/ssh_worker.h"

#include <QFutureWatcher>
#include <QSocketNotifier>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <type_traits>

namespace ssh_detail {

// A forwarded connection stops reading one side while the other has this
// much waiting (the SSH window bounds what libssh itself holds).
inline constexpr qint64 kForwardPending = 256 * 1024;
inline constexpr qsizetype kReadChunk = 128 * 1024;
// A forward reads its device-side socket in pieces this large and hands
// channel data to libssh in calls of up to kWriteChunk: libssh flushes (polls
// and reads its socket) once per ssh_channel_write, so small calls cost a
// wake-up each (measured: 128 KiB pieces made three times the polls and
// writes of these sizes for the same bytes).
inline constexpr qsizetype kForwardReadChunk = 512 * 1024;
inline constexpr qint64 kWriteChunk = 1024 * 1024;
// Channel data handed to libssh per pump beyond what the socket took.
inline constexpr qint64 kWriteBudget = 2 * 1024 * 1024;
inline constexpr quint32 kSftpChunk = 32 * 1024;

template <typename T>
void reject(const PromisePtr<T> &promise, std::exception_ptr error) {
    if (promise && !promise->future().isFinished()) {
        promise->setException(error);
        promise->finish();
    }
}

template <typename T, typename E>
    requires std::is_base_of_v<std::exception, E>
void reject(const PromisePtr<T> &promise, const E &error) {
    reject(promise, std::make_exception_ptr(error));
}

inline void resolve(const PromisePtr<void> &promise) {
    if (promise && !promise->future().isFinished()) {
        promise->finish();
    }
}

template <typename T, typename V>
void resolve(const PromisePtr<T> &promise, V &&value) {
    if (promise && !promise->future().isFinished()) {
        promise->addResult(std::forward<V>(value));
        promise->finish();
    }
}

// Tries each address of a host in turn with non-blocking connects; reports
// the connected descriptor or the last error text. Names are resolved on the
// thread pool so the worker never blocks.
class TcpConnector : public QObject {
public:
    using Done = std::function<void(int fd, const QString &error)>;

    TcpConnector(QObject *parent, QString host, quint16 port, Done done)
        : QObject(parent), _host(std::move(host)), _port(port), _done(std::move(done)) {}
    ~TcpConnector() override { net::closeFd(_fd); }

    void start() {
        if (net::isNumericHost(_host)) {
            begin(net::resolve(_host, _port));
            return;
        }
        auto *watcher = new QFutureWatcher<net::Resolved>(this);
        QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
            watcher->deleteLater();
            begin(watcher->result());
        });
        const QString host = _host;
        const quint16 port = _port;
        watcher->setFuture(QtConcurrent::run([host, port] { return net::resolve(host, port); }));
    }

private:
    void begin(const net::Resolved &resolved) {
        if (!resolved.error.isEmpty()) {
            finish(-1, QStringLiteral("%1 (%2)").arg(resolved.error, _host));
            return;
        }
        _candidates = resolved.addresses;
        next();
    }

    void next() {
        while (_index < _candidates.size()) {
            int error = 0;
            bool done = false;
            _fd = net::startConnect(_candidates[_index++], &error, &done);
            if (_fd < 0) {
                _lastError = error;
                continue;
            }
            if (done) {
                finish(std::exchange(_fd, -1), {});
                return;
            }
            _notifier = new QSocketNotifier(_fd, QSocketNotifier::Write, this);
            QObject::connect(_notifier, &QSocketNotifier::activated, this, [this] {
                delete std::exchange(_notifier, nullptr);
                const int error = net::connectResult(_fd);
                if (error == 0) {
                    finish(std::exchange(_fd, -1), {});
                    return;
                }
                _lastError = error;
                net::closeFd(std::exchange(_fd, -1));
                next();
            });
            return;
        }
        finish(-1, QStringLiteral("%1 (%2 port %3)").arg(net::osText(_lastError ? _lastError : ECONNREFUSED), _host)
                       .arg(_port));
    }

    void finish(int fd, const QString &error) {
        Done done = std::move(_done);
        if (done) {
            done(fd, error);
        }
    }

    QString _host;
    quint16 _port;
    Done _done;
    std::vector<net::Address> _candidates;
    size_t _index = 0;
    int _fd = -1;
    int _lastError = 0;
    QSocketNotifier *_notifier = nullptr;
};

class WorkerState;
struct Pipe;
struct Forward;

struct SftpPending {
    std::function<void(quint8 type, sftp::Reader &reader)> onReply;
    std::function<void(const QString &error)> onFail;
};

struct SftpState {
    bool ready = false;
    PromisePtr<void> opened;
    quint32 nextId = 1;
    std::map<quint32, SftpPending> pending;
    SftpClient::Extensions extensions;
};

// The longest SFTP message taken from a server; a longer one ends the session.
inline constexpr quint32 kSftpMaxMessage = 4 * 1024 * 1024;

struct Channel {
    enum class Stage { Opening, Pty, Start, Open };

    WorkerState *state = nullptr;
    int id = 0;
    ChannelSpec spec;
    ssh_channel handle = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    Stage stage = Stage::Opening;
    PromisePtr<void> opened;
    PromisePtr<SshExecResult> execDone;
    qint64 outputLimit = 0; // exec: standard output kept at most
    bool outputCut = false; // exec: more than outputLimit arrived
    std::shared_ptr<ChannelFlow> flow;
    ByteQueue out;
    bool eofWanted = false;
    bool eofSent = false;
    ByteQueue in;
    bool remoteEof = false;
    bool remoteClosed = false;
    bool held = false;      // data left in libssh's buffer because our side is full
    bool abandoned = false; // its owner went away while it was opening
    std::optional<std::pair<int, int>> pendingSize;
    std::optional<int> exitStatus;
    Pipe *pipe = nullptr;
    std::unique_ptr<SftpState> sftp;

    bool hasRoom() const {
        switch (spec.kind) {
        case ChannelKind::Shell:
        case ChannelKind::Command:
            return flow->inFlight.load() + in.size() < ChannelFlow::limit;
        case ChannelKind::Forward:
            return in.size() < kForwardPending;
        case ChannelKind::Sftp:
            return in.size() < 2 * qint64(kSftpMaxMessage);
        case ChannelKind::Exec:
            return true;
        }
        return true;
    }
};

// One forwarded connection: a device-side socket and its channel.
struct Pipe {
    Forward *forward = nullptr;
    int channelId = 0;
    int fd = -1;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    TcpConnector *connector = nullptr;
    bool readable = false;
    bool writable = true;
    bool socketEof = false;    // the device side finished sending
    bool shutdownSent = false; // the host's end of data passed on to the device side
};

struct Forward {
    int id = 0;
    bool remote = false;
    QByteArray bindAddress; // remote: as sent in the request
    quint16 requestedPort = 0;
    quint16 boundPort = 0;
    QString targetHost;
    quint16 targetPort = 0;
    int listenFd = -1;
    QSocketNotifier *listenNotifier = nullptr;
    std::set<Pipe *> pipes;
    bool active = false;
};

struct GlobalRequest {
    bool cancel = false;
    QByteArray address;
    int port = 0;
    int forwardId = 0;
    PromisePtr<quint16> listened;
    PromisePtr<void> cancelled;
};

class WorkerState {
public:
    enum class Phase { Idle, Connecting, Connected, Handshake, Authenticating, Ready, Closed };

    WorkerState(SshWorker *worker, SshConnection *facade, SshConnectionOptions options);

    SshWorker *q;
    SshConnection *facade;
    std::shared_ptr<CloseNote> closeNote; // the façade's, set by teardown
    SshConnectionOptions options;
    Phase phase = Phase::Idle;
    QString host;
    quint16 port = 0;
    QString user;
    SshCredentials credentials;
    ssh_support::KeyPtr key;
    int fd = -1;
    // Set once the descriptor is lent to libssh.
    std::optional<net::SocketIdentity> lentSocket;
    ssh_session session = nullptr;
    ssh_event event = nullptr;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QTimer *operationTimer = nullptr;
    QTimer *keepAliveTimer = nullptr;
    TcpConnector *connector = nullptr;
    PromisePtr<void> pendingConnect;
    PromisePtr<void> pendingLogin;
    bool inPump = false;
    bool pumpAgain = false;
    qint64 writeBudget = 0;
    QByteArray forwardScratch; // forwards read their device-side sockets into it
    std::map<int, std::unique_ptr<Channel>> channels;
    std::map<int, std::unique_ptr<Pipe>> pipes; // by channel id
    std::map<int, std::unique_ptr<Forward>> forwards;
    std::deque<std::unique_ptr<GlobalRequest>> globalRequests;
    int nextInternalId = -1;

    template <typename Fn>
    void toFacade(Fn &&fn) {
        QMetaObject::invokeMethod(facade, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

    QString sessionError() const;

    bool closed() const { return phase == Phase::Closed; }

    Channel *channel(int id) const;

    // ---- connection ----------------------------------------------------

    void connectTcp(const QString &toHost, quint16 toPort, qint64 timeoutMs, PromisePtr<void> promise);

    void startTimer(qint64 ms, std::function<void()> onTimeout);

    void stopTimer();

    void authenticate(const QString &asUser, SshCredentials with, qint64 timeoutMs, PromisePtr<void> promise);

    QString closeReason;
    QString closeReasonOr(const QString &fallback) const { return closeReason.isEmpty() ? fallback : closeReason; }

    void stepLogin();

    void failLogin(const Error &error) { failLogin(std::make_exception_ptr(error), error.message()); }
    // The connection is marked closed before the caller hears of the failure.
    void failLogin(std::exception_ptr error, const QString &text);

    // ---- the pump --------------------------------------------------------

    void pump();

    void updateNotifiers();

    bool canWrite() const { return writeBudget > 0; }

    // ---- channels --------------------------------------------------------

    Channel *addChannel(int id, ChannelSpec spec, ssh_channel handle);

    bool ready(const PromisePtr<void> &promise);

    void openChannel(int id, ChannelSpec spec, std::shared_ptr<ChannelFlow> flow, PromisePtr<void> promise);

    void exec(int id, const QString &command, qint64 maxOutputBytes, PromisePtr<SshExecResult> promise);

    QString channelError() const { return sessionError(); }

    void stepChannel(Channel *c);

    // Drives the opening requests; true once the channel is open.
    bool stepSetup(Channel *c);

    void opened(Channel *c);

    void setupFailed(Channel *c, const QString &error);

    void flushWrites(Channel *c);
    // Hands data to libssh within the window and the pump's budget; the
    // bytes taken, or -1 when the channel failed.
    qint64 writeChannelData(Channel *c, const char *data, qint64 length);

    int onData(Channel *c, const char *data, uint32_t length, bool isStderr);

    void drainHeld(Channel *c);

    void deliver(Channel *c);

    void finishChannel(Channel *c, const QString &error);

    // Closes and frees the libssh channel and forgets it. A channel still
    // being opened is kept until the host has answered, then closed.
    void releaseChannel(Channel *c, bool sendClose = true);

    void writeChannel(int id, QByteArray data);

    void sendEof(int id);

    void resizeChannel(int id, int columns, int rows);

    void closeChannel(int id);

    void resumeChannel(int id);

    // ---- SFTP ------------------------------------------------------------

    void sftpProcess(Channel *c);
    bool sftpVersion(Channel *c, sftp::Reader &reader);
    void sftpFailSession(Channel *c, const QString &error);
    SftpState *sftpOf(int id, const std::function<void(const QString &)> &fail);
    void sftpSend(int id, sftp::Type type, const std::function<void(sftp::Writer &)> &fill,
                  std::function<void(quint8, sftp::Reader &)> onReply, std::function<void(const QString &)> onFail);
    // A request answered by a status only: done on OK, else its error.
    void sftpStatusRequest(int id, sftp::Type type, const std::function<void(sftp::Writer &)> &fill,
                           PromisePtr<void> promise);

    void sftpExtensions(int id, PromisePtr<SftpClient::Extensions> promise);
    void sftpRealPath(int id, const QString &path, PromisePtr<QString> promise);
    void sftpMkdir(int id, const QString &path, int mode, PromisePtr<void> promise);
    void sftpOpen(int id, const QString &path, quint32 flags, int mode, PromisePtr<QByteArray> promise);
    void sftpClose(int id, const QByteArray &handle, PromisePtr<void> promise);
    // Pipelined reads of consecutive ranges; the result is the data that
    // follows `offset` without a gap (short at the end of the file).
    void sftpRead(int id, const QByteArray &handle, quint64 offset, qint64 length, PromisePtr<QByteArray> promise);
    void sftpWrite(int id, const QByteArray &handle, quint64 offset, const QByteArray &data, PromisePtr<void> promise);
    void sftpList(int id, const QString &directory, PromisePtr<QList<SftpEntry>> promise);
    void readDirectory(int id, QByteArray handle, std::shared_ptr<QList<SftpEntry>> entries,
                       PromisePtr<QList<SftpEntry>> promise);
    void sftpStat(int id, const QString &path, bool follow, PromisePtr<SftpAttributes> promise);
    void sftpFstat(int id, const QByteArray &handle, PromisePtr<SftpAttributes> promise);
    void sftpAttributesRequest(int id, sftp::Type type, const std::function<void(sftp::Writer &)> &fill,
                               PromisePtr<SftpAttributes> promise);
    void sftpFsetstat(int id, const QByteArray &handle, const SftpAttributes &attributes, PromisePtr<void> promise);
    void sftpRemove(int id, const QString &path, PromisePtr<void> promise);
    void sftpRename(int id, const QString &from, const QString &to, PromisePtr<void> promise);
    void sftpFsync(int id, const QByteArray &handle, PromisePtr<void> promise);

    // ---- forwards --------------------------------------------------------

    void startForward(int id, bool remote, const QString &bindAddress, quint16 bindPort, const QString &targetHost,
                      quint16 targetPort, PromisePtr<quint16> promise);

    void stepGlobalRequests();

    void stopForward(int id, PromisePtr<void> promise);

    Pipe *addPipe(Forward *forward, Channel *c, int socketFd);

    void attachSocket(Pipe *p, int socketFd);

    void acceptLocal(Forward *f);

    int onMessage(ssh_message message);

    void stepPipe(Pipe *p);

    void closePipe(Pipe *p);

    // ---- ending ----------------------------------------------------------

    void disconnect(PromisePtr<void> promise);

    void teardown(const QString &reason, bool notify);

    void releaseSocket();

    void setupFailedQuietly(Channel *c, const QString &reason);

    void finishChannelOnTeardown(Channel *c, const QString &reason);
};

} // namespace ssh_detail
