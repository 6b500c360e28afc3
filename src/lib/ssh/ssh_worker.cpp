#include "lib/ssh/ssh_worker.h"

#include "lib/ssh/byte_queue.h"
#include "lib/ssh/libssh_support.h"
#include "lib/ssh/net_socket.h"
#include "lib/ssh/sftp_protocol.h"

#include <QFile>
#include <QFutureWatcher>
#include <QtEndian>
#include <QSocketNotifier>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>

namespace ssh_detail {

namespace {

// A forwarded connection stops reading one side while the other has this
// much waiting (the SSH window bounds what libssh itself holds).
constexpr qint64 kForwardPending = 256 * 1024;
constexpr qsizetype kReadChunk = 128 * 1024;
// Channel data handed to libssh per pump beyond what the socket took.
constexpr qint64 kWriteBudget = 2 * 1024 * 1024;
constexpr quint32 kSftpChunk = 32 * 1024;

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

void resolve(const PromisePtr<void> &promise) {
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

} // namespace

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
};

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
        case ChannelKind::Exec:
        case ChannelKind::Sftp:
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

namespace {
int onChannelDataCallback(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *userdata);
void onChannelEofCallback(ssh_session, ssh_channel, void *userdata);
void onChannelCloseCallback(ssh_session, ssh_channel, void *userdata);
void onChannelExitStatusCallback(ssh_session, ssh_channel, int status, void *userdata);
int onMessageCallback(ssh_session, ssh_message message, void *userdata);
} // namespace

class WorkerState {
public:
    enum class Phase { Idle, Connecting, Connected, Handshake, Authenticating, Ready, Closed };

    WorkerState(SshWorker *worker, SshConnection *facade, SshConnectionOptions options)
        : q(worker), facade(facade), options(std::move(options)) {
        ssh_support::ensureInitialised();
    }

    SshWorker *q;
    SshConnection *facade;
    SshConnectionOptions options;
    Phase phase = Phase::Idle;
    QString host;
    quint16 port = 0;
    QString user;
    SshCredentials credentials;
    ssh_support::KeyPtr key;
    int fd = -1;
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
    std::map<int, std::unique_ptr<Channel>> channels;
    std::map<int, std::unique_ptr<Pipe>> pipes; // by channel id
    std::map<int, std::unique_ptr<Forward>> forwards;
    std::deque<std::unique_ptr<GlobalRequest>> globalRequests;
    int nextInternalId = -1;

    template <typename Fn>
    void toFacade(Fn &&fn) {
        QMetaObject::invokeMethod(facade, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

    QString sessionError() const {
        const QString text = session ? QString::fromUtf8(ssh_get_error(session)) : QString();
        return text.isEmpty() ? QStringLiteral("Connection closed") : text;
    }

    bool closed() const { return phase == Phase::Closed; }

    Channel *channel(int id) const {
        auto found = channels.find(id);
        return found == channels.end() ? nullptr : found->second.get();
    }

    // ---- connection ----------------------------------------------------

    void connectTcp(const QString &toHost, quint16 toPort, qint64 timeoutMs, PromisePtr<void> promise) {
        ssh_support::ensureInitialised();
        if (phase != Phase::Idle) {
            reject(promise, Error(closed() ? QStringLiteral("Connection closed")
                                           : QStringLiteral("Already connected")));
            return;
        }
        host = toHost;
        port = toPort;
        phase = Phase::Connecting;
        pendingConnect = std::move(promise);
        startTimer(timeoutMs, [this] {
            const QString text = QStringLiteral("Connection timed out (%1 port %2)").arg(host).arg(port);
            auto promise = std::move(pendingConnect);
            teardown(text, true);
            reject(promise, SocketError(text, net::osText(ETIMEDOUT)));
        });
        connector = new TcpConnector(q, host, port, [this](int connected, const QString &error) {
            connector->deleteLater();
            connector = nullptr;
            stopTimer();
            if (connected < 0) {
                auto promise = std::move(pendingConnect);
                teardown(error, true);
                reject(promise, SocketError(error));
                return;
            }
            fd = connected;
            net::enableKeepAlive(fd);
            phase = Phase::Connected;
            resolve(pendingConnect);
            pendingConnect.reset();
        });
        connector->start();
    }

    void startTimer(qint64 ms, std::function<void()> onTimeout) {
        if (!operationTimer) {
            operationTimer = new QTimer(q);
            operationTimer->setSingleShot(true);
        }
        operationTimer->disconnect();
        QObject::connect(operationTimer, &QTimer::timeout, q, std::move(onTimeout));
        operationTimer->start(int(qBound<qint64>(0, ms, qint64(INT_MAX))));
    }

    void stopTimer() {
        if (operationTimer) {
            operationTimer->stop();
        }
    }

    void authenticate(const QString &asUser, SshCredentials with, qint64 timeoutMs, PromisePtr<void> promise) {
        ssh_support::ensureInitialised();
        if (phase != Phase::Connected) {
            reject(promise, Error(closed() ? closeReasonOr(QStringLiteral("Connection closed"))
                                           : QStringLiteral("Not connected")));
            return;
        }
        user = asUser;
        credentials = std::move(with);
        pendingLogin = std::move(promise);
        if (!credentials.privateKey.trimmed().isEmpty()) {
            QString error;
            key = ssh_support::importPrivateKey(credentials.privateKey, &error);
            if (!key) {
                failLogin(Error(error));
                return;
            }
        }
        startTimer(timeoutMs, [this] {
            const QString text = QStringLiteral("Authentication timed out");
            failLogin(std::make_exception_ptr(TimeoutError(text)), text);
        });
        session = ssh_new();
        const QByteArray hostText = host.toUtf8();
        const QByteArray userText = user.toUtf8();
        const int portNumber = port;
        const int noConfig = 0;
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
        ssh_options_set(session, SSH_OPTIONS_HOST, hostText.constData());
        ssh_options_set(session, SSH_OPTIONS_PORT, &portNumber);
        ssh_options_set(session, SSH_OPTIONS_USER, userText.constData());
        ssh_options_set(session, SSH_OPTIONS_FD, &fd);
        // AES-GCM first: with AES instructions it is the fastest of the
        // standard ciphers; the others stay for hosts without it.
        const char *ciphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                              "aes128-ctr,aes192-ctr,aes256-ctr";
        ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, ciphers);
        ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, ciphers);
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, QFile::encodeName(options.knownHosts.user).constData());
        ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS,
                        QFile::encodeName(options.knownHosts.own).constData());
        ssh_set_blocking(session, 0);
        // libssh owns the descriptor from here on.
        readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, q);
        writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, q);
        QObject::connect(readNotifier, &QSocketNotifier::activated, q, [this] { pump(); });
        QObject::connect(writeNotifier, &QSocketNotifier::activated, q, [this] { pump(); });
        phase = Phase::Handshake;
        pump();
    }

    QString closeReason;
    QString closeReasonOr(const QString &fallback) const { return closeReason.isEmpty() ? fallback : closeReason; }

    void stepLogin() {
        if (phase == Phase::Handshake) {
            const int rc = ssh_connect(session);
            if (rc == SSH_AGAIN) {
                return;
            }
            if (rc != SSH_OK) {
                failLogin(Error(sessionError()));
                return;
            }
            try {
                ssh_key raw = nullptr;
                if (ssh_get_server_publickey(session, &raw) == SSH_OK) {
                    ssh_support::KeyPtr hostKey(raw);
                    const QString print = ssh_support::fingerprint(hostKey.get());
                    toFacade([f = facade, print] { f->_deliverFingerprint(print); });
                }
                ssh_support::verifyHostKey(session, host, port, options.knownHosts);
            } catch (const Error &error) {
                failLogin(std::current_exception(), error.message());
                return;
            }
            phase = Phase::Authenticating;
        }
        if (phase == Phase::Authenticating) {
            const QByteArray password = credentials.password.toUtf8();
            const int rc = key ? ssh_userauth_publickey(session, nullptr, key.get())
                               : ssh_userauth_password(session, nullptr, password.constData());
            if (rc == SSH_AUTH_AGAIN) {
                return;
            }
            if (rc != SSH_AUTH_SUCCESS) {
                QString text = sessionError();
                if (rc == SSH_AUTH_PARTIAL) {
                    text = QStringLiteral("Authentication incomplete: the host asks for a further method");
                }
                failLogin(Error(text));
                return;
            }
            stopTimer();
            key.reset();
            event = ssh_event_new();
            ssh_event_add_session(event, session);
            ssh_set_message_callback(session, onMessageCallback, this);
            keepAliveTimer = new QTimer(q);
            QObject::connect(keepAliveTimer, &QTimer::timeout, q, [this] {
                if (phase == Phase::Ready) {
                    ssh_send_ignore(session, "");
                    pump();
                }
            });
            keepAliveTimer->start(int(qMax<qint64>(1, options.keepAliveInterval.count())));
            phase = Phase::Ready;
            resolve(pendingLogin);
            pendingLogin.reset();
        }
    }

    void failLogin(const Error &error) { failLogin(std::make_exception_ptr(error), error.message()); }
    // The connection is marked closed before the caller hears of the failure.
    void failLogin(std::exception_ptr error, const QString &text) {
        auto promise = std::move(pendingLogin);
        teardown(text, true);
        reject(promise, error);
    }

    // ---- the pump --------------------------------------------------------

    void pump() {
        if (inPump) {
            pumpAgain = true;
            return;
        }
        inPump = true;
        int rounds = 0;
        do {
            pumpAgain = false;
            writeBudget = kWriteBudget;
            if (phase == Phase::Handshake || phase == Phase::Authenticating) {
                stepLogin();
            }
            if (phase == Phase::Ready) {
                for (int i = 0; i < 256; ++i) {
                    const int rc = ssh_event_dopoll(event, 0);

                    if (rc != SSH_OK) {
                        break;
                    }
                }
                if (!ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
                    teardown(sessionError(), true);
                    break;
                }
                stepGlobalRequests();
                std::vector<int> ids;
                ids.reserve(channels.size());
                for (const auto &entry : channels) {
                    ids.push_back(entry.first);
                }
                for (int id : ids) {
                    if (Channel *c = channel(id)) {
                        stepChannel(c);
                    }
                    if (phase != Phase::Ready) {
                        break;
                    }
                }
            }
        } while (pumpAgain && phase != Phase::Closed && ++rounds < 16);
        if (pumpAgain && phase != Phase::Closed) {
            QMetaObject::invokeMethod(q, [this] { pump(); }, Qt::QueuedConnection);
        }
        updateNotifiers();
        inPump = false;
    }

    void updateNotifiers() {
        if (!session || !writeNotifier || phase == Phase::Closed) {
            return;
        }
        writeNotifier->setEnabled((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0);
    }

    bool canWrite() const { return writeBudget > 0; }

    // ---- channels --------------------------------------------------------

    Channel *addChannel(int id, ChannelSpec spec, ssh_channel handle) {
        auto owned = std::make_unique<Channel>();
        Channel *c = owned.get();
        c->state = this;
        c->id = id;
        c->spec = std::move(spec);
        c->handle = handle ? handle : ssh_channel_new(session);
        ssh_callbacks_init(&c->callbacks);
        c->callbacks.userdata = c;
        c->callbacks.channel_data_function = onChannelDataCallback;
        c->callbacks.channel_eof_function = onChannelEofCallback;
        c->callbacks.channel_close_function = onChannelCloseCallback;
        c->callbacks.channel_exit_status_function = onChannelExitStatusCallback;
        ssh_set_channel_callbacks(c->handle, &c->callbacks);
        channels[id] = std::move(owned);
        return c;
    }

    bool ready(const PromisePtr<void> &promise) {
        if (phase != Phase::Ready) {
            reject(promise, Error(closeReasonOr(QStringLiteral("Not connected"))));
            return false;
        }
        return true;
    }

    void openChannel(int id, ChannelSpec spec, std::shared_ptr<ChannelFlow> flow, PromisePtr<void> promise) {
        if (!ready(promise)) {
            return;
        }
        Channel *c = addChannel(id, std::move(spec), nullptr);
        c->flow = std::move(flow);
        c->opened = std::move(promise);
        if (c->spec.kind == ChannelKind::Sftp) {
            c->sftp = std::make_unique<SftpState>();
        }
        pump();
    }

    void exec(int id, const QString &command, PromisePtr<SshExecResult> promise) {
        if (phase != Phase::Ready) {
            reject(promise, Error(closeReasonOr(QStringLiteral("Not connected"))));
            return;
        }
        Channel *c = addChannel(id, ChannelSpec{ChannelKind::Exec, command, std::nullopt, {}, 0}, nullptr);
        c->execDone = std::move(promise);
        pump();
    }

    QString channelError() const { return sessionError(); }

    void stepChannel(Channel *c) {
        if (c->stage != Channel::Stage::Open) {
            if (!stepSetup(c)) {
                return;
            }
        }
        if (c->abandoned) {
            releaseChannel(c);
            return;
        }
        flushWrites(c);
        if (!channel(c->id)) {
            return;
        }
        if (c->held && c->hasRoom()) {
            drainHeld(c);
        }
        deliver(c);
        if (c->pipe) {
            stepPipe(c->pipe);
            return;
        }
        // Exec output and partial SFTP messages stay in `in` until the end.
        const bool drained = c->in.isEmpty() || c->spec.kind == ChannelKind::Exec || c->spec.kind == ChannelKind::Sftp;
        if (channel(c->id) && c->remoteClosed && drained && !c->held) {
            finishChannel(c, {});
        }
    }

    // Drives the opening requests; true once the channel is open.
    bool stepSetup(Channel *c) {
        for (;;) {
            int rc = SSH_OK;

            switch (c->stage) {
            case Channel::Stage::Opening:
                if (c->spec.kind == ChannelKind::Forward) {
                    rc = ssh_channel_open_forward(c->handle, c->spec.host.toUtf8().constData(), c->spec.port,
                                                  "localhost", 0);
                } else {
                    rc = ssh_channel_open_session(c->handle);
                }
                if (rc == SSH_OK) {
                    c->stage = c->spec.pty ? Channel::Stage::Pty : Channel::Stage::Start;
                }
                break;
            case Channel::Stage::Pty:
                rc = ssh_channel_request_pty_size(c->handle, c->spec.pty->term.toUtf8().constData(),
                                                  c->spec.pty->columns, c->spec.pty->rows);
                if (rc == SSH_OK) {
                    c->stage = Channel::Stage::Start;
                }
                break;
            case Channel::Stage::Start:
                switch (c->spec.kind) {
                case ChannelKind::Shell:
                    rc = ssh_channel_request_shell(c->handle);
                    break;
                case ChannelKind::Command:
                case ChannelKind::Exec:
                    rc = ssh_channel_request_exec(c->handle, c->spec.command.toUtf8().constData());
                    break;
                case ChannelKind::Sftp:
                    rc = ssh_channel_request_subsystem(c->handle, "sftp");
                    break;
                case ChannelKind::Forward:
                    break;
                }
                if (rc == SSH_OK) {
                    c->stage = Channel::Stage::Open;
                    opened(c);
                    return channel(c->id) != nullptr;
                }
                break;
            case Channel::Stage::Open:
                return true;
            }
            if (rc == SSH_AGAIN) {
                return false;
            }
            if (rc != SSH_OK) {
                setupFailed(c, channelError());
                return false;
            }
        }
    }

    void opened(Channel *c) {
        if (c->abandoned) {
            return;
        }
        switch (c->spec.kind) {
        case ChannelKind::Shell:
        case ChannelKind::Command:
            resolve(c->opened);
            if (c->pendingSize) {
                ssh_channel_change_pty_size(c->handle, c->pendingSize->first, c->pendingSize->second);
            }
            break;
        case ChannelKind::Sftp:
            c->out.append(sftp::initPacket());
            break;
        case ChannelKind::Exec:
            break;
        case ChannelKind::Forward:
            if (c->pipe && c->pipe->readNotifier) {
                c->pipe->readNotifier->setEnabled(true);
            }
            break;
        }
    }

    void setupFailed(Channel *c, const QString &error) {
        if (c->abandoned) {
            releaseChannel(c, false);
            return;
        }
        switch (c->spec.kind) {
        case ChannelKind::Shell:
        case ChannelKind::Command:
        case ChannelKind::Sftp:
            reject(c->opened, Error(error));
            break;
        case ChannelKind::Exec:
            reject(c->execDone, Error(error));
            break;
        case ChannelKind::Forward:
            if (c->pipe) {
                const int forwardId = c->pipe->forward->id;
                toFacade([f = facade, forwardId, error] { f->_deliverForwardFailure(forwardId, error); });
                closePipe(c->pipe);
                return;
            }
            break;
        }
        releaseChannel(c, false);
    }

    void flushWrites(Channel *c) {
        while (!c->out.isEmpty() && canWrite() && !c->remoteClosed) {
            const uint32_t window = ssh_channel_window_size(c->handle);
            if (window == 0) {
                break;
            }
            const qint64 length = qMin<qint64>(qMin<qint64>(c->out.frontSize(), window), kReadChunk);
            const int rc = ssh_channel_write(c->handle, c->out.frontData(), uint32_t(length));
            if (rc < 0) {
                finishChannel(c, channelError());
                return;
            }
            if (rc == 0) {
                break;
            }
            c->out.consume(rc);
            writeBudget -= rc;
        }
        if (c->eofWanted && !c->eofSent && c->out.isEmpty() && !c->remoteClosed) {
            ssh_channel_send_eof(c->handle);
            c->eofSent = true;
        }
    }

    int onData(Channel *c, const char *data, uint32_t length, bool isStderr) {
        if (isStderr) {
            return int(length); // read and dropped, so the channel never stalls
        }
        if (!c->hasRoom()) {
            c->held = true;
            if (c->flow) {
                c->flow->paused = true;
            }
            return 0;
        }
        c->in.append(data, length);
        pumpAgain = true;
        return int(length);
    }

    void drainHeld(Channel *c) {
        while (c->held && c->hasRoom()) {
            QByteArray chunk(kReadChunk, Qt::Uninitialized);
            const int n = ssh_channel_read_nonblocking(c->handle, chunk.data(), uint32_t(chunk.size()), 0);
            if (n <= 0) {
                c->held = false;
                break;
            }
            chunk.truncate(n);
            c->in.append(std::move(chunk));
        }
    }

    void deliver(Channel *c) {
        if (c->in.isEmpty()) {
            return;
        }
        switch (c->spec.kind) {
        case ChannelKind::Shell:
        case ChannelKind::Command: {
            QByteArray chunk = c->in.takeAll();
            c->flow->inFlight += chunk.size();
            const int id = c->id;
            toFacade([f = facade, id, chunk] { f->_deliverOutput(id, chunk); });
            break;
        }
        case ChannelKind::Sftp:
            sftpProcess(c);
            break;
        case ChannelKind::Exec:
        case ChannelKind::Forward:
            break;
        }
    }

    void finishChannel(Channel *c, const QString &error) {
        switch (c->spec.kind) {
        case ChannelKind::Shell:
        case ChannelKind::Command: {
            const int id = c->id;
            const std::optional<int> status = c->exitStatus;
            if (!c->in.isEmpty()) {
                deliver(c);
            }
            toFacade([f = facade, id, status, error] { f->_deliverChannelEnd(id, status, error); });
            break;
        }
        case ChannelKind::Exec:
            if (error.isEmpty()) {
                resolve(c->execDone, SshExecResult{c->in.takeAll(), c->exitStatus});
            } else {
                reject(c->execDone, Error(error));
            }
            break;
        case ChannelKind::Sftp: {
            const QString text = error.isEmpty() ? QStringLiteral("SFTP session closed") : error;
            reject(c->opened, Error(text));
            auto pending = std::move(c->sftp->pending);
            for (auto &entry : pending) {
                entry.second.onFail(text);
            }
            break;
        }
        case ChannelKind::Forward:
            if (c->pipe) {
                closePipe(c->pipe);
                return;
            }
            break;
        }
        releaseChannel(c);
    }

    // Closes and frees the libssh channel and forgets it. A channel still
    // being opened is kept until the host has answered, then closed.
    void releaseChannel(Channel *c, bool sendClose = true) {
        if (c->stage != Channel::Stage::Open && !c->abandoned && sendClose && phase == Phase::Ready) {
            c->abandoned = true;
            c->pipe = nullptr;
            return;
        }
        if (c->handle) {
            ssh_remove_channel_callbacks(c->handle, &c->callbacks);
            if (sendClose && phase == Phase::Ready && c->stage == Channel::Stage::Open) {
                ssh_channel_close(c->handle);
            }
            ssh_channel_free(c->handle);
            c->handle = nullptr;
        }
        channels.erase(c->id);
    }

    void writeChannel(int id, QByteArray data) {
        if (Channel *c = channel(id); c && !c->eofWanted) {
            c->out.append(std::move(data));
            pump();
        }
    }

    void sendEof(int id) {
        if (Channel *c = channel(id)) {
            c->eofWanted = true;
            pump();
        }
    }

    void resizeChannel(int id, int columns, int rows) {
        Channel *c = channel(id);
        if (!c || phase != Phase::Ready) {
            return;
        }
        if (c->stage != Channel::Stage::Open) {
            c->pendingSize = std::make_pair(columns, rows);
            return;
        }
        ssh_channel_change_pty_size(c->handle, columns, rows);
        pump();
    }

    void closeChannel(int id) {
        if (Channel *c = channel(id)) {
            if (c->sftp) {
                auto pending = std::move(c->sftp->pending);
                for (auto &entry : pending) {
                    entry.second.onFail(QStringLiteral("SFTP session closed"));
                }
            }
            releaseChannel(c);
            pump();
        }
    }

    void resumeChannel(int id) {
        if (Channel *c = channel(id)) {
            drainHeld(c);
            pump();
        }
    }

    // ---- SFTP ------------------------------------------------------------

    void sftpProcess(Channel *c) {
        SftpState *s = c->sftp.get();
        while (c->in.size() >= 5) {
            char header[4];
            c->in.peek(0, header, 4);
            const quint32 length = qFromBigEndian<quint32>(header);
            if (length == 0 || length > 4 * 1024 * 1024) {
                finishChannel(c, QStringLiteral("Malformed SFTP message"));
                return;
            }
            if (c->in.size() < qint64(length) + 4) {
                return;
            }
            c->in.consume(4);
            QByteArray message = c->in.take(length);
            const quint8 type = quint8(message.at(0));
            sftp::Reader reader(message.mid(1));
            if (!s->ready) {
                if (type != sftp::Version) {
                    finishChannel(c, QStringLiteral("Unexpected SFTP message"));
                    return;
                }
                s->ready = true;
                resolve(c->opened);
                continue;
            }
            const quint32 requestId = reader.u32();
            auto found = s->pending.find(requestId);
            if (found == s->pending.end()) {
                continue;
            }
            SftpPending pending = std::move(found->second);
            s->pending.erase(found);
            pending.onReply(type, reader);
            if (!channel(c->id)) {
                return;
            }
        }
    }

    SftpState *sftpOf(int id, const std::function<void(const QString &)> &fail) {
        Channel *c = channel(id);
        if (!c || !c->sftp || !c->sftp->ready) {
            fail(QStringLiteral("SFTP session closed"));
            return nullptr;
        }
        return c->sftp.get();
    }

    void sftpSend(int id, sftp::Type type, const std::function<void(sftp::Writer &)> &fill,
                  std::function<void(quint8, sftp::Reader &)> onReply, std::function<void(const QString &)> onFail) {
        SftpState *s = sftpOf(id, onFail);
        if (!s) {
            return;
        }
        const quint32 requestId = s->nextId++;
        sftp::Writer writer(type, requestId);
        fill(writer);
        s->pending[requestId] = SftpPending{std::move(onReply), std::move(onFail)};
        channel(id)->out.append(writer.packet());
    }

    // A STATUS reply: empty on success, else the failure text.
    static QString statusError(quint8 type, sftp::Reader &reader, quint32 *code = nullptr) {
        if (type != sftp::Status) {
            return QStringLiteral("Unexpected SFTP reply");
        }
        const quint32 status = reader.u32();
        const QString message = QString::fromUtf8(reader.string());
        if (code) {
            *code = status;
        }
        return status == sftp::Ok ? QString() : sftp::statusText(status, message);
    }

    template <typename T>
    static std::function<void(const QString &)> failer(PromisePtr<T> promise) {
        return [promise](const QString &error) { reject(promise, Error(error)); };
    }

    // For requests whose only answer is a status: done on OK, else its error.
    static auto statusReply(PromisePtr<void> promise) {
        return [promise](quint8 type, sftp::Reader &r) {
            const QString error = statusError(type, r);
            if (error.isEmpty()) {
                resolve(promise);
            } else {
                reject(promise, Error(error));
            }
        };
    }

    void sftpRealPath(int id, const QString &path, PromisePtr<QString> promise) {
        sftpSend(
            id, sftp::Realpath, [&](sftp::Writer &w) { w.string(path.toUtf8()); },
            [promise](quint8 type, sftp::Reader &r) {
                if (type == sftp::Name && r.u32() >= 1) {
                    resolve(promise, QString::fromUtf8(r.string()));
                } else {
                    reject(promise, Error(statusError(type, r)));
                }
            },
            failer(promise));
        pump();
    }

    void sftpMkdir(int id, const QString &path, int mode, PromisePtr<void> promise) {
        sftp::Attributes attributes;
        attributes.permissions = quint32(mode);
        sftpSend(
            id, sftp::Mkdir, [&](sftp::Writer &w) { w.string(path.toUtf8()).attributes(attributes); },
            statusReply(promise), failer(promise));
        pump();
    }

    void sftpOpen(int id, const QString &path, quint32 flags, int mode, PromisePtr<QByteArray> promise) {
        sftp::Attributes attributes;
        if (flags & sftp::OpenCreate) {
            attributes.permissions = quint32(mode);
        }
        sftpSend(
            id, sftp::Open, [&](sftp::Writer &w) { w.string(path.toUtf8()).u32(flags).attributes(attributes); },
            [promise](quint8 type, sftp::Reader &r) {
                if (type == sftp::Handle) {
                    resolve(promise, r.string());
                } else {
                    reject(promise, Error(statusError(type, r)));
                }
            },
            failer(promise));
        pump();
    }

    void sftpClose(int id, const QByteArray &handle, PromisePtr<void> promise) {
        sftpSend(
            id, sftp::Close, [&](sftp::Writer &w) { w.string(handle); },
            statusReply(promise), failer(promise));
        pump();
    }

    // Pipelined reads of consecutive ranges; the result is the data that
    // follows `offset` without a gap (short at the end of the file).
    void sftpRead(int id, const QByteArray &handle, quint64 offset, qint64 length, PromisePtr<QByteArray> promise) {
        struct Job {
            std::map<quint64, QByteArray> parts;
            std::map<quint64, quint32> asked;
            int outstanding = 0;
            QString error;
            bool failed = false;
        };
        auto job = std::make_shared<Job>();
        const quint64 start = offset;
        auto finishJob = [job, start, promise] {
            if (job->outstanding > 0) {
                return;
            }
            QByteArray data;
            quint64 at = start;
            for (auto found = job->parts.find(at); found != job->parts.end(); found = job->parts.find(at)) {
                data.append(found->second);
                if (quint32(found->second.size()) < job->asked[at] || found->second.isEmpty()) {
                    break;
                }
                at += quint64(found->second.size());
            }
            if (data.isEmpty() && job->failed) {
                reject(promise, Error(job->error));
            } else {
                resolve(promise, data);
            }
        };
        length = qMax<qint64>(1, length);
        for (qint64 done = 0; done < length; done += kSftpChunk) {
            const quint32 size = quint32(qMin<qint64>(kSftpChunk, length - done));
            const quint64 at = offset + quint64(done);
            job->asked[at] = size;
            ++job->outstanding;
            sftpSend(
                id, sftp::Read, [&](sftp::Writer &w) { w.string(handle).u64(at).u32(size); },
                [job, at, finishJob](quint8 type, sftp::Reader &r) {
                    --job->outstanding;
                    if (type == sftp::Data) {
                        job->parts[at] = r.string();
                    } else {
                        quint32 code = 0;
                        const QString error = statusError(type, r, &code);
                        if (code != sftp::Eof && !job->failed) {
                            job->failed = true;
                            job->error = error;
                        }
                    }
                    finishJob();
                },
                [job, finishJob](const QString &error) {
                    --job->outstanding;
                    job->failed = true;
                    job->error = error;
                    job->parts.clear();
                    finishJob();
                });
            if (!channel(id)) {
                break;
            }
        }
        pump();
    }

    void sftpWrite(int id, const QByteArray &handle, quint64 offset, const QByteArray &data, PromisePtr<void> promise) {
        struct Job {
            int outstanding = 0;
            QString error;
        };
        auto job = std::make_shared<Job>();
        auto finishJob = [job, promise] {
            if (job->outstanding > 0) {
                return;
            }
            if (job->error.isEmpty()) {
                resolve(promise);
            } else {
                reject(promise, Error(job->error));
            }
        };
        if (data.isEmpty()) {
            resolve(promise);
            return;
        }
        for (qsizetype done = 0; done < data.size(); done += kSftpChunk) {
            const QByteArray piece = data.mid(done, kSftpChunk);
            const quint64 at = offset + quint64(done);
            ++job->outstanding;
            sftpSend(
                id, sftp::Write, [&](sftp::Writer &w) { w.string(handle).u64(at).string(piece); },
                [job, finishJob](quint8 type, sftp::Reader &r) {
                    --job->outstanding;
                    const QString error = statusError(type, r);
                    if (!error.isEmpty() && job->error.isEmpty()) {
                        job->error = error;
                    }
                    finishJob();
                },
                [job, finishJob](const QString &error) {
                    --job->outstanding;
                    if (job->error.isEmpty()) {
                        job->error = error;
                    }
                    finishJob();
                });
            if (!channel(id)) {
                break;
            }
        }
        pump();
    }

    void sftpList(int id, const QString &directory, PromisePtr<QList<SftpEntry>> promise) {
        auto entries = std::make_shared<QList<SftpEntry>>();
        auto fail = failer(promise);
        sftpSend(
            id, sftp::Opendir, [&](sftp::Writer &w) { w.string(directory.toUtf8()); },
            [this, id, promise, entries, fail](quint8 type, sftp::Reader &r) {
                if (type != sftp::Handle) {
                    reject(promise, Error(statusError(type, r)));
                    return;
                }
                readDirectory(id, r.string(), entries, promise);
            },
            fail);
        pump();
    }

    void readDirectory(int id, QByteArray handle, std::shared_ptr<QList<SftpEntry>> entries,
                       PromisePtr<QList<SftpEntry>> promise) {
        sftpSend(
            id, sftp::Readdir, [&](sftp::Writer &w) { w.string(handle); },
            [this, id, handle, entries, promise](quint8 type, sftp::Reader &r) {
                if (type == sftp::Name) {
                    const quint32 count = r.u32();
                    for (quint32 i = 0; i < count && r.ok(); ++i) {
                        SftpEntry entry;
                        entry.name = QString::fromUtf8(r.string());
                        entry.longName = QString::fromUtf8(r.string());
                        const sftp::Attributes attributes = r.attributes();
                        entry.permissions = attributes.permissions.value_or(0);
                        entry.isDirectory = (entry.permissions & 0170000) == 0040000;
                        entry.size = attributes.size.value_or(0);
                        if (attributes.modifyTime) {
                            entry.modified = qint64(*attributes.modifyTime);
                        }
                        if (entry.name != QLatin1String(".") && entry.name != QLatin1String("..")) {
                            entries->append(entry);
                        }
                    }
                    readDirectory(id, handle, entries, promise);
                    pump();
                    return;
                }
                quint32 code = 0;
                const QString error = statusError(type, r, &code);
                auto closed = std::make_shared<QPromise<void>>();
                closed->start();
                sftpClose(id, handle, closed);
                if (code == sftp::Eof) {
                    resolve(promise, *entries);
                } else {
                    reject(promise, Error(error));
                }
            },
            failer(promise));
    }

    // ---- forwards --------------------------------------------------------

    void startForward(int id, bool remote, const QString &bindAddress, quint16 bindPort, const QString &targetHost,
                      quint16 targetPort, PromisePtr<quint16> promise) {
        if (phase != Phase::Ready) {
            reject(promise, Error(closeReasonOr(QStringLiteral("Not connected"))));
            return;
        }
        auto forward = std::make_unique<Forward>();
        forward->id = id;
        forward->remote = remote;
        forward->targetHost = targetHost;
        forward->targetPort = targetPort;
        forward->requestedPort = bindPort;
        if (!remote) {
            QString error;
            const QString address = bindAddress.isEmpty() ? QStringLiteral("127.0.0.1") : bindAddress;
            const int listenFd = net::listenOn(address, bindPort, &error);
            if (listenFd < 0) {
                reject(promise, SocketError(error));
                return;
            }
            Forward *f = forward.get();
            f->listenFd = listenFd;
            f->boundPort = net::localPort(listenFd);
            f->active = true;
            f->listenNotifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, q);
            QObject::connect(f->listenNotifier, &QSocketNotifier::activated, q, [this, f] { acceptLocal(f); });
            forwards[id] = std::move(forward);
            resolve(promise, f->boundPort);
            return;
        }
        forward->bindAddress = bindAddress.toUtf8();
        auto request = std::make_unique<GlobalRequest>();
        request->address = forward->bindAddress;
        request->port = bindPort;
        request->forwardId = id;
        request->listened = std::move(promise);
        forwards[id] = std::move(forward);
        globalRequests.push_back(std::move(request));
        pump();
    }

    void stepGlobalRequests() {
        while (!globalRequests.empty()) {
            GlobalRequest *request = globalRequests.front().get();
            const char *address = request->address.isEmpty() ? nullptr : request->address.constData();
            int bound = 0;
            const int rc = request->cancel ? ssh_channel_cancel_forward(session, address, request->port)
                                           : ssh_channel_listen_forward(session, address, request->port, &bound);
            if (rc == SSH_AGAIN) {
                return;
            }
            std::unique_ptr<GlobalRequest> finished = std::move(globalRequests.front());
            globalRequests.pop_front();
            if (finished->cancel) {
                resolve(finished->cancelled);
                continue;
            }
            auto found = forwards.find(finished->forwardId);
            if (rc != SSH_OK) {
                const bool denied = ssh_get_error_code(session) == SSH_REQUEST_DENIED;
                if (found != forwards.end()) {
                    forwards.erase(found);
                }
                if (denied) {
                    reject(finished->listened, ForwardRefusedError());
                } else {
                    reject(finished->listened, Error(sessionError()));
                }
                continue;
            }
            const quint16 port = finished->port == 0 ? quint16(bound) : quint16(finished->port);
            if (found == forwards.end()) {
                // Stopped while the host was answering: take the forward back.
                auto cancel = std::make_unique<GlobalRequest>();
                cancel->cancel = true;
                cancel->address = finished->address;
                cancel->port = port;
                globalRequests.push_back(std::move(cancel));
                continue;
            }
            found->second->boundPort = port;
            found->second->active = true;
            resolve(finished->listened, port);
        }
    }

    void stopForward(int id, PromisePtr<void> promise) {
        auto found = forwards.find(id);
        if (found == forwards.end()) {
            resolve(promise);
            return;
        }
        std::unique_ptr<Forward> forward = std::move(found->second);
        forwards.erase(found);
        const std::set<Pipe *> open = forward->pipes;
        for (Pipe *pipe : open) {
            closePipe(pipe);
        }
        if (forward->listenNotifier) {
            delete forward->listenNotifier;
            forward->listenNotifier = nullptr;
        }
        net::closeFd(forward->listenFd);
        forward->listenFd = -1;
        if (forward->remote && forward->active && phase == Phase::Ready) {
            auto cancel = std::make_unique<GlobalRequest>();
            cancel->cancel = true;
            cancel->address = forward->bindAddress;
            cancel->port = forward->boundPort;
            cancel->cancelled = std::move(promise);
            globalRequests.push_back(std::move(cancel));
            pump();
            return;
        }
        resolve(promise);
    }

    Pipe *addPipe(Forward *forward, Channel *c, int socketFd) {
        auto owned = std::make_unique<Pipe>();
        Pipe *p = owned.get();
        p->forward = forward;
        p->channelId = c->id;
        c->pipe = p;
        forward->pipes.insert(p);
        pipes[c->id] = std::move(owned);
        if (socketFd >= 0) {
            attachSocket(p, socketFd);
        }
        return p;
    }

    void attachSocket(Pipe *p, int socketFd) {
        p->fd = socketFd;
        p->readNotifier = new QSocketNotifier(socketFd, QSocketNotifier::Read, q);
        p->writeNotifier = new QSocketNotifier(socketFd, QSocketNotifier::Write, q);
        p->readNotifier->setEnabled(false);
        p->writeNotifier->setEnabled(false);
        QObject::connect(p->readNotifier, &QSocketNotifier::activated, q, [this, p] {
            p->readable = true;
            p->readNotifier->setEnabled(false);
            pump();
        });
        QObject::connect(p->writeNotifier, &QSocketNotifier::activated, q, [this, p] {
            p->writable = true;
            p->writeNotifier->setEnabled(false);
            pump();
        });
    }

    void acceptLocal(Forward *f) {
        for (;;) {
            const int accepted = ::accept4(f->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (accepted < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            const int one = 1;
            ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            ChannelSpec spec;
            spec.kind = ChannelKind::Forward;
            spec.host = f->targetHost;
            spec.port = f->targetPort;
            Channel *c = addChannel(nextInternalId--, spec, nullptr);
            addPipe(f, c, accepted);
        }
        pump();
    }

    int onMessage(ssh_message message) {
        if (ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN ||
            ssh_message_subtype(message) != SSH_CHANNEL_FORWARDED_TCPIP) {
            return 1;
        }
        const int destination = ssh_message_channel_request_open_destination_port(message);
        Forward *forward = nullptr;
        for (const auto &entry : forwards) {
            if (entry.second->remote && entry.second->active && entry.second->boundPort == destination) {
                forward = entry.second.get();
                break;
            }
        }
        if (!forward) {
            return 1; // no remote forward of ours on that port: refused
        }
        ssh_channel accepted = ssh_message_channel_request_open_reply_accept(message);
        if (!accepted) {
            return 0;
        }
        ChannelSpec spec;
        spec.kind = ChannelKind::Forward;
        Channel *c = addChannel(nextInternalId--, spec, accepted);
        c->stage = Channel::Stage::Open;
        Pipe *p = addPipe(forward, c, -1);
        const int channelId = c->id;
        p->connector = new TcpConnector(q, forward->targetHost, forward->targetPort,
                                        [this, channelId](int connected, const QString &error) {
                                            auto found = pipes.find(channelId);
                                            if (found == pipes.end()) {
                                                net::closeFd(connected);
                                                return;
                                            }
                                            Pipe *pipe = found->second.get();
                                            pipe->connector->deleteLater();
                                            pipe->connector = nullptr;
                                            if (connected < 0) {
                                                const int forwardId = pipe->forward->id;
                                                toFacade([f = facade, forwardId, error] {
                                                    f->_deliverForwardFailure(forwardId, error);
                                                });
                                                closePipe(pipe);
                                                pump();
                                                return;
                                            }
                                            attachSocket(pipe, connected);
                                            pipe->readNotifier->setEnabled(true);
                                            pump();
                                        });
        QMetaObject::invokeMethod(q, [connector = p->connector] { connector->start(); }, Qt::QueuedConnection);
        pumpAgain = true;
        return 0;
    }

    void stepPipe(Pipe *p) {
        Channel *c = channel(p->channelId);
        if (!c || c->stage != Channel::Stage::Open || p->fd < 0) {
            return;
        }
        for (int round = 0; round < 4; ++round) {
            // host -> device
            while (!c->in.isEmpty() && p->writable) {
                const ssize_t n = ::send(p->fd, c->in.frontData(), size_t(c->in.frontSize()), MSG_NOSIGNAL);
                if (n > 0) {
                    c->in.consume(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    p->writable = false;
                    break;
                }
                closePipe(p);
                return;
            }
            if (c->held && c->hasRoom()) {
                drainHeld(c);
                if (!c->in.isEmpty() && p->writable) {
                    continue;
                }
            }
            break;
        }
        if (c->in.isEmpty() && !c->held && c->remoteEof && !p->shutdownSent) {
            ::shutdown(p->fd, SHUT_WR);
            p->shutdownSent = true;
        }
        // device -> host
        while (p->readable && !p->socketEof && !c->remoteClosed && c->out.size() < kForwardPending &&
               ssh_channel_window_size(c->handle) > 0) {
            QByteArray chunk(kReadChunk, Qt::Uninitialized);
            const ssize_t n = ::recv(p->fd, chunk.data(), size_t(chunk.size()), 0);
            if (n > 0) {
                chunk.truncate(n);
                c->out.append(std::move(chunk));
                continue;
            }
            if (n == 0) {
                p->socketEof = true;
                c->eofWanted = true;
                break;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                p->readable = false;
                break;
            }
            closePipe(p);
            return;
        }
        flushWrites(c);
        if (!channel(p->channelId)) {
            return;
        }
        const bool mayRead = !p->socketEof && !c->remoteClosed && c->out.size() < kForwardPending &&
                             ssh_channel_window_size(c->handle) > 0;
        if (mayRead && p->readable) {
            pumpAgain = true; // more to read, but give the others a turn
        }
        p->readNotifier->setEnabled(mayRead && !p->readable);
        p->writeNotifier->setEnabled(!p->writable && !c->in.isEmpty());

        const bool deviceDone = p->socketEof && c->eofSent;
        const bool hostDone = c->remoteEof && c->in.isEmpty() && !c->held && p->shutdownSent;
        if (hostDone && (deviceDone || c->remoteClosed)) {
            closePipe(p);
        }
    }

    void closePipe(Pipe *p) {
        const int channelId = p->channelId;
        delete p->readNotifier;
        delete p->writeNotifier;
        p->readNotifier = p->writeNotifier = nullptr;
        net::closeFd(p->fd);
        p->fd = -1;
        if (p->connector) {
            p->connector->deleteLater();
            p->connector = nullptr;
        }
        p->forward->pipes.erase(p);
        if (Channel *c = channel(channelId)) {
            c->pipe = nullptr;
            releaseChannel(c);
        }
        pipes.erase(channelId);
    }

    // ---- ending ----------------------------------------------------------

    void disconnect(PromisePtr<void> promise) {
        teardown(QStringLiteral("Connection closed"), true);
        resolve(promise);
    }

    void teardown(const QString &reason, bool notify) {
        if (phase == Phase::Closed) {
            return;
        }
        const bool wasReady = phase == Phase::Ready;
        phase = Phase::Closed;
        closeReason = reason;
        stopTimer();
        if (operationTimer) {
            operationTimer->deleteLater(); // teardown may run inside its own time-out
            operationTimer = nullptr;
        }
        delete keepAliveTimer;
        keepAliveTimer = nullptr;
        delete readNotifier;
        delete writeNotifier;
        readNotifier = writeNotifier = nullptr;
        if (connector) {
            delete connector;
            connector = nullptr;
        }
        reject(pendingConnect, SocketError(reason));
        reject(pendingLogin, Error(reason));
        for (auto &request : globalRequests) {
            reject(request->listened, Error(reason));
            resolve(request->cancelled);
        }
        globalRequests.clear();
        std::vector<int> pipeIds;
        for (const auto &entry : pipes) {
            pipeIds.push_back(entry.first);
        }
        for (int id : pipeIds) {
            auto found = pipes.find(id);
            if (found != pipes.end()) {
                Pipe *p = found->second.get();
                delete p->readNotifier;
                delete p->writeNotifier;
                delete p->connector;
                net::closeFd(p->fd);
                p->forward->pipes.erase(p);
                pipes.erase(found);
            }
        }
        for (auto &entry : forwards) {
            delete entry.second->listenNotifier;
            net::closeFd(entry.second->listenFd);
        }
        forwards.clear();
        std::vector<int> ids;
        for (const auto &entry : channels) {
            ids.push_back(entry.first);
        }
        for (int id : ids) {
            Channel *c = channel(id);
            if (!c) {
                continue;
            }
            c->pipe = nullptr;
            if (c->stage != Channel::Stage::Open || c->abandoned) {
                setupFailedQuietly(c, reason);
            } else {
                finishChannelOnTeardown(c, reason);
            }
        }
        channels.clear();
        if (session) {
            ssh_set_message_callback(session, nullptr, nullptr);
            if (event) {
                ssh_event_remove_session(event, session);
            }
            if (wasReady || ssh_is_connected(session)) {
                ssh_disconnect(session);
            }
            ssh_free(session); // closes the descriptor
            session = nullptr;
            fd = -1;
        }
        if (event) {
            ssh_event_free(event);
            event = nullptr;
        }
        net::closeFd(fd);
        fd = -1;
        if (notify) {
            toFacade([f = facade, reason] { f->_deliverClosed(reason); });
        }
    }

    void setupFailedQuietly(Channel *c, const QString &reason) {
        if (!c->abandoned) {
            reject(c->opened, Error(reason));
            reject(c->execDone, Error(reason));
        }
        if (c->handle) {
            ssh_remove_channel_callbacks(c->handle, &c->callbacks);
        }
        c->handle = nullptr; // freed with the session
    }

    void finishChannelOnTeardown(Channel *c, const QString &reason) {
        switch (c->spec.kind) {
        case ChannelKind::Shell:
        case ChannelKind::Command: {
            if (!c->in.isEmpty()) {
                deliver(c);
            }
            const int id = c->id;
            const std::optional<int> status = c->exitStatus;
            const QString error = c->remoteClosed ? QString() : reason;
            toFacade([f = facade, id, status, error] { f->_deliverChannelEnd(id, status, error); });
            break;
        }
        case ChannelKind::Exec:
            reject(c->execDone, Error(reason));
            break;
        case ChannelKind::Sftp: {
            reject(c->opened, Error(reason));
            auto pending = std::move(c->sftp->pending);
            for (auto &entry : pending) {
                entry.second.onFail(reason);
            }
            break;
        }
        case ChannelKind::Forward:
            break;
        }
        if (c->handle) {
            ssh_remove_channel_callbacks(c->handle, &c->callbacks);
        }
        c->handle = nullptr;
    }
};

namespace {

int onChannelDataCallback(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *userdata) {
    auto *c = static_cast<Channel *>(userdata);
    return c->state->onData(c, static_cast<const char *>(data), length, isStderr != 0);
}

void onChannelEofCallback(ssh_session, ssh_channel, void *userdata) {
    auto *c = static_cast<Channel *>(userdata);
    c->remoteEof = true;
    c->state->pumpAgain = true;
}

void onChannelCloseCallback(ssh_session, ssh_channel, void *userdata) {
    auto *c = static_cast<Channel *>(userdata);
    c->remoteEof = true;
    c->remoteClosed = true;
    c->state->pumpAgain = true;
}

void onChannelExitStatusCallback(ssh_session, ssh_channel, int status, void *userdata) {
    static_cast<Channel *>(userdata)->exitStatus = status;
}

int onMessageCallback(ssh_session, ssh_message message, void *userdata) {
    return static_cast<WorkerState *>(userdata)->onMessage(message);
}

} // namespace

} // namespace ssh_detail

using ssh_detail::WorkerState;

SshWorker::SshWorker(SshConnection *facade, SshConnectionOptions options)
    : d(std::make_unique<WorkerState>(this, facade, std::move(options))) {}

SshWorker::~SshWorker() { d->teardown(QStringLiteral("Connection closed"), false); }

void SshWorker::connectTcp(QString host, quint16 port, qint64 timeoutMs, PromisePtr<void> promise) {
    d->connectTcp(host, port, timeoutMs, std::move(promise));
}

void SshWorker::authenticate(QString user, SshCredentials credentials, qint64 timeoutMs, PromisePtr<void> promise) {
    d->authenticate(user, std::move(credentials), timeoutMs, std::move(promise));
}

void SshWorker::openChannel(int id, ssh_detail::ChannelSpec spec, std::shared_ptr<ssh_detail::ChannelFlow> flow,
                            PromisePtr<void> promise) {
    d->openChannel(id, std::move(spec), std::move(flow), std::move(promise));
}

void SshWorker::exec(int id, QString command, PromisePtr<SshExecResult> promise) {
    d->exec(id, command, std::move(promise));
}

void SshWorker::writeChannel(int id, QByteArray data) { d->writeChannel(id, std::move(data)); }
void SshWorker::sendEof(int id) { d->sendEof(id); }
void SshWorker::resizeChannel(int id, int columns, int rows) { d->resizeChannel(id, columns, rows); }
void SshWorker::closeChannel(int id) { d->closeChannel(id); }
void SshWorker::resumeChannel(int id) { d->resumeChannel(id); }

void SshWorker::openSftp(int id, PromisePtr<void> promise) {
    d->openChannel(id, ssh_detail::ChannelSpec{ssh_detail::ChannelKind::Sftp, {}, std::nullopt, {}, 0}, nullptr,
                   std::move(promise));
}
void SshWorker::sftpRealPath(int id, QString path, PromisePtr<QString> promise) {
    d->sftpRealPath(id, path, std::move(promise));
}
void SshWorker::sftpList(int id, QString directory, PromisePtr<QList<SftpEntry>> promise) {
    d->sftpList(id, directory, std::move(promise));
}
void SshWorker::sftpMkdir(int id, QString path, int mode, PromisePtr<void> promise) {
    d->sftpMkdir(id, path, mode, std::move(promise));
}
void SshWorker::sftpOpen(int id, QString path, quint32 flags, int mode, PromisePtr<QByteArray> promise) {
    d->sftpOpen(id, path, flags, mode, std::move(promise));
}
void SshWorker::sftpRead(int id, QByteArray handle, quint64 offset, qint64 length, PromisePtr<QByteArray> promise) {
    d->sftpRead(id, handle, offset, length, std::move(promise));
}
void SshWorker::sftpWrite(int id, QByteArray handle, quint64 offset, QByteArray data, PromisePtr<void> promise) {
    d->sftpWrite(id, handle, offset, data, std::move(promise));
}
void SshWorker::sftpClose(int id, QByteArray handle, PromisePtr<void> promise) {
    d->sftpClose(id, handle, std::move(promise));
}

void SshWorker::startForward(int id, bool remote, QString bindAddress, quint16 bindPort, QString targetHost,
                             quint16 targetPort, PromisePtr<quint16> promise) {
    d->startForward(id, remote, bindAddress, bindPort, targetHost, targetPort, std::move(promise));
}
void SshWorker::stopForward(int id, PromisePtr<void> promise) { d->stopForward(id, std::move(promise)); }

void SshWorker::disconnect(PromisePtr<void> promise) { d->disconnect(std::move(promise)); }
void SshWorker::shutdown() { d->teardown(QStringLiteral("Connection closed"), false); }
