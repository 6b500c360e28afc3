/*
 * Turns each SFTP operation into a request queued to the connection's worker object, which settles
 * a shared QPromise. The coroutine awaits the matching QFuture, so results and failures come back
 * as return values and exceptions. A client holds a QPointer to its connection and a channel id
 * that every request carries. An SftpFile holds the server's handle, an offset that reads and
 * writes advance, and a closed flag. _open opens the channel and fetches the server's extensions
 * before handing out the client, and close() queues the channel's close at most once.
 */
#include "lib/ssh/sftp_client.h"

#include "lib/ssh/ssh_connection.h"
#include "lib/ssh/ssh_worker.h"

#include <QFuture>

#include <qcoro/qcorofuture.h>

namespace {

QString closedText() { return QStringLiteral("SFTP session closed"); }

// Starts one SFTP request on the worker. Not a coroutine itself: the callers
// await the future it returns.
template <typename T, typename Call>
QFuture<T> sftpCall(const QPointer<SshConnection> &connection, SshWorker *worker, Call call) {
    // The promise is shared with the queued lambda, so it lives until both the worker and this
    // side are done with it. Starting it here makes the future report running until the worker
    // settles it.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    // With no connection, _workerOf also gives null. The future therefore fails at once with
    // NoConnection, and nothing is queued.
    if (!connection) {
        promise->setException(std::make_exception_ptr(SftpError(closedText(), SftpError::NoConnection)));
        promise->finish();
        return future;
    }
    // Qt::QueuedConnection posts the call to the worker's thread through its event loop and never
    // runs it inline in the caller.
    QMetaObject::invokeMethod(
        worker, [worker, call, promise] { call(worker, promise); }, Qt::QueuedConnection);
    return future;
}

void requireOpen(const SftpFile &file) {
    if (file.closed) {
        throw Error(QStringLiteral("The file is closed"));
    }
}

QCoro::Task<QByteArray> readChunk(QPointer<SshConnection> connection, SshWorker *worker, int id,
                                  std::shared_ptr<SftpFile> file, qint64 maxBytes) {
    requireOpen(*file);
    // Handle and offset are copied before the await, so the request uses the position as it stood.
    // The shared offset moves only after data arrives.
    const QByteArray handle = file->handle;
    const quint64 offset = file->offset;
    QFuture<QByteArray> future =
        sftpCall<QByteArray>(connection, worker, [id, handle, offset, maxBytes](SshWorker *w, auto p) {
            w->sftpRead(id, handle, offset, maxBytes, p);
        });
    QByteArray data = co_await future;
    // The offset moves by the bytes actually returned. For example, 100 asked at offset 0 with 40
    // returned means the next read starts at 40.
    file->offset += quint64(data.size());
    co_return data;
}

} // namespace

SftpTooLargeError::SftpTooLargeError(qint64 limit)
    : Error(QStringLiteral("The file is larger than %1 bytes").arg(limit)), _limit(limit) {}

SftpClient::SftpClient(SshConnection *connection, int id) : _connection(connection), _id(id) {}

SftpClient::~SftpClient() { close(); }

SshWorker *SftpClient::_workerOf() const { return _connection ? _connection->_worker : nullptr; }

QCoro::Task<std::unique_ptr<SftpClient>> SftpClient::_open(SshConnection *connection, int id) {
    // The QPointer detects a connection destroyed while the open is pending. connection is used
    // again only after self is checked.
    QPointer<SshConnection> self(connection);
    std::unique_ptr<SftpClient> client(new SftpClient(connection, id));
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> opened = promise->future();
    SshWorker *worker = connection->_worker;
    QMetaObject::invokeMethod(
        worker, [worker, id, promise] { worker->openSftp(id, promise); }, Qt::QueuedConnection);
    co_await opened;
    if (!self) {
        throw Error(QStringLiteral("Connection closed"));
    }
    // The extensions are fetched once here, so hasExtension answers from memory without a round
    // trip.
    QFuture<Extensions> extensions =
        sftpCall<Extensions>(self, connection->_worker, [id](SshWorker *w, auto p) { w->sftpExtensions(id, p); });
    client->_extensions = co_await extensions;
    co_return client;
}

bool SftpClient::hasExtension(const QByteArray &name) const {
    for (const auto &extension : _extensions) {
        if (extension.first == name) {
            return true;
        }
    }
    return false;
}

QCoro::Task<QString> SftpClient::realPath(QString path) {
    const int id = _id;
    QFuture<QString> future =
        sftpCall<QString>(_connection, _workerOf(), [id, path](SshWorker *w, auto p) { w->sftpRealPath(id, path, p); });
    co_return co_await future;
}

QCoro::Task<QList<SftpEntry>> SftpClient::list(QString directory) {
    const int id = _id;
    QFuture<QList<SftpEntry>> future = sftpCall<QList<SftpEntry>>(
        _connection, _workerOf(), [id, directory](SshWorker *w, auto p) { w->sftpList(id, directory, p); });
    co_return co_await future;
}

QCoro::Task<void> SftpClient::mkdir(QString path, int mode) {
    const int id = _id;
    QFuture<void> future = sftpCall<void>(_connection, _workerOf(),
                                          [id, path, mode](SshWorker *w, auto p) { w->sftpMkdir(id, path, mode, p); });
    co_await future;
}

QCoro::Task<std::shared_ptr<SftpFile>> SftpClient::open(QString path, SftpOpenMode flags, int mode) {
    const int id = _id;
    QFuture<QByteArray> future =
        sftpCall<QByteArray>(_connection, _workerOf(), [id, path, flags, mode](SshWorker *w, auto p) {
            w->sftpOpen(id, path, quint32(flags), mode, p);
        });
    const QByteArray handle = co_await future;
    auto file = std::make_shared<SftpFile>();
    file->handle = handle;
    co_return file;
}

QCoro::Task<QByteArray> SftpClient::read(std::shared_ptr<SftpFile> file, qint64 maxBytes) {
    co_return co_await readChunk(_connection, _workerOf(), _id, std::move(file), maxBytes);
}

QCoro::Task<QByteArray> SftpClient::readAll(std::shared_ptr<SftpFile> file, qint64 maxBytes) {
    QPointer<SshConnection> connection = _connection;
    SshWorker *worker = _workerOf();
    const int id = _id;
    // A negative limit counts as 0, so only an empty file can pass.
    maxBytes = qMax<qint64>(0, maxBytes);
    // The size the server reports: a file already past the limit is refused
    // unread, and the rest is read into one buffer of that size (the limit
    // still holds while reading: a file may grow, and devices report 0).
    std::optional<quint64> reported;
    try {
        const SftpAttributes attributes = co_await fstat(file);
        reported = attributes.size;
    } catch (const SftpError &) {
        // Not told: read and see.
    }
    const quint64 offset = file->offset;
    // The reported > offset test keeps the unsigned subtraction from wrapping. For example, with
    // limit 1000 and a reported size of 5000, a file at offset 0 is refused unread, while at
    // offset 4500 the 500 remaining bytes go ahead.
    if (reported && *reported > offset && *reported - offset > quint64(maxBytes)) {
        throw SftpTooLargeError(maxBytes);
    }
    QByteArray all;
    if (reported && *reported > offset) {
        all.reserve(qsizetype(*reported - offset) + 1);
    }
    // One byte past the limit is asked for, so a file of exactly the limit
    // passes and a longer one is told apart without reading it all.
    for (;;) {
        // Requests are at most 1 MiB. With limit 1000 and nothing read yet, 1001 bytes are asked
        // for. A 1000-byte file returns 1000 and then an empty chunk, while a longer one reaches
        // 1001 and throws.
        const qint64 wanted = qMin<qint64>(1024 * 1024, maxBytes + 1 - all.size());
        const QByteArray chunk = co_await readChunk(connection, worker, id, file, wanted);
        // An empty chunk is taken as end of file and ends the loop.
        if (chunk.isEmpty()) {
            break;
        }
        if (all.size() + chunk.size() > maxBytes) {
            throw SftpTooLargeError(maxBytes);
        }
        all.append(chunk);
    }
    co_return all;
}

QCoro::Task<void> SftpClient::write(std::shared_ptr<SftpFile> file, QByteArray data) {
    requireOpen(*file);
    const int id = _id;
    const QByteArray handle = file->handle;
    const quint64 offset = file->offset;
    // The lambda captures data by value, so the queued call holds its own QByteArray.
    QFuture<void> future = sftpCall<void>(_connection, _workerOf(), [id, handle, offset, data](SshWorker *w, auto p) {
        w->sftpWrite(id, handle, offset, data, p);
    });
    co_await future;
    // The offset advances by the full size only after the worker reports success. A failed write
    // throws from the await and leaves the offset unchanged.
    file->offset += quint64(data.size());
}

QCoro::Task<void> SftpClient::close(std::shared_ptr<SftpFile> file) {
    // A second close does nothing. closed is set before the request is sent, so later reads and
    // writes on this file fail in requireOpen even if the close request itself fails.
    if (file->closed) {
        co_return;
    }
    file->closed = true;
    const int id = _id;
    const QByteArray handle = file->handle;
    QFuture<void> future =
        sftpCall<void>(_connection, _workerOf(), [id, handle](SshWorker *w, auto p) { w->sftpClose(id, handle, p); });
    co_await future;
}

QCoro::Task<SftpAttributes> SftpClient::_stat(QString path, bool follow) {
    const int id = _id;
    QFuture<SftpAttributes> future = sftpCall<SftpAttributes>(
        _connection, _workerOf(), [id, path, follow](SshWorker *w, auto p) { w->sftpStat(id, path, follow, p); });
    co_return co_await future;
}

// follow is true here. lstat passes false, so its request concerns a symbolic link itself.
QCoro::Task<SftpAttributes> SftpClient::stat(QString path) { return _stat(std::move(path), true); }

QCoro::Task<SftpAttributes> SftpClient::lstat(QString path) { return _stat(std::move(path), false); }

QCoro::Task<SftpAttributes> SftpClient::fstat(std::shared_ptr<SftpFile> file) {
    requireOpen(*file);
    const int id = _id;
    const QByteArray handle = file->handle;
    QFuture<SftpAttributes> future = sftpCall<SftpAttributes>(
        _connection, _workerOf(), [id, handle](SshWorker *w, auto p) { w->sftpFstat(id, handle, p); });
    co_return co_await future;
}

QCoro::Task<void> SftpClient::fsetstat(std::shared_ptr<SftpFile> file, SftpAttributes attributes) {
    requireOpen(*file);
    const int id = _id;
    const QByteArray handle = file->handle;
    QFuture<void> future = sftpCall<void>(_connection, _workerOf(), [id, handle, attributes](SshWorker *w, auto p) {
        w->sftpFsetstat(id, handle, attributes, p);
    });
    co_await future;
}

QCoro::Task<void> SftpClient::remove(QString path) {
    const int id = _id;
    QFuture<void> future =
        sftpCall<void>(_connection, _workerOf(), [id, path](SshWorker *w, auto p) { w->sftpRemove(id, path, p); });
    co_await future;
}

QCoro::Task<void> SftpClient::rename(QString from, QString to) {
    const int id = _id;
    QFuture<void> future = sftpCall<void>(_connection, _workerOf(),
                                          [id, from, to](SshWorker *w, auto p) { w->sftpRename(id, from, to, p); });
    co_await future;
}

QCoro::Task<void> SftpClient::fsync(std::shared_ptr<SftpFile> file) {
    requireOpen(*file);
    // canFsync is checked before anything is queued, so a refusal throws Unsupported without a
    // round trip.
    if (!canFsync()) {
        throw SftpError(QStringLiteral("Operation unsupported"), SftpError::Unsupported);
    }
    const int id = _id;
    const QByteArray handle = file->handle;
    QFuture<void> future =
        sftpCall<void>(_connection, _workerOf(), [id, handle](SshWorker *w, auto p) { w->sftpFsync(id, handle, p); });
    co_await future;
}

void SftpClient::close() {
    if (_closed) {
        return;
    }
    // The flag makes a second call, including the destructor's, do nothing. The close is queued
    // without waiting, and only while the connection still exists.
    _closed = true;
    if (_connection) {
        SshWorker *worker = _connection->_worker;
        QMetaObject::invokeMethod(
            worker, [worker, id = _id] { worker->closeChannel(id); }, Qt::QueuedConnection);
    }
}
