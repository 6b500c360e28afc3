#include "lib/platform/single_instance.h"

#include "lib/async/errors.h"
#include "lib/files/atomic_file.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray kRaise = QByteArrayLiteral("raise\n");

// The user of the process at the other end of a local socket is this one.
bool peerIsSameUser(qintptr descriptor) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return false;
    }
    return peer.uid == ::geteuid();
}

// Room for a socket's path (with its terminating zero).
constexpr size_t kSocketPathRoom = sizeof(sockaddr_un::sun_path);

} // namespace

SingleInstance::SingleInstance(QString directory, QObject *parent)
    : QObject(parent), _directory(std::move(directory)) {}

SingleInstance::~SingleInstance() {
    if (_server) {
        _server->close();  // removes the socket
    }
    if (_lockFd >= 0) {
        ::close(_lockFd);
    }
}

QString SingleInstance::lockPath() const { return _directory + QStringLiteral("/instance.lock"); }

QString SingleInstance::socketPath() const {
    const QString beside = _directory + QStringLiteral("/instance.socket");
    if (static_cast<size_t>(QFile::encodeName(beside).size()) < kSocketPathRoom) {
        return beside;
    }
    // A home too deep for a socket's path: the user's private runtime
    // directory, under a name that stands for this directory.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return beside;  // too long: this copy cannot be reached, and says so
    }
    const QByteArray key =
        QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(_directory)), QCryptographicHash::Sha256).toHex();
    return runtime + QStringLiteral("/quorvane-") + QString::fromLatin1(key.left(24)) +
           QStringLiteral(".socket");
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience) {
    atomic_file::makeDirectories(_directory, 0700);
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (_tryLock()) {
            _listen();
            return Claim::First;
        }
        if (_askToRaise()) {
            return Claim::HandedOver;
        }
        // The holder has not started listening yet (or is going): try again
        // shortly, the lock as well, which is free once the holder is gone.
        if (deadline.hasExpired()) {
            return Claim::NoAnswer;
        }
        QThread::msleep(50);
    }
}

bool SingleInstance::_tryLock() {
    if (_lockFd < 0) {
        _lockFd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (_lockFd < 0) {
            throw Error(QStringLiteral("Cannot open '%1': %2").arg(lockPath(), QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
    while (::flock(_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            return false;
        }
        // A file system without locks: nothing can tell copies apart here.
        qDebug() << "single instance: no lock on" << lockPath() << std::strerror(errno);
        return true;
    }
    return true;
}

void SingleInstance::_listen() {
    const QString path = socketPath();
    // Whatever stands there was left by a copy that is gone: the lock is ours.
    QLocalServer::removeServer(path);
    _server = new QLocalServer(this);
    if (!_server->listen(path)) {
        qDebug() << "single instance: cannot listen on" << path << _server->errorString();
        delete _server;
        _server = nullptr;
        return;
    }
    (void)::chmod(QFile::encodeName(path).constData(), 0600);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_accept);
}

bool SingleInstance::_askToRaise() {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(2000)) {
        return false;
    }
    if (!peerIsSameUser(socket.socketDescriptor())) {
        qDebug() << "single instance: the socket" << socketPath() << "belongs to another user";
        return false;
    }
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(2000)) {
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(2000);
    }
    return true;
}

void SingleInstance::_accept() {
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        _read(socket);
    }
}

void SingleInstance::_read(QLocalSocket *socket) {
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(64);
        if (line == kRaise) {
            emit raiseRequested();
        }
    }
    if (socket->bytesAvailable() > 64) {
        socket->abort();  // not one of ours
    }
}
