/*
 * Keeps one SSH session per screen-name key and runs each session's life. connect() either joins
 * an attempt already in _pending or starts one; _runAttempt settles its promise,
 * _connectWithFallback tries the primary host and then the alternate, and _tryConnect loads
 * credentials, authenticates, prepares the project directory, opens the shell or session command
 * through a SessionTap and registers the session. Input, resizes, redraws, side commands and file
 * reads go to the key's registered session that is not ending. Every ending, whether a disconnect
 * or the channel ending by itself, goes through _windDown. _windDown puts the session in _ending,
 * so a new connect on that key waits in _awaitEnding. The coroutines hold a QPointer to the
 * service and stop touching it once it is gone.
 */
#include "core/services/ssh_service.h"

#include "core/services/port_forward_service.h"
#include "core/services/session_command.h"
#include "core/services/session_log.h"
#include "lib/async/errors.h"
#include "lib/async/timeout.h"
#include "lib/ssh/ssh_connection.h"

#include <QDebug>
#include <QFile>
#include <QPromise>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kNoCredentials = QStringLiteral("No credentials saved for this agent.");
const QString kAttemptCancelled = QStringLiteral("Connection cancelled.");

// Empty when the agent has no id. Sessions and pending attempts compare this text, so two agents
// without an id count as the same agent.
QString agentIdText(const Agent &agent) { return agent.id ? QString::number(*agent.id) : QString(); }

// A null callback is allowed; the progress text is then dropped.
void progress(const std::function<void(const QString &)> &onProgress, const QString &text) {
    if (onProgress) {
        onProgress(text);
    }
}

void debugLine(const QString &prefix, std::exception_ptr error) {
    qDebug().noquote() << prefix + errorText(error);
}

} // namespace

// Spelled as the qualified enum name. Any value outside the two named cases falls out of the
// switch to the "other" text.
QString toString(SshFailureReason reason) {
    switch (reason) {
    case SshFailureReason::missingCredentials:
        return QStringLiteral("SshFailureReason.missingCredentials");
    case SshFailureReason::passwordRefused:
        return QStringLiteral("SshFailureReason.passwordRefused");
    case SshFailureReason::other:
        break;
    }
    return QStringLiteral("SshFailureReason.other");
}

SshConnectionResult SshConnectionResult::success(std::shared_ptr<SshSession> session) {
    SshConnectionResult result;
    result.ok = true;
    result.session = std::move(session);
    return result;
}

SshConnectionResult SshConnectionResult::failure(QString message, SshFailureReason reason) {
    SshConnectionResult result;
    result.message = std::move(message);
    result.reason = reason;
    return result;
}

// ---- the service -----------------------------------------------------------

SshService::SshService(PortForwardService *forwards, SshServiceLimits limits, QObject *parent)
    : QObject(parent), _forwards(forwards), _limits(std::move(limits)) {
    // When no forwarding service is passed in, one is created as a Qt child of this service.
    if (!_forwards) {
        _forwards = new PortForwardService(this);
    }
}

SshService::~SshService() = default;

QString SshService::effectiveScreenName(const Agent &agent, const std::optional<QString> &projectSlug) {
    return ::effectiveScreenName(agent, projectSlug);
}

QString SshService::noSessionText() { return QStringLiteral("No active session \u2014 connect to the agent first."); }

QString SshService::sessionTakenText(const QString &key, const QString &agentName) {
    return QStringLiteral("The session \"%1\" belongs to the agent \"%2\"; give one of the two agents another "
                          "screen name.")
        .arg(key, agentName);
}

// A limit that is a whole number of mebibytes is shown in MiB. For example, 10485760 gives "10
// MiB", while 10485761 gives "10485761 bytes".
QString SshService::fileTooLargeText(qint64 limit) {
    constexpr qint64 mebibyte = 1024 * 1024;
    const QString size = limit % mebibyte == 0 ? QStringLiteral("%1 MiB").arg(limit / mebibyte)
                                               : QStringLiteral("%1 bytes").arg(limit);
    return QStringLiteral("The file is larger than %1 and was not read.").arg(size);
}

QString SshService::_buildSessionCommand(const Agent &agent, const std::optional<QString> &projectDirectory,
                                         const std::optional<QString> &projectSlug) const {
    return buildSessionCommand(agent, projectDirectory, projectSlug);
}

// ---- connecting ------------------------------------------------------------

QCoro::Task<SshConnectionResult> SshService::connect(Agent agent, SshConnectRequest request) {
    // Lets the loop tell, after waiting on another agent's attempt, whether the service still
    // exists.
    QPointer<SshService> self(this);
    // The key is the effective screen name, so two agents with the same screen name compete for
    // one key.
    const QString key = effectiveScreenName(agent, request.projectSlug);
    const QString agentId = agentIdText(agent);
    for (;;) {
        // A live session under the key answers at once. Its own agent gets it; any other agent
        // gets a failure that names the owner.
        if (isConnected(key)) {
            std::shared_ptr<SshSession> live = _find(key);
            if (live->agentId() != agentId) {
                co_return SshConnectionResult::failure(sessionTakenText(key, live->agentName()));
            }
            co_return SshConnectionResult::success(live);
        }
        // An attempt already running for the key is joined instead of being started twice.
        auto pending = _pending.constFind(key);
        if (pending == _pending.constEnd()) {
            break;
        }
        // Copied out before the wait, because the attempt erases its pending entry when it ends.
        const QFuture<SshConnectionResult> future = pending->future;
        const bool mine = pending->agentId == agentId;
        SshConnectionResult shared = co_await future;
        // After another agent's attempt ends, the loop looks again. That attempt may have
        // registered a session, which gives the "taken" failure, or it may have failed, in which
        // case this agent starts its own. If the service is gone, the shared result is returned as
        // it is.
        if (mine || !self) {
            co_return shared;
        }
        // Another agent's attempt under the same key: look again.
    }
    // The promise is shared so that _runAttempt can settle it after every waiter has started
    // waiting. The attempt number tells this pending entry apart from any other entry under the
    // same key.
    auto promise = std::make_shared<QPromise<SshConnectionResult>>();
    promise->start();
    const QFuture<SshConnectionResult> future = promise->future();
    const quint64 attempt = ++_attempts;
    _pending.insert(key, Pending{future, agentId, attempt});
    // Started without co_await. This caller then waits on the future, just like any caller that
    // joined.
    _runAttempt(key, attempt, std::move(agent), std::move(request), promise);
    co_return co_await future;
}

QCoro::Task<void> SshService::_runAttempt(QString key, quint64 attempt, Agent agent, SshConnectRequest request,
                                          std::shared_ptr<QPromise<SshConnectionResult>> promise) {
    QPointer<SshService> self(this);
    SshConnectionResult result;
    try {
        // Any exception becomes a failed result, so the waiters on the future get a result and not
        // an exception.
        result = co_await _connectWithFallback(std::move(agent), std::move(request));
    } catch (...) {
        result = SshConnectionResult::failure(QStringLiteral("Connection failed: ") + errorText(std::current_exception()));
    }
    // Off the pending map before any caller sees the outcome.
    bool cancelled = false;
    if (self) {
        auto found = self->_pending.find(key);
        // Only this attempt's own entry is removed. The attempt-number check leaves any other
        // entry under the key untouched.
        if (found != self->_pending.end() && found->attempt == attempt) {
            cancelled = found->cancelled;
            self->_pending.erase(found);
        }
    }
    // disconnectAgent() set the cancelled flag. A session that connected anyway is disconnected,
    // and every waiter gets the cancellation text.
    if (cancelled) {
        if (result.ok && self) {
            co_await self->disconnect(key);
        }
        result = SshConnectionResult::failure(kAttemptCancelled);
    }
    promise->addResult(result);
    promise->finish();
}

QCoro::Task<SshConnectionResult> SshService::_connectWithFallback(Agent agent, SshConnectRequest request) {
    QPointer<SshService> self(this);
    SshConnectionResult first = co_await _tryConnect(agent, request, false);
    if (!self) {
        co_return first;
    }
    // The alternate host is tried only when an alternate host is set and the first failure was not
    // missing credentials. The credentials are looked up by agent id, so the alternate would find
    // none either.
    if (!first.ok && first.reason != SshFailureReason::missingCredentials && agent.altHost &&
        !agent.altHost->isEmpty()) {
        SshConnectionResult second = co_await _tryConnect(std::move(agent), std::move(request), true);
        // The result, including its reason, is the alternate's. Only its message is joined with
        // the primary's, e.g. "Connection failed: …" on the first line and "Connection failed (alt
        // host): …" on the second.
        if (!second.ok && first.message && !first.message->isEmpty()) {
            // The primary's failure is often the one that explains: tell both,
            // the primary's first, each on its own line.
            second.message = *first.message + QLatin1Char('\n') + second.message.value_or(QString());
        }
        co_return second;
    }
    co_return first;
}

QCoro::Task<SshConnectionResult> SshService::_tryConnect(Agent agent, SshConnectRequest request, bool alternate) {
    QPointer<SshService> self(this);
    const QString agentId = agentIdText(agent);
    const QString key = effectiveScreenName(agent, request.projectSlug);
    // The alternate uses altPort, and altUsername when that is set and non-empty; otherwise it
    // uses the primary username. altHost is read only on the alternate path, which the caller
    // enters only when altHost is set.
    const QString host = alternate ? *agent.altHost : agent.host;
    const int port = alternate ? agent.altPort : agent.port;
    const QString user = alternate && agent.altUsername && !agent.altUsername->isEmpty() ? *agent.altUsername
                                                                                         : agent.username;
    // Copied, so that the limits used do not depend on the service after any of the waits below.
    const SshServiceLimits limits = _limits;

    std::unique_ptr<SshConnection> client;
    std::shared_ptr<SessionTap> tap;
    std::exception_ptr failure;
    bool passwordRefused = false;
    try {
        // An agent without an id has its credentials looked up under -1.
        const qint64 id = agent.id.value_or(-1);
        const std::optional<QString> storedKey = co_await _storage.getSshPrivateKey(id);
        const std::optional<QString> keyText = co_await _storage.resolvePrivateKeyPem(storedKey);
        const std::optional<QString> password = co_await _storage.getSshPassword(id);
        // An empty key or an empty password counts as absent.
        const bool haveKey = keyText && !keyText->isEmpty();
        const bool havePassword = password && !password->isEmpty();
        if (!haveKey && !havePassword) {
            co_return SshConnectionResult::failure(kNoCredentials, SshFailureReason::missingCredentials);
        }

        SshConnectionOptions options;
        options.keepAliveInterval = limits.keepAliveInterval;
        options.knownHosts = limits.knownHosts.value_or(KnownHostsFiles::defaults());
        client = std::make_unique<SshConnection>(options);
        co_await client->connectTo(host, quint16(port), limits.connectTimeout);
        SshCredentials credentials;
        // When a key is present it is the only credential offered, and the password is not sent.
        if (haveKey) {
            credentials.privateKey = keyText->toUtf8();
        } else {
            credentials.password = *password;
        }
        try {
            co_await client->authenticate(user, credentials, limits.authenticationTimeout);
        } catch (const AuthenticationDeniedError &) {
            // A denial counts as a refused password only when the password was the sole
            // credential. A refused key is reported as other.
            passwordRefused = !haveKey;
            throw;
        }
        // The service can be destroyed during any wait. Each check turns that into an error, so
        // the catch below closes the connection.
        if (!self) {
            throw Error(QStringLiteral("The SSH service has ended"));
        }

        const QString directory = request.projectDirectory.value_or(QString()).trimmed();
        if (!directory.isEmpty()) {
            const std::optional<QString> problem =
                co_await _ensureProjectDirectory(client.get(), directory, request.gitCloneUrl, request.onProgress);
            // The provisioning message is returned as it stands, without the "Connection failed"
            // prefix that the catch path adds. Errors from closing are ignored.
            if (problem) {
                try {
                    co_await client->close();
                } catch (...) {
                }
                co_return SshConnectionResult::failure(*problem);
            }
            if (!self) {
                throw Error(QStringLiteral("The SSH service has ended"));
            }
        }

        progress(request.onProgress, QStringLiteral("Starting session\u2026"));
        // An old session of this key that is still winding down finishes
        // first: its forwards, end script and log end marker come before
        // anything of the new one.
        co_await _awaitEnding(key);
        if (!self) {
            throw Error(QStringLiteral("The SSH service has ended"));
        }

        std::unique_ptr<SessionLog> log;
        // A log that fails to open only turns logging off; the connection goes on without it.
        if (request.logTraffic) {
            try {
                log = SessionLog::open(SessionLog::ensureDirectory(), key, agent.name, host, port);
            } catch (...) {
                debugLine(QStringLiteral("Failed to open log file: "), std::current_exception());
                log.reset();
            }
        }

        // The tap follows an 80×24 screen, the same size requested for the pty.
        const SshPty pty{QStringLiteral("xterm-256color"), 80, 24};
        // The session's output goes through the tap from its first byte.
        tap = std::make_shared<SessionTap>(std::move(log));
        // A raw shell, or a session manager of "none", leaves the summary without a screen to
        // follow.
        if (!request.rawSsh && agent.sessionManager != QLatin1String("none")) {
            // screen or tmux draws the screen, status line and all.
            tap->followScreen(pty.columns, pty.rows);
        }
        std::unique_ptr<SshChannel> channel;
        if (request.rawSsh) {
            channel = co_await withTimeout(client->openShell(pty, tap), limits.channelTimeout,
                                           QStringLiteral("Opening shell timed out"));
        } else {
            channel = co_await withTimeout(
                client->openCommand(_buildSessionCommand(agent, request.projectDirectory, request.projectSlug), pty,
                                    tap),
                limits.channelTimeout, QStringLiteral("Starting session timed out"));
        }
        if (!self) {
            throw Error(QStringLiteral("The SSH service has ended"));
        }

        const qint64 bellAgentId = agent.id.value_or(-1);
        const std::optional<qint64> projectId = request.projectId;
        // Posted with a queued call, so _raiseBell runs on the service's thread whichever thread
        // reports the bell. The time is taken when the bell is reported. The queued call checks
        // the service again because it may be gone by then.
        auto onBell = [self, bellAgentId, projectId] {
            if (!self) {
                return;
            }
            const BellEvent event{bellAgentId, projectId, Timestamp::now()};
            QMetaObject::invokeMethod(
                self.data(),
                [self, event] {
                    if (self) {
                        self->_raiseBell(event);
                    }
                },
                Qt::QueuedConnection);
        };
        // The end callback holds the session only weakly, through this shared slot that is filled
        // right after create(). The session therefore does not keep itself alive through its own
        // callback, and a session already destroyed makes the callback do nothing.
        auto weak = std::make_shared<std::weak_ptr<SshSession>>();
        auto onEnd = [self, key, weak] {
            if (std::shared_ptr<SshSession> ended = weak->lock()) {
                if (self) {
                    self->_channelEnded(key, ended);
                } else {
                    // With the service gone, the wind-down still runs the session's own steps.
                    _windDown(nullptr, ended, key, false);
                }
            }
        };
        std::shared_ptr<SshSession> session = SshSession::create(agentId, std::move(channel), std::move(client),
                                                                 agent.endScript, tap, onBell,
                                                                 projectId, onEnd);
        *weak = session;
        session->setAgentName(agent.name);
        session->setSessionManager(agent.sessionManager);

        // Registered before the forwards start. A forwarding error is only logged and does not
        // fail the connect.
        _register(key, session);
        if (_forwards) {
            try {
                co_await _forwards->start(session->client(), agent, key);
            } catch (...) {
                debugLine(QStringLiteral("Port forward setup error: "), std::current_exception());
            }
        }
        // Marked ready only after the port forwards have been set up.
        session->markReady();
        co_return SshConnectionResult::success(session);
    } catch (...) {
        failure = std::current_exception();
    }

    // On a failure after the tap exists, the log is taken out of the tap and abandoned, so later
    // output no longer reaches it.
    if (tap) {
        if (std::unique_ptr<SessionLog> log = tap->takeLog()) {
            log->abandon();
        }
    }
    // The half-open connection is closed; an error while closing is ignored, so the reported
    // failure is the original one.
    if (client) {
        try {
            co_await client->close();
        } catch (...) {
        }
    }
    // For example, a failure on the alternate reads "Connection failed (alt host): " followed by
    // the error text.
    QString message = QStringLiteral("Connection failed");
    if (alternate) {
        message += QStringLiteral(" (alt host)");
    }
    message += QStringLiteral(": ") + errorText(failure);
    co_return SshConnectionResult::failure(message,
                                           passwordRefused ? SshFailureReason::passwordRefused : SshFailureReason::other);
}

QCoro::Task<QString> SshService::_execRead(SshConnection *client, QString command,
                                           std::chrono::milliseconds timeout) {
    // Output is decoded as UTF-8 and trimmed, so a trailing line feed does not spoil comparisons
    // such as the "yes" test.
    const SshExecResult result = co_await withTimeout(client->exec(std::move(command)), timeout,
                                                      QStringLiteral("Remote command timed out"));
    co_return QString::fromUtf8(result.output).trimmed();
}

QCoro::Task<std::optional<QString>> SshService::_ensureProjectDirectory(
    SshConnection *client, QString directory, std::optional<QString> gitCloneUrl,
    std::function<void(const QString &)> onProgress) {
    // Nothing of the service is touched after the first wait.
    const std::chrono::milliseconds timeout = _limits.remoteCommandTimeout;
    progress(onProgress, QStringLiteral("Checking project directory\u2026"));
    const QString before = co_await _execRead(client, directoryTestCommand(directory), timeout);
    // Only the exact text "yes" means the directory exists. Any other output, including empty
    // output, leads to provisioning.
    if (before == QStringLiteral("yes")) {
        co_return std::nullopt;
    }
    QString command;
    QString failurePrefix;
    // A non-empty clone URL clones the repository into the directory; otherwise the directory is
    // only created.
    if (gitCloneUrl && !gitCloneUrl->isEmpty()) {
        progress(onProgress, QStringLiteral("Cloning repository\u2026"));
        command = cloneCommand(directory, *gitCloneUrl);
        failurePrefix = QStringLiteral("Failed to clone repository: ");
    } else {
        progress(onProgress, QStringLiteral("Creating project directory\u2026"));
        command = directoryCreateCommand(directory);
        failurePrefix = QStringLiteral("Failed to create directory: ");
    }
    // Unlike the two directory tests, this exec has no time-out of its own.
    const SshExecResult made = co_await client->exec(command);
    // A missing exit status counts as -1, which is a failure. For example, status 128 with empty
    // output gives "Failed to clone repository: exit code 128".
    const int status = made.exitStatus.value_or(-1);
    if (status != 0) {
        const QString output = QString::fromUtf8(made.output).trimmed();
        co_return failurePrefix + (output.isEmpty() ? QStringLiteral("exit code ") + QString::number(status) : output);
    }
    // Tested again after provisioning, because a zero exit status is not taken as proof that the
    // directory exists.
    const QString after = co_await _execRead(client, directoryTestCommand(directory), timeout);
    if (after == QStringLiteral("yes")) {
        co_return std::nullopt;
    }
    co_return QStringLiteral("Project directory \"") + directory +
        QStringLiteral("\" does not exist after provisioning.");
}

QCoro::Task<void> SshService::_awaitEnding(QString key) {
    QPointer<SshService> self(this);
    // Loops because after one wind-down finishes, the key's registered session may itself be
    // ending. It returns once no session under the key is winding down or closed, or once the
    // service is gone.
    for (;;) {
        std::shared_ptr<SshSession> ending;
        for (const Entry &entry : _ending) {
            if (entry.first == key) {
                ending = entry.second;
                break;
            }
        }
        if (!ending) {
            // Ended, or about to (its connection is gone), but not yet
            // being wound down.
            std::shared_ptr<SshSession> registered = _find(key);
            // A registered session counts as ending when it reports isEnding() or its connection
            // is closed.
            if (registered && (registered->isEnding() || registered->client()->isClosed())) {
                ending = registered;
            }
        }
        if (!ending) {
            co_return;
        }
        co_await ending->windDownFinished();
        if (!self) {
            co_return;
        }
    }
}

// ---- the session map -------------------------------------------------------

std::shared_ptr<SshSession> SshService::_find(const QString &key) const {
    // A linear search. _register keeps at most one entry per key, so the first match is the only
    // one.
    for (const Entry &entry : _sessions) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    return nullptr;
}

std::shared_ptr<SshSession> SshService::_findActive(const QString &key) const {
    // Leaves out a session that reports isEnding(). Input, resizes, redraws and side commands
    // therefore skip a session that is being wound down.
    std::shared_ptr<SshSession> session = _find(key);
    if (session && !session->isEnding()) {
        return session;
    }
    return nullptr;
}

void SshService::_register(const QString &key, std::shared_ptr<SshSession> session) {
    // Replaces the session of a key that is already present, so each key keeps a single entry.
    for (Entry &entry : _sessions) {
        if (entry.first == key) {
            entry.second = std::move(session);
            return;
        }
    }
    _sessions.emplace_back(key, std::move(session));
}

void SshService::_unregister(const QString &key, const SshSession *session) {
    // Removes the key only while it still maps to this very session. A late wind-down of an old
    // session therefore cannot drop a newer one registered under the same key.
    for (auto it = _sessions.begin(); it != _sessions.end(); ++it) {
        if (it->first == key) {
            if (it->second.get() == session) {
                _sessions.erase(it);
            }
            return;
        }
    }
}

bool SshService::isConnected(const QString &key) const {
    // Connected means registered, not ending, and with a client that is present and not closed.
    const std::shared_ptr<SshSession> session = _findActive(key);
    return session && session->client() && !session->client()->isClosed();
}

SessionOutput *SshService::getStdoutStream(const QString &key) const {
    // Unlike the input methods, these lookups use _find, so a session that is winding down still
    // answers until it is unregistered.
    const std::shared_ptr<SshSession> session = _find(key);
    return session ? session->stdoutStream() : nullptr;
}

std::optional<QString> SshService::getSummary(const QString &key) const {
    const std::shared_ptr<SshSession> session = _find(key);
    return session ? session->summary() : std::nullopt;
}

bool SshService::isSessionLogged(const QString &key) const {
    const std::shared_ptr<SshSession> session = _find(key);
    return session && session->isLogged();
}

QList<QPair<QString, std::shared_ptr<SshSession>>> SshService::sessions() const {
    // A copy, so callers can iterate over it while sessions are added or removed.
    QList<QPair<QString, std::shared_ptr<SshSession>>> copy;
    copy.reserve(qsizetype(_sessions.size()));
    for (const Entry &entry : _sessions) {
        copy.append({entry.first, entry.second});
    }
    return copy;
}

void SshService::_raiseBell(BellEvent event) {
    // After dispose() no further bell events are emitted; bells queued before it are dropped.
    if (!_disposed) {
        emit bellEvent(event);
    }
}

// ---- input, size, side commands --------------------------------------------

void SshService::write(const QString &key, const QString &text) {
    // Unlike writeRaw(), this text goes to the session log before it is sent.
    const std::shared_ptr<SshSession> session = _findActive(key);
    if (!session) {
        return;
    }
    try {
        // Recorded as it goes out: the output it causes is written to the
        // log by the connection's thread as it arrives, so the line must be
        // there first.
        session->logSent(text);
        session->channel()->write(text.toUtf8());
    } catch (...) {
        debugLine(QStringLiteral("SSH write error: "), std::current_exception());
    }
}

// Sends bytes unchanged and does not write them to the log.
void SshService::writeRaw(const QString &key, const QByteArray &bytes) {
    const std::shared_ptr<SshSession> session = _findActive(key);
    if (!session) {
        return;
    }
    try {
        session->channel()->write(bytes);
    } catch (...) {
        debugLine(QStringLiteral("SSH raw write error: "), std::current_exception());
    }
}

SshService::RequestedSize &SshService::_requestedSize(const QString &key, const std::shared_ptr<SshSession> &session) {
    // The entry is reset when it belonged to another session, or when its session is gone. An old
    // session's size and nudge number therefore never apply to a new session under the same key.
    RequestedSize &entry = _requestedSizes[key];
    if (entry.session.lock() != session) {
        entry = RequestedSize{session, 0, 0, 0};
    }
    return entry;
}

void SshService::resize(const QString &key, int columns, int rows) {
    const std::shared_ptr<SshSession> session = _findActive(key);
    if (!session) {
        return;
    }
    // Recorded before resizing, so that a redraw still waiting restores this size and not the size
    // it started with.
    RequestedSize &requested = _requestedSize(key, session);
    requested.columns = columns;
    requested.rows = rows;
    try {
        session->resizeTerminal(columns, rows);
    } catch (...) {
        debugLine(QStringLiteral("SSH resize error: "), std::current_exception());
    }
}

QCoro::Task<void> SshService::forceRedraw(QString key, int columns, int rows) {
    // Shrinks by one column, then restores the latest requested size after redrawDelay. For
    // example, 120×40 goes to 119×40 and back to 120×40, or to 100×30 if resize(100, 30) arrived
    // meanwhile. Widths of 1 or less are skipped, because columns − 1 would not be a usable width.
    std::shared_ptr<SshSession> session = _findActive(key);
    if (!session || columns <= 1) {
        co_return;
    }
    QPointer<SshService> self(this);
    // Each call takes a new nudge number. After the wait, a call whose number is no longer the
    // entry's leaves the restoring to the later call.
    const quint64 nudge = ++_nudges;
    RequestedSize &requested = _requestedSize(key, session);
    requested.columns = columns;
    requested.rows = rows;
    requested.nudge = nudge;
    try {
        session->resizeTerminal(columns - 1, rows);
        co_await QCoro::sleepFor(_limits.redrawDelay);
        if (session->isEnding()) {
            co_return;
        }
        int backColumns = columns;
        // If the service is gone, or the entry now belongs to another session, the size passed in
        // is restored.
        int backRows = rows;
        if (self) {
            const auto found = self->_requestedSizes.constFind(key);
            if (found != self->_requestedSizes.cend() && found->session.lock() == session) {
                if (found->nudge != nudge) {
                    co_return; // a later nudge puts the size back
                }
                backColumns = found->columns;
                backRows = found->rows;
            }
        }
        session->resizeTerminal(backColumns, backRows);
    } catch (...) {
        debugLine(QStringLiteral("SSH redraw error: "), std::current_exception());
    }
}

QCoro::Task<QString> SshService::runCommand(QString key, QString command, qint64 maxOutputBytes) {
    // Throws the no-session text when the key has no active session.
    const std::shared_ptr<SshSession> session = _findActive(key);
    if (!session) {
        throw AppError(noSessionText());
    }
    const SshExecResult result = co_await session->client()->exec(std::move(command), maxOutputBytes);
    // Output over maxOutputBytes makes the call throw, instead of returning partial text.
    if (result.truncated) {
        throw AppError(QStringLiteral("Remote command output is too large"));
    }
    co_return QString::fromUtf8(result.output).trimmed();
}

namespace {

// The read behind fetchFile(). It holds the session, so the connection stays
// while a read that has run past its time-out still waits for the host.
QCoro::Task<QString> readRemoteFile(std::shared_ptr<SshSession> session, QString path, qint64 limit) {
    // The SFTP client is closed on every path before the result or the error leaves.
    std::unique_ptr<SftpClient> sftp = co_await session->client()->openSftp();
    QByteArray content;
    std::exception_ptr failure;
    try {
        QString remote = path;
        // "~" and paths under "~/" are resolved against the directory that realPath(".") returns.
        // For example, "/home/u" turns "~/a.txt" into "/home/u/a.txt".
        if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/"))) {
            const QString home = co_await sftp->realPath(QStringLiteral("."));
            remote = home + path.mid(1);
        }
        std::shared_ptr<SftpFile> file = co_await sftp->open(remote, SftpOpenMode::Read);
        // The file is closed whether or not the read failed. A read error takes precedence over a
        // close error, and a size overrun is reported with fileTooLargeText().
        std::exception_ptr readFailure;
        try {
            content = co_await sftp->readAll(file, limit);
        } catch (const SftpTooLargeError &) {
            readFailure = std::make_exception_ptr(AppError(SshService::fileTooLargeText(limit)));
        } catch (...) {
            readFailure = std::current_exception();
        }
        try {
            co_await sftp->close(file);
        } catch (...) {
            if (!readFailure) {
                readFailure = std::current_exception();
            }
        }
        if (readFailure) {
            std::rethrow_exception(readFailure);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    sftp->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return QString::fromUtf8(content);
}

} // namespace

QString SshService::fileReadTimedOutText() { return QStringLiteral("File read timed out"); }

QCoro::Task<QString> SshService::fetchFile(QString key, QString path, std::chrono::milliseconds timeout) {
    // The size limit comes from fetchFileLimit. On time-out the caller gets
    // fileReadTimedOutText().
    std::shared_ptr<SshSession> session = _findActive(key);
    if (!session) {
        throw AppError(noSessionText());
    }
    QCoro::Task<QString> read = readRemoteFile(std::move(session), std::move(path), _limits.fetchFileLimit);
    co_return co_await withTimeout(std::move(read), timeout, fileReadTimedOutText());
}

// ---- ending sessions -------------------------------------------------------

void SshService::_channelEnded(const QString &key, const std::shared_ptr<SshSession> &session) {
    // Not a disconnect: the session stays registered until the end of the wind-down, and
    // sessionEnded is emitted.
    _windDown(this, session, key, false);
}

QCoro::Task<void> SshService::disconnect(QString key) {
    // Uses _find, so a session already winding down is awaited too: _windDown then waits for the
    // running wind-down to finish.
    std::shared_ptr<SshSession> session = _find(key);
    if (!session) {
        co_return;
    }
    co_await _windDown(this, session, key, true);
}

QCoro::Task<void> SshService::disconnectAll() {
    // The keys are copied first because each disconnect changes _sessions. Sessions are
    // disconnected one after another.
    QPointer<SshService> self(this);
    QStringList keys;
    for (const Entry &entry : _sessions) {
        keys.append(entry.first);
    }
    for (const QString &key : keys) {
        if (!self) {
            co_return;
        }
        co_await self->disconnect(key);
    }
}

int SshService::disconnectAgent(qint64 agentId) {
    // Starts disconnects without waiting for them and marks the agent's pending attempts as
    // cancelled. It returns the count of both; for example, two sessions and one pending attempt
    // give 3.
    const QString id = QString::number(agentId);
    QStringList keys;
    for (const Entry &entry : _sessions) {
        if (entry.second->agentId() == id) {
            keys.append(entry.first);
        }
    }
    for (const QString &key : keys) {
        disconnect(key);
    }
    int started = int(keys.size());
    // An attempt already cancelled is not counted again.
    for (Pending &pending : _pending) {
        if (pending.agentId == id && !pending.cancelled) {
            pending.cancelled = true;
            ++started;
        }
    }
    return started;
}

void SshService::dispose() {
    // A second call does nothing. disconnectAll() is started but not awaited, and _disposed is set
    // at once, so bells stop immediately.
    if (_disposed) {
        return;
    }
    disconnectAll();
    _disposed = true;
    emit bellEventsClosed();
}

// The one wind-down of a session, whichever way it ends. Every step runs even
// when one before it failed. `service` may be gone (then only the session's
// own steps run).
QCoro::Task<void> SshService::_windDown(QPointer<SshService> service, std::shared_ptr<SshSession> session, QString key,
                                        bool disconnecting) {
    // Only the first caller runs the steps; any later caller waits for it to finish. A disconnect
    // and a channel end that arrive together therefore share one wind-down.
    if (!session->beginWindDown()) {
        co_await session->windDownFinished();
        co_return;
    }
    const QString errorPrefix = QStringLiteral("SSH disconnect error: ");
    bool registered = false;
    QPointer<PortForwardService> forwards;
    // These defaults apply when the service is already gone.
    std::chrono::milliseconds endScriptLimit = SshServiceLimits{}.endScriptTimeout;
    if (service) {
        // Registered only if the key still maps to this session. An old session that was replaced
        // under its key neither stops the key's forwards nor emits sessionEnded.
        registered = service->_find(key) == session;
        forwards = service->_forwards;
        endScriptLimit = service->_limits.endScriptTimeout;
        // Listed in _ending so that a new connect on the same key waits in _awaitEnding until this
        // wind-down finishes.
        service->_ending.emplace_back(key, session);
        // A disconnect unregisters at once, so the key stops counting as connected right away. An
        // ending channel keeps its registration until cleanup.
        if (disconnecting && registered) {
            service->_unregister(key, session.get());
        }
    }

    if (registered && forwards) {
        try {
            co_await forwards->stop(key);
        } catch (...) {
            debugLine(errorPrefix, std::current_exception());
        }
    }
    co_await session->runEndScript(endScriptLimit);
    // Only a disconnect closes the channel here.
    if (disconnecting && session->channel()) {
        try {
            session->channel()->close();
        } catch (...) {
            debugLine(errorPrefix, std::current_exception());
        }
    }
    if (session->client()) {
        try {
            co_await session->client()->close();
        } catch (...) {
            debugLine(errorPrefix, std::current_exception());
        }
    }
    try {
        session->dispose();
    } catch (...) {
        debugLine(errorPrefix, std::current_exception());
    }

    // Cleanup happens only after all the session's steps, so _awaitEnding keeps a new connect
    // waiting until the end.
    if (service) {
        service->_unregister(key, session.get());
        auto &ending = service->_ending;
        for (auto it = ending.begin(); it != ending.end(); ++it) {
            if (it->second == session) {
                ending.erase(it);
                break;
            }
        }
        // Before anyone waiting for the wind-down goes on: what listeners
        // write about the ended session comes before a new session's writes.
        if (registered && !disconnecting) {
            emit service->sessionEnded(
                EndedSession{key, session->agentId(), session->projectId(), session->sessionManager()});
        }
    }
    session->finishWindDown();
}

// ---- log files -------------------------------------------------------------

QCoro::Task<QString> SshService::logDirectoryPath() { co_return SessionLog::directoryPath(); }

QCoro::Task<QString> SshService::logDirectory() { co_return SessionLog::ensureDirectory(); }

// Deletes only regular files whose names end in ".log" directly inside the log directory. lstat is
// used, so symbolic links are skipped rather than followed. A missing directory gives 0, a
// directory that cannot be listed throws, and a file that cannot be unlinked is logged and
// skipped.
QCoro::Task<int> SshService::deleteAllLogs() {
    const QString directory = SessionLog::directoryPath();
    const QByteArray encoded = QFile::encodeName(directory);
    struct stat info {};
    // Any lstat error other than ENOENT falls through to opendir, which then reports its own
    // error.
    if (::lstat(encoded.constData(), &info) != 0 && errno == ENOENT) {
        co_return 0;
    }
    DIR *listing = ::opendir(encoded.constData());
    if (!listing) {
        throw Error(QStringLiteral("Cannot list ") + directory + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Names are collected and the listing is closed before any unlink, so deleting entries does
    // not disturb the listing.
    QStringList names;
    while (dirent *entry = ::readdir(listing)) {
        names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(listing);
    int deleted = 0;
    for (const QString &name : names) {
        const QString path = directory + QLatin1Char('/') + name;
        // The suffix test comes first, so "." and ".." and other files are never passed to lstat.
        if (!path.endsWith(QStringLiteral(".log"))) {
            continue;
        }
        struct stat entryInfo {};
        if (::lstat(QFile::encodeName(path).constData(), &entryInfo) != 0 || !S_ISREG(entryInfo.st_mode)) {
            continue;
        }
        if (::unlink(QFile::encodeName(path).constData()) == 0) {
            ++deleted;
        } else {
            qDebug().noquote() << QStringLiteral("Failed to delete log ") + path + QStringLiteral(": ") +
                                      QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    co_return deleted;
}
