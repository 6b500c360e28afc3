#pragma once

#include "lib/ssh/known_hosts.h"
#include "lib/ssh/sftp_client.h"
#include "lib/ssh/ssh_errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QThread;
class SshWorker;
namespace ssh_detail {
class WorkerState;
}
class SshChannel;
class SshForward;
class SftpClient;

// A pseudo-terminal request: terminal type and size in cells (pixel sizes 0).
struct SshPty {
    QString term = QStringLiteral("xterm-256color");
    int columns = 80;
    int rows = 24;
};

// How to log in. A non-empty private key (OpenSSH or PEM text, without
// passphrase) is the only method tried; otherwise the password is.
struct SshCredentials {
    QByteArray privateKey;
    QString password;
};

// Standard output of a command run without a terminal, and its exit status
// (absent when the host sent none, e.g. the command died of a signal, or
// when the output was cut).
struct SshExecResult {
    QByteArray output;
    std::optional<int> exitStatus;
    // The command wrote more than the byte limit: `output` holds the first
    // limit bytes and the channel was closed without waiting for the rest.
    bool truncated = false;
};

// Settings of one connection that tests may shorten or redirect.
// Sees the output of a shell or command channel on the connection's worker
// thread: every chunk, in order, as it is read, whether or not it also goes
// to the UI thread (SshChannel::setDeliverOutput). It runs while the UI
// thread goes on, so whatever it shares with that thread it guards itself.
class SshOutputTap {
public:
    virtual ~SshOutputTap() = default;
    // True when the UI thread should hear of this chunk: the channel then
    // emits tapAlert(), after the output() of that chunk when it delivers
    // that.
    virtual bool see(QByteArrayView chunk) = 0;
};

struct SshConnectionOptions {
    // An SSH_MSG_IGNORE is sent this often once authenticated; TCP
    // keep-alive is on as well.
    std::chrono::milliseconds keepAliveInterval{std::chrono::seconds(30)};
    KnownHostsFiles knownHosts = KnownHostsFiles::defaults();
};

namespace ssh_detail {
// Shared between a channel's UI object and the worker: how many output bytes
// are on their way to the UI thread. The worker stops reading the channel
// while too many are, so a slow reader holds the host back through the SSH
// window instead of filling memory.
struct ChannelFlow {
    static constexpr qint64 limit = 1024 * 1024;
    static constexpr qint64 resumeBelow = limit / 4;
    std::atomic<qint64> inFlight{0};
    std::atomic<bool> paused{false};
    // Set before the channel opens and not changed after.
    std::shared_ptr<SshOutputTap> tap;
    // Whether output goes to the UI thread; only a tapped channel turns it
    // off.
    std::atomic<bool> deliver{true};
};

// The worker's word that the connection has ended, written before it fails
// or completes anything because of that end, so a caller that hears of a
// failure finds the connection closed whichever thread ran first.
class CloseNote {
public:
    void set(const QString &reason) {
        std::lock_guard<std::mutex> guard(_lock);
        if (!_closed) {
            _closed = true;
            _reason = reason;
        }
    }
    std::optional<QString> reason() const {
        std::lock_guard<std::mutex> guard(_lock);
        return _closed ? std::optional<QString>(_reason) : std::nullopt;
    }

private:
    mutable std::mutex _lock;
    bool _closed = false;
    QString _reason;
};
} // namespace ssh_detail

// One SSH connection. The object lives on the UI thread; the ssh_session,
// its channels, SFTP and the device-side sockets of its forwards live on a
// worker thread of their own, driven by socket notifiers and queued calls.
// Every operation is a coroutine; failures arrive as exceptions (Error with
// the library's or the system's text, TimeoutError for time-outs,
// HostKeyError for a refused host key). The user's ~/.ssh/config is never
// read and nothing ever prompts.
//
//     SshConnection connection;
//     co_await connection.connectTo(host, port);             // TCP, 10 s
//     co_await connection.authenticate(user, credentials);   // SSH, 15 s
//     auto result = co_await connection.exec("uname");
class SshConnection : public QObject {
    Q_OBJECT
public:
    explicit SshConnection(SshConnectionOptions options = {}, QObject *parent = nullptr);
    ~SshConnection() override;

    // Opens the TCP connection (own socket, TCP keep-alive on). A time-out
    // or refusal fails with the socket's text.
    QCoro::Task<void> connectTo(QString host, quint16 port,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Key exchange, host-key check (KnownHostsFiles policy) and user
    // authentication on the connected socket. Not done in time: TimeoutError
    // "Authentication timed out", and the connection is closed.
    QCoro::Task<void> authenticate(QString user, SshCredentials credentials,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(15));

    bool isAuthenticated() const { return _authenticated && !isClosed(); }
    // Closed by close(), by the host or by a failure. True (with the reason)
    // by the time any operation reports a failure that closed it, also when
    // the closed() signal is still on its way.
    bool isClosed() const { return _closed || _closeNote->reason().has_value(); }
    QString closeReason() const { return _closed ? _closeReason : _closeNote->reason().value_or(QString()); }
    // The host key's SHA256 fingerprint, once authenticate() got that far.
    QString hostKeyFingerprint() const { return _fingerprint; }

    // A login shell or a command on a new session channel. With a tap, the
    // tap sees the output from its first byte, and output() delivers it
    // while setDeliverOutput() says so (from the start until it is turned
    // off).
    QCoro::Task<std::unique_ptr<SshChannel>> openShell(SshPty pty = {}, std::shared_ptr<SshOutputTap> tap = nullptr);
    QCoro::Task<std::unique_ptr<SshChannel>> openCommand(QString command, std::optional<SshPty> pty = std::nullopt,
                                                         std::shared_ptr<SshOutputTap> tap = nullptr);
    // Runs a command without a terminal until its channel ends; standard
    // error is read and dropped so the channel never stalls. At most
    // maxOutputBytes of standard output are kept: once the command writes
    // more, reading stops and the channel is closed (the result says
    // `truncated`, with no exit status).
    static constexpr qint64 kDefaultExecOutputLimit = 64 * 1024 * 1024;
    QCoro::Task<SshExecResult> exec(QString command, qint64 maxOutputBytes = kDefaultExecOutputLimit);
    QCoro::Task<std::unique_ptr<SftpClient>> openSftp();

    // The device listens on bindAddress:bindPort ("127.0.0.1" when empty;
    // port 0 picks one) and carries each connection through a direct-tcpip
    // channel to targetHost:targetPort as seen from the host.
    QCoro::Task<std::unique_ptr<SshForward>> startLocalForward(QString bindAddress, quint16 bindPort,
                                                               QString targetHost, quint16 targetPort);
    // The host listens (tcpip-forward; an empty address asks for all its
    // addresses) and each connection comes back to targetHost:targetPort
    // as seen from the device. A refusal fails with ForwardRefusedError.
    QCoro::Task<std::unique_ptr<SshForward>> startRemoteForward(QString bindAddress, quint16 bindPort,
                                                                QString targetHost, quint16 targetPort);

    // Disconnects; every channel and forward ends. Harmless when closed.
    QCoro::Task<void> close();

signals:
    // The connection ended (closed here, by the host, or by a failure).
    void closed(const QString &reason);

private:
    friend class SshWorker;
    friend class ssh_detail::WorkerState;
    friend class SshChannel;
    friend class SshForward;
    friend class SftpClient;

    template <typename Fn>
    void toWorker(Fn &&fn);

    // Called on this thread by the worker.
    void _deliverOutput(int channelId, const QByteArray &chunk);
    void _deliverTapAlert(int channelId);
    void _deliverChannelEnd(int channelId, std::optional<int> exitStatus, const QString &error);
    void _deliverForwardFailure(int forwardId, const QString &error);
    void _deliverClosed(const QString &reason);
    // Emits closed() now when the worker has ended the connection.
    void _takeClose();
    void _deliverFingerprint(const QString &fingerprint) { _fingerprint = fingerprint; }

    QCoro::Task<std::unique_ptr<SshChannel>> _openChannel(int kind, QString command, std::optional<SshPty> pty,
                                                          std::shared_ptr<SshOutputTap> tap);
    QCoro::Task<std::unique_ptr<SshForward>> _startForward(bool remote, QString bindAddress, quint16 bindPort,
                                                           QString targetHost, quint16 targetPort);

    SshConnectionOptions _options;
    QThread *_thread = nullptr;
    SshWorker *_worker = nullptr;
    int _nextId = 1;
    bool _authenticated = false;
    bool _closed = false;
    QString _closeReason;
    std::shared_ptr<ssh_detail::CloseNote> _closeNote = std::make_shared<ssh_detail::CloseNote>();
    QString _fingerprint;
    std::map<int, QPointer<SshChannel>> _channels;
    std::map<int, QPointer<SshForward>> _forwards;
};

// A session channel: a shell or a command, with or without a terminal.
// Output arrives as output() signals in order; finished() follows the last.
// Destroying the object closes the channel.
class SshChannel : public QObject {
    Q_OBJECT
public:
    ~SshChannel() override;

    // Queued for the host in order (the channel's own write queue).
    void write(const QByteArray &data);
    // End of input, after everything written before it.
    void sendEof();
    // A tapped channel: whether its output also goes to output() from now
    // on (what the worker has read before goes as it was told then). An
    // untapped channel always delivers.
    void setDeliverOutput(bool deliver);
    bool deliversOutput() const { return _flow->deliver.load(); }
    // window-change with these cells (pixel sizes 0).
    void resize(int columns, int rows);
    void close();

    bool isFinished() const { return _finished; }
    // Once finished: the command's exit status, absent when the host sent none.
    std::optional<int> exitStatus() const { return _exitStatus; }
    // Once finished because the connection failed: why.
    QString error() const { return _error; }

    // Completes when the channel has finished (at once if it has).
    QCoro::Task<void> waitFinished();

signals:
    // Output that arrives before anything is connected to this signal is
    // kept and emitted once something is.
    void output(const QByteArray &chunk);
    // The tap asked for the UI thread's attention on a chunk (kept, like
    // output, until something is connected).
    void tapAlert();
    void finished();

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    friend class SshConnection;
    SshChannel(SshConnection *connection, int id, std::shared_ptr<ssh_detail::ChannelFlow> flow);
    void _receive(const QByteArray &chunk);
    void _end(std::optional<int> exitStatus, const QString &error);
    void _flushEarly();
    // An alert of the tap before anything listened is kept for the first
    // listener, like early output.
    void _alert();
    bool _alertKept = false;
    QByteArray _early;
    bool _finishPending = false;

    QPointer<SshConnection> _connection;
    int _id;
    std::shared_ptr<ssh_detail::ChannelFlow> _flow;
    bool _finished = false;
    bool _closed = false;
    std::optional<int> _exitStatus;
    QString _error;
};

// A running local or remote forward. Destroying it stops it.
class SshForward : public QObject {
    Q_OBJECT
public:
    ~SshForward() override;

    bool isRemote() const { return _remote; }
    // The port that listens (the one asked for, or the one picked for 0).
    quint16 boundPort() const { return _boundPort; }
    // Local: closes the listener and every forwarded connection; remote:
    // cancels the forward on the host and closes its connections. Completes
    // when that is done (the port is free again).
    QCoro::Task<void> stop();

signals:
    // One forwarded connection could not be made (channel open refused, or
    // the device-side connect failed); the forward goes on.
    void connectionFailed(const QString &error);

private:
    friend class SshConnection;
    SshForward(SshConnection *connection, int id, bool remote, quint16 boundPort)
        : _connection(connection), _id(id), _remote(remote), _boundPort(boundPort) {}

    QPointer<SshConnection> _connection;
    int _id;
    bool _remote;
    quint16 _boundPort;
    bool _stopped = false;
};
