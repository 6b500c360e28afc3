#include "lib/ssh/ssh_worker_state.h"

#include "lib/ssh/ssh_errors.h"

#include <QFile>

#include <libssh/server.h>

#include <unistd.h>

namespace ssh_detail {

namespace {
int onChannelDataCallback(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *userdata);
void onChannelEofCallback(ssh_session, ssh_channel, void *userdata);
void onChannelCloseCallback(ssh_session, ssh_channel, void *userdata);
void onChannelExitStatusCallback(ssh_session, ssh_channel, int status, void *userdata);
int onMessageCallback(ssh_session, ssh_message message, void *userdata);
} // namespace

WorkerState::WorkerState(SshWorker *worker, SshConnection *facade, SshConnectionOptions options)
    : q(worker), facade(facade), closeNote(facade->_closeNote), options(std::move(options)) {
    ssh_support::ensureInitialised();
}

QString WorkerState::sessionError() const {
    const QString text = session ? QString::fromUtf8(ssh_get_error(session)) : QString();
    return text.isEmpty() ? QStringLiteral("Connection closed") : text;
}

Channel *WorkerState::channel(int id) const {
    auto found = channels.find(id);
    return found == channels.end() ? nullptr : found->second.get();
}

void WorkerState::connectTcp(const QString &toHost, quint16 toPort, qint64 timeoutMs, PromisePtr<void> promise) {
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

void WorkerState::startTimer(qint64 ms, std::function<void()> onTimeout) {
    if (!operationTimer) {
        operationTimer = new QTimer(q);
        operationTimer->setSingleShot(true);
    }
    operationTimer->disconnect();
    QObject::connect(operationTimer, &QTimer::timeout, q, std::move(onTimeout));
    operationTimer->start(int(qBound<qint64>(0, ms, qint64(INT_MAX))));
}

void WorkerState::stopTimer() {
    if (operationTimer) {
        operationTimer->stop();
    }
}

void WorkerState::authenticate(const QString &asUser, SshCredentials with, qint64 timeoutMs, PromisePtr<void> promise) {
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
    lentSocket = net::SocketIdentity::of(fd);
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
    readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, q);
    writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, q);
    QObject::connect(readNotifier, &QSocketNotifier::activated, q, [this] { pump(); });
    QObject::connect(writeNotifier, &QSocketNotifier::activated, q, [this] { pump(); });
    phase = Phase::Handshake;
    pump();
}

void WorkerState::stepLogin() {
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
            } else if (rc == SSH_AUTH_DENIED) {
                failLogin(std::make_exception_ptr(AuthenticationDeniedError(text)), text);
                return;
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

// The connection is marked closed before the caller hears of the failure.
void WorkerState::failLogin(std::exception_ptr error, const QString &text) {
    auto promise = std::move(pendingLogin);
    teardown(text, true);
    reject(promise, error);
}

void WorkerState::pump() {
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

void WorkerState::updateNotifiers() {
    if (!session || !writeNotifier || phase == Phase::Closed) {
        return;
    }
    writeNotifier->setEnabled((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0);
}

Channel *WorkerState::addChannel(int id, ChannelSpec spec, ssh_channel handle) {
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

bool WorkerState::ready(const PromisePtr<void> &promise) {
    if (phase != Phase::Ready) {
        reject(promise, Error(closeReasonOr(QStringLiteral("Not connected"))));
        return false;
    }
    return true;
}

void WorkerState::openChannel(int id, ChannelSpec spec, std::shared_ptr<ChannelFlow> flow, PromisePtr<void> promise) {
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

void WorkerState::exec(int id, const QString &command, qint64 maxOutputBytes, PromisePtr<SshExecResult> promise) {
    if (phase != Phase::Ready) {
        reject(promise, Error(closeReasonOr(QStringLiteral("Not connected"))));
        return;
    }
    Channel *c = addChannel(id, ChannelSpec{ChannelKind::Exec, command, std::nullopt, {}, 0}, nullptr);
    c->execDone = std::move(promise);
    c->outputLimit = maxOutputBytes;
    pump();
}

void WorkerState::stepChannel(Channel *c) {
    // Writing and delivering may finish and free the channel: after each it
    // is looked up again by its id, never reached through the old pointer.
    const int id = c->id;
    if (c->stage != Channel::Stage::Open) {
        if (!stepSetup(c)) {
            return;
        }
    }
    if (c->abandoned) {
        releaseChannel(c);
        return;
    }
    if (c->outputCut) {
        // Past its output limit: what was kept is the result, the rest is
        // not waited for.
        resolve(c->execDone, SshExecResult{c->in.takeAll(), std::nullopt, true});
        releaseChannel(c);
        return;
    }
    flushWrites(c);
    if (c = channel(id); !c) {
        return;
    }
    if (c->held && c->hasRoom()) {
        drainHeld(c);
    }
    deliver(c);
    if (c = channel(id); !c) {
        return;
    }
    if (c->pipe) {
        stepPipe(c->pipe);
        return;
    }
    // Exec output and partial SFTP messages stay in `in` until the end.
    const bool drained = c->in.isEmpty() || c->spec.kind == ChannelKind::Exec || c->spec.kind == ChannelKind::Sftp;
    if (c->remoteClosed && drained && !c->held) {
        finishChannel(c, {});
    }
}

// Drives the opening requests; true once the channel is open.
bool WorkerState::stepSetup(Channel *c) {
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

void WorkerState::opened(Channel *c) {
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

void WorkerState::setupFailed(Channel *c, const QString &error) {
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

qint64 WorkerState::writeChannelData(Channel *c, const char *data, qint64 length) {
    qint64 taken = 0;
    while (taken < length && canWrite() && !c->remoteClosed) {
        const uint32_t window = ssh_channel_window_size(c->handle);
        if (window == 0) {
            break;
        }
        const qint64 piece = qMin<qint64>(qMin<qint64>(length - taken, window), kWriteChunk);
        const int rc = ssh_channel_write(c->handle, data + taken, uint32_t(piece));
        if (rc < 0) {
            return -1;
        }
        if (rc == 0) {
            break;
        }
        taken += rc;
        writeBudget -= rc;
    }
    return taken;
}

void WorkerState::flushWrites(Channel *c) {
    while (!c->out.isEmpty() && canWrite() && !c->remoteClosed) {
        const uint32_t window = ssh_channel_window_size(c->handle);
        if (window == 0) {
            break;
        }
        const qint64 length = qMin<qint64>(qMin<qint64>(c->out.frontSize(), window), kWriteChunk);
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

int WorkerState::onData(Channel *c, const char *data, uint32_t length, bool isStderr) {
    if (c->spec.kind == ChannelKind::Exec && !isStderr) {
        // Kept up to the limit; past it the channel is closed on the next
        // step (not here, inside libssh's callback) and the rest dropped.
        const qint64 room = qMax<qint64>(0, c->outputLimit - c->in.size());
        if (!c->outputCut && qint64(length) > room) {
            c->in.append(data, room);
            c->outputCut = true;
        } else if (!c->outputCut) {
            c->in.append(data, length);
        }
        pumpAgain = true;
        return int(length);
    }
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

void WorkerState::drainHeld(Channel *c) {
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

void WorkerState::deliver(Channel *c) {
    if (c->in.isEmpty()) {
        return;
    }
    switch (c->spec.kind) {
    case ChannelKind::Shell:
    case ChannelKind::Command: {
        QByteArray chunk = c->in.takeAll();
        const int id = c->id;
        const bool alert = c->flow->tap && c->flow->tap->see(chunk);
        if (c->flow->deliver.load()) {
            c->flow->inFlight += chunk.size();
            toFacade([f = facade, id, chunk] { f->_deliverOutput(id, chunk); });
        }
        if (alert) {
            toFacade([f = facade, id] { f->_deliverTapAlert(id); });
        }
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

void WorkerState::finishChannel(Channel *c, const QString &error) {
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
void WorkerState::releaseChannel(Channel *c, bool sendClose) {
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

void WorkerState::writeChannel(int id, QByteArray data) {
    if (Channel *c = channel(id); c && !c->eofWanted) {
        c->out.append(std::move(data));
        pump();
    }
}

void WorkerState::sendEof(int id) {
    if (Channel *c = channel(id)) {
        c->eofWanted = true;
        pump();
    }
}

void WorkerState::resizeChannel(int id, int columns, int rows) {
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

void WorkerState::closeChannel(int id) {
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

void WorkerState::resumeChannel(int id) {
    if (Channel *c = channel(id)) {
        drainHeld(c);
        pump();
    }
}

void WorkerState::disconnect(PromisePtr<void> promise) {
    teardown(QStringLiteral("Connection closed"), true);
    resolve(promise);
}

void WorkerState::teardown(const QString &reason, bool notify) {
    if (phase == Phase::Closed) {
        return;
    }
    const bool wasReady = phase == Phase::Ready;
    phase = Phase::Closed;
    closeReason = reason;
    closeNote->set(reason); // before any promise below is failed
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
        ssh_free(session);
        session = nullptr;
    }
    if (event) {
        ssh_event_free(event);
        event = nullptr;
    }
    releaseSocket();
    if (notify) {
        toFacade([f = facade, reason] { f->_deliverClosed(reason); });
    }
}

// libssh closes a descriptor it was lent on some paths (the host hung up, a
// session freed while connected) and only forgets it on others (after
// ssh_disconnect). Whatever is still open once the session is gone is closed
// here, recognised by the socket's identity, so a number that the system has
// handed out again since libssh closed ours is never touched.
void WorkerState::releaseSocket() {
    if (fd < 0) {
        return;
    }
    if (!lentSocket || net::SocketIdentity::of(fd) == lentSocket) {
        net::closeFd(fd);
    }
    fd = -1;
    lentSocket.reset();
}

void WorkerState::setupFailedQuietly(Channel *c, const QString &reason) {
    if (!c->abandoned) {
        reject(c->opened, Error(reason));
        reject(c->execDone, Error(reason));
    }
    if (c->handle) {
        ssh_remove_channel_callbacks(c->handle, &c->callbacks);
    }
    c->handle = nullptr; // freed with the session
}

void WorkerState::finishChannelOnTeardown(Channel *c, const QString &reason) {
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

void SshWorker::exec(int id, QString command, qint64 maxOutputBytes, PromisePtr<SshExecResult> promise) {
    d->exec(id, command, maxOutputBytes, std::move(promise));
}

void SshWorker::writeChannel(int id, QByteArray data) { d->writeChannel(id, std::move(data)); }
void SshWorker::sendEof(int id) { d->sendEof(id); }
void SshWorker::resizeChannel(int id, int columns, int rows) { d->resizeChannel(id, columns, rows); }
void SshWorker::closeChannel(int id) { d->closeChannel(id); }
void SshWorker::resumeChannel(int id) { d->resumeChannel(id); }

void SshWorker::disconnect(PromisePtr<void> promise) { d->disconnect(std::move(promise)); }
void SshWorker::shutdown() { d->teardown(QStringLiteral("Connection closed"), false); }
