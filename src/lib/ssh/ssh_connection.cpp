/*
 * Implements the UI-thread side of an SSH connection. SshConnection, SshChannel and SshForward
 * hand each operation to an SshWorker on a shared worker thread as a queued call, then await a
 * QPromise the worker completes. The worker calls the _deliver methods back on this thread, and
 * these route output, ends and failures to the channels and forwards looked up by id in _channels
 * and _forwards; one counter per connection gives those ids. Coroutines hold the connection
 * through a QPointer and check it after each await before using it.
 */
#include "lib/ssh/ssh_connection.h"

#include "lib/ssh/ssh_worker.h"

#include <QFuture>
#include <QMetaMethod>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <vector>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

namespace {

// The promise is started before any work is queued; the shared pointer lets the queued lambda and
// the worker hold it after this returns.
template <typename T>
std::pair<PromisePtr<T>, QFuture<T>> makePromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return {promise, promise->future()};
}

Error connectionGone() { return Error(QStringLiteral("Connection closed")); }

// The threads the connections' workers run on: a few, shared. A worker does
// nothing that blocks (names are resolved on the thread pool, libssh runs
// non-blocking, output is read in bounded rounds), so connections side by
// side on one thread only take turns. A thread starts for its first
// connection and ends with its last, so nothing of it (libssh's or the
// crypto library's per-thread state) outlives the connections.
class WorkerThreads {
public:
    // The most threads running at once; beyond that, connections share the least used thread.
    static constexpr int kMost = 4;

    // Takes the thread with the fewest users, or starts a new one when fewer than kMost exist and
    // none is idle. With threads of 3 and 1 users, a third thread starts; with four threads of 2,
    // 1, 3 and 2 users, the one with 1 is shared.
    static QThread *acquire() {
        const std::lock_guard guard(lock());
        std::vector<Entry> &all = entries();
        auto least = std::min_element(all.begin(), all.end(),
                                      [](const Entry &a, const Entry &b) { return a.users < b.users; });
        if (all.size() < size_t(kMost) && (least == all.end() || least->users > 0)) {
            auto *thread = new QThread;
            thread->setObjectName(QStringLiteral("ssh connections"));
            // The context object lives on the new thread so that invokeMethod on it runs code
            // there.
            auto *context = new QObject;
            context->moveToThread(thread);
            thread->start();
            all.push_back(Entry{thread, context, 0});
            least = all.end() - 1;
        }
        ++least->users;
        return least->thread;
    }

    // Runs `fn` on the thread and waits for it.
    template <typename Fn>
    static void runOn(QThread *thread, Fn &&fn) {
        QObject *context = nullptr;
        {
            const std::lock_guard guard(lock());
            for (const Entry &e : entries()) {
                if (e.thread == thread) {
                    context = e.context;
                }
            }
        }
        // Blocks the caller until fn has run on the thread, so it must not be called from that
        // thread itself.
        QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    }

    static void release(QThread *thread) {
        QObject *context = nullptr;
        {
            const std::lock_guard guard(lock());
            std::vector<Entry> &all = entries();
            auto found = std::find_if(all.begin(), all.end(), [thread](const Entry &e) { return e.thread == thread; });
            // Only the last user's release stops the thread; its entry is removed under the lock
            // so acquire() can no longer hand it out while it shuts down.
            if (found == all.end() || --found->users > 0) {
                return;
            }
            context = found->context;
            all.erase(found);
        }
        // The thread is stopped outside the lock, so other connections can acquire threads
        // meanwhile; the context is deleted only after the thread's loop has ended.
        thread->quit();
        thread->wait();
        delete context;
        delete thread;
    }

private:
    struct Entry {
        QThread *thread;
        QObject *context; // lives on the thread
        int users;
    };
    static std::mutex &lock() {
        static std::mutex m;
        return m;
    }
    // Never destroyed: a connection still open while the process exits
    // keeps its thread.
    static std::vector<Entry> &entries() {
        static auto *e = new std::vector<Entry>;
        return *e;
    }
};

} // namespace

// ---- SshConnection ---------------------------------------------------------

SshConnection::SshConnection(SshConnectionOptions options, QObject *parent)
    : QObject(parent), _options(std::move(options)) {
    // The worker is made here and moved to the thread, so every queued call to it runs there.
    _thread = WorkerThreads::acquire();
    _worker = new SshWorker(this, _options);
    _worker->moveToThread(_thread);
}

// Shutdown and deletion of the worker run on its thread and are waited for, so nothing of the
// worker still runs by release(). Channels still alive afterwards end with "Connection closed",
// which emits their finished().
SshConnection::~SshConnection() {
    // The worker ends on its thread, with everything it made there.
    WorkerThreads::runOn(_thread, [worker = _worker] {
        worker->shutdown();
        delete worker;
    });
    WorkerThreads::release(_thread);
    for (auto &entry : _channels) {
        if (entry.second) {
            entry.second->_end(std::nullopt, QStringLiteral("Connection closed"));
        }
    }
}

template <typename Fn>
void SshConnection::toWorker(Fn &&fn) {
    // Queued calls reach the worker in the order they are made here.
    QMetaObject::invokeMethod(_worker, std::forward<Fn>(fn), Qt::QueuedConnection);
}

QCoro::Task<void> SshConnection::connectTo(QString host, quint16 port, std::chrono::milliseconds timeout) {
    // Tells, after the await, whether this object was destroyed while the coroutine was suspended.
    QPointer<SshConnection> self(this);
    auto [promise, future] = makePromise<void>();
    toWorker([worker = _worker, host, port, ms = timeout.count(), promise = promise] {
        worker->connectTcp(host, port, ms, promise);
    });
    try {
        co_await future;
    } catch (...) {
        // A failure can arrive before the worker's closed notice; _takeClose() emits closed() from
        // the CloseNote now, so isClosed() is already true when the caller catches.
        if (self) {
            self->_takeClose();
        }
        throw;
    }
}

QCoro::Task<void> SshConnection::authenticate(QString user, SshCredentials credentials,
                                              std::chrono::milliseconds timeout) {
    QPointer<SshConnection> self(this);
    auto [promise, future] = makePromise<void>();
    toWorker([worker = _worker, user, credentials, ms = timeout.count(), promise = promise] {
        worker->authenticate(user, credentials, ms, promise);
    });
    try {
        co_await future;
    } catch (...) {
        // The failure may arrive before the worker's closed notice does.
        if (self) {
            self->_takeClose();
        }
        throw;
    }
    // The flag is set only when authentication succeeded and the object still exists.
    if (self) {
        self->_authenticated = true;
    }
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::openShell(SshPty pty, std::shared_ptr<SshOutputTap> tap) {
    return _openChannel(int(ssh_detail::ChannelKind::Shell), QString(), pty, std::move(tap));
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::openCommand(QString command, std::optional<SshPty> pty,
                                                                    std::shared_ptr<SshOutputTap> tap) {
    return _openChannel(int(ssh_detail::ChannelKind::Command), std::move(command), std::move(pty), std::move(tap));
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::_openChannel(int kind, QString command,
                                                                     std::optional<SshPty> pty,
                                                                     std::shared_ptr<SshOutputTap> tap) {
    QPointer<SshConnection> self(this);
    // The channel is registered under its id before the worker opens it, so output arriving as the
    // open completes finds it.
    const int id = _nextId++;
    auto flow = std::make_shared<ssh_detail::ChannelFlow>();
    flow->tap = std::move(tap);
    std::unique_ptr<SshChannel> channel(new SshChannel(this, id, flow));
    _channels[id] = channel.get();
    ssh_detail::ChannelSpec spec;
    spec.kind = ssh_detail::ChannelKind(kind);
    spec.command = std::move(command);
    spec.pty = std::move(pty);
    auto [promise, future] = makePromise<void>();
    toWorker([worker = _worker, id, spec, flow, promise = promise] { worker->openChannel(id, spec, flow, promise); });
    co_await future;
    // When the connection went away meanwhile, throwing lets the unique_ptr delete the channel.
    if (!self) {
        throw connectionGone();
    }
    co_return channel;
}

QCoro::Task<SshExecResult> SshConnection::exec(QString command, qint64 maxOutputBytes) {
    const int id = _nextId++;
    auto [promise, future] = makePromise<SshExecResult>();
    const qint64 limit = qMax<qint64>(0, maxOutputBytes);
    toWorker([worker = _worker, id, command, limit, promise = promise] { worker->exec(id, command, limit, promise); });
    co_return co_await future;
}

// The SFTP client's id comes from the same counter as channels and forwards.
QCoro::Task<std::unique_ptr<SftpClient>> SshConnection::openSftp() { return SftpClient::_open(this, _nextId++); }

QCoro::Task<std::unique_ptr<SshForward>> SshConnection::startLocalForward(QString bindAddress, quint16 bindPort,
                                                                          QString targetHost, quint16 targetPort) {
    return _startForward(false, std::move(bindAddress), bindPort, std::move(targetHost), targetPort);
}

QCoro::Task<std::unique_ptr<SshForward>> SshConnection::startRemoteForward(QString bindAddress, quint16 bindPort,
                                                                           QString targetHost, quint16 targetPort) {
    return _startForward(true, std::move(bindAddress), bindPort, std::move(targetHost), targetPort);
}

QCoro::Task<std::unique_ptr<SshForward>> SshConnection::_startForward(bool remote, QString bindAddress,
                                                                      quint16 bindPort, QString targetHost,
                                                                      quint16 targetPort) {
    QPointer<SshConnection> self(this);
    const int id = _nextId++;
    auto [promise, future] = makePromise<quint16>();
    toWorker([worker = _worker, id, remote, bindAddress, bindPort, targetHost, targetPort, promise = promise] {
        worker->startForward(id, remote, bindAddress, bindPort, targetHost, targetPort, promise);
    });
    // The worker answers with the port actually bound, which for a bindPort of 0 is the one it
    // picked.
    const quint16 bound = co_await future;
    if (!self) {
        throw connectionGone();
    }
    std::unique_ptr<SshForward> forward(new SshForward(self, id, remote, bound));
    self->_forwards[id] = forward.get();
    co_return forward;
}

QCoro::Task<void> SshConnection::close() {
    auto [promise, future] = makePromise<void>();
    toWorker([worker = _worker, promise = promise] { worker->disconnect(promise); });
    co_await future;
}

// The chunk leaves the in-flight count even when its channel is gone, so the worker's count stays
// right. exchange(false) clears paused once, so only one resume is queued. With a 1 MiB limit,
// resumeBelow is 256 KiB: a paused channel at 300 KiB resumes after a 64 KiB chunk brings it to
// 236 KiB.
void SshConnection::_deliverOutput(int channelId, const QByteArray &chunk) {
    auto found = _channels.find(channelId);
    std::shared_ptr<ssh_detail::ChannelFlow> flow;
    if (found != _channels.end() && found->second) {
        flow = found->second->_flow;
        found->second->_receive(chunk);
    }
    if (flow) {
        flow->inFlight -= chunk.size();
        if (flow->inFlight.load() < ssh_detail::ChannelFlow::resumeBelow && flow->paused.exchange(false)) {
            toWorker([worker = _worker, channelId] { worker->resumeChannel(channelId); });
        }
    }
}

void SshConnection::_deliverTapAlert(int channelId) {
    auto found = _channels.find(channelId);
    if (found != _channels.end() && found->second) {
        found->second->_alert();
    }
}

// The entry is erased before _end runs, so nothing it triggers finds the channel again.
void SshConnection::_deliverChannelEnd(int channelId, std::optional<int> exitStatus, const QString &error) {
    auto found = _channels.find(channelId);
    if (found != _channels.end()) {
        QPointer<SshChannel> channel = found->second;
        _channels.erase(found);
        if (channel) {
            channel->_end(exitStatus, error);
        }
    }
}

void SshConnection::_deliverForwardFailure(int forwardId, const QString &error) {
    auto found = _forwards.find(forwardId);
    if (found != _forwards.end() && found->second) {
        emit found->second->connectionFailed(error);
    }
}

void SshConnection::_takeClose() {
    if (const std::optional<QString> reason = _closeNote->reason()) {
        _deliverClosed(*reason);
    }
}

// Only the first reason counts; closed() is emitted once.
void SshConnection::_deliverClosed(const QString &reason) {
    if (_closed) {
        return;
    }
    _closed = true;
    _closeReason = reason;
    emit closed(reason);
}

// ---- SshChannel ------------------------------------------------------------

SshChannel::SshChannel(SshConnection *connection, int id, std::shared_ptr<ssh_detail::ChannelFlow> flow)
    : _connection(connection), _id(id), _flow(std::move(flow)) {}

// close() asks the worker to close unless the channel finished; erasing the entry drops later
// deliveries for this id.
SshChannel::~SshChannel() {
    close();
    if (_connection) {
        _connection->_channels.erase(_id);
    }
}

void SshChannel::write(const QByteArray &data) {
    // Empty data and writes after close or finish are dropped here.
    if (_connection && !_closed && !_finished && !data.isEmpty()) {
        _connection->toWorker([worker = _connection->_worker, id = _id, data] { worker->writeChannel(id, data); });
    }
}

void SshChannel::sendEof() {
    if (_connection && !_closed && !_finished) {
        _connection->toWorker([worker = _connection->_worker, id = _id] { worker->sendEof(id); });
    }
}

void SshChannel::setDeliverOutput(bool deliver) {
    // Ignored on an untapped channel, so that channel always delivers.
    if (_flow->tap) {
        _flow->deliver = deliver;
    }
}

void SshChannel::resize(int columns, int rows) {
    if (_connection && !_closed && !_finished) {
        _connection->toWorker(
            [worker = _connection->_worker, id = _id, columns, rows] { worker->resizeChannel(id, columns, rows); });
    }
}

void SshChannel::close() {
    if (_closed) {
        return;
    }
    _closed = true;
    if (_connection && !_finished) {
        _connection->toWorker([worker = _connection->_worker, id = _id] { worker->closeChannel(id); });
    }
}

QCoro::Task<void> SshChannel::waitFinished() {
    // A finish still waiting behind kept output counts as not finished; the wait ends with the
    // finished() that _flushEarly emits.
    if (!_finished || _finishPending) {
        co_await qCoro(this, &SshChannel::finished);
    }
}

void SshChannel::_receive(const QByteArray &chunk) {
    static const QMetaMethod outputSignal = QMetaMethod::fromSignal(&SshChannel::output);
    // Once anything is kept in _early, new chunks are kept too, so they stay in order until
    // _flushEarly sends them.
    if (_early.isEmpty() && isSignalConnected(outputSignal)) {
        emit output(chunk);
    } else {
        _early.append(chunk);
    }
}

void SshChannel::_end(std::optional<int> exitStatus, const QString &error) {
    if (_finished) {
        return;
    }
    _finished = true;
    _exitStatus = exitStatus;
    _error = error;
    // finished() must not come before kept output; _flushEarly emits it after that output.
    if (!_early.isEmpty()) {
        _finishPending = true; // after the kept output
        return;
    }
    emit finished();
}

void SshChannel::_alert() {
    static const QMetaMethod alertSignal = QMetaMethod::fromSignal(&SshChannel::tapAlert);
    if (isSignalConnected(alertSignal)) {
        emit tapAlert();
    } else {
        _alertKept = true;
    }
}

// Replays are queued, not emitted here, because connectNotify runs during connect(); the new
// receiver is connected by the time they run.
void SshChannel::connectNotify(const QMetaMethod &signal) {
    if (signal == QMetaMethod::fromSignal(&SshChannel::tapAlert) && _alertKept) {
        _alertKept = false;
        QMetaObject::invokeMethod(this, &SshChannel::tapAlert, Qt::QueuedConnection);
    }
    if (signal == QMetaMethod::fromSignal(&SshChannel::output) && !_early.isEmpty()) {
        QMetaObject::invokeMethod(this, &SshChannel::_flushEarly, Qt::QueuedConnection);
    }
}

// Emits all kept output as one chunk, then a finished() held back by _end.
void SshChannel::_flushEarly() {
    if (!_early.isEmpty()) {
        const QByteArray kept = std::exchange(_early, QByteArray());
        emit output(kept);
    }
    if (_finishPending) {
        _finishPending = false;
        emit finished();
    }
}

// ---- SshForward ------------------------------------------------------------

SshForward::~SshForward() {
    // Without an earlier stop(), the stop is queued with a promise nobody awaits.
    if (_connection) {
        if (!_stopped) {
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            _connection->toWorker(
                [worker = _connection->_worker, id = _id, promise] { worker->stopForward(id, promise); });
        }
        _connection->_forwards.erase(_id);
    }
}

QCoro::Task<void> SshForward::stop() {
    if (_stopped || !_connection) {
        co_return;
    }
    // _stopped is set before queuing, so a second stop() or the destructor does not stop the
    // forward again.
    _stopped = true;
    auto [promise, future] = makePromise<void>();
    _connection->toWorker(
        [worker = _connection->_worker, id = _id, promise = promise] { worker->stopForward(id, promise); });
    co_await future;
}
