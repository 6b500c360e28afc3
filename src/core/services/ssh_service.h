#pragma once

#include "core/models/agent.h"
#include "core/models/timestamp.h"
#include "core/services/port_forward_service.h"
#include "core/services/secure_storage_service.h"
#include "core/services/ssh_session.h"
#include "lib/ssh/known_hosts.h"
#include "lib/ssh/ssh_connection.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class SshConnection;

// Why a connection attempt failed.
enum class SshFailureReason {
    missingCredentials, // neither a private key nor a password is stored for the agent
    passwordRefused,    // the host refused the stored password (no key is stored)
    other,              // every other failure
};
// "SshFailureReason." followed by the value's name.
QString toString(SshFailureReason reason);

// The outcome of SshService::connect: the live session, or the text to show
// and why it failed.
struct SshConnectionResult {
    bool ok = false;
    std::optional<QString> message;
    std::shared_ptr<SshSession> session;
    SshFailureReason reason = SshFailureReason::other;

    static SshConnectionResult success(std::shared_ptr<SshSession> session);
    static SshConnectionResult failure(QString message, SshFailureReason reason = SshFailureReason::other);
};

// The terminal bell of one session.
struct BellEvent {
    qint64 agentId = -1; // -1 for an agent without id
    std::optional<qint64> projectId;
    Timestamp time; // local time of the bell
};

// A session that ended by the end of its channel (its command exited or the
// connection dropped), not by a disconnect.
struct EndedSession {
    QString key;
    QString agentId; // the agent's id as text
    std::optional<qint64> projectId;
    QString sessionManager; // the agent's when the session was made
};

// The optional arguments of SshService::connect.
struct SshConnectRequest {
    std::optional<QString> gitCloneUrl;      // cloned into the directory when it is missing
    bool logTraffic = false;                 // write a session log
    std::function<void(const QString &)> onProgress; // progress texts of the attempt
    std::optional<QString> projectDirectory; // made (or cloned) when missing, then entered
    std::optional<qint64> projectId;         // carried by the session and its bell events
    std::optional<QString> projectSlug;      // part of the session key
    bool rawSsh = false;                     // a plain login shell instead of the tool
};

// Time limits and bounds of the service; tests shorten them.
struct SshServiceLimits {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds authenticationTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds channelTimeout{std::chrono::seconds(20)};
    std::chrono::milliseconds remoteCommandTimeout{std::chrono::seconds(20)};
    std::chrono::milliseconds endScriptTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds redrawDelay{150};
    std::chrono::milliseconds keepAliveInterval{std::chrono::seconds(30)};
    qint64 fetchFileLimit = 8 * 1024 * 1024;
    // The known-hosts files; absent: KnownHostsFiles::defaults() at each attempt.
    std::optional<KnownHostsFiles> knownHosts;
};

// The one SSH service of the application. It owns every live SshSession,
// registered under its session key, at most one connection attempt per key,
// and the stream of bell events; it starts and stops each session's port
// forwards through the PortForwardService.
//
// Sessions end by disconnect(), by the end of their channel (the remote
// command exited or the connection dropped) or by dispose(); each way the
// forwards stop, the agent's end script runs once, the connection closes
// and the log gets its end marker. A session whose channel has ended is
// ending: isConnected() is false for it, connect() never hands it back, and
// a new attempt for its key registers its session only once the old one has
// been wound down.
//
// Everything runs on the UI thread; nothing throws into the event loop.
class SshService : public QObject {
    Q_OBJECT
public:
    explicit SshService(PortForwardService *forwards = nullptr, SshServiceLimits limits = {},
                        QObject *parent = nullptr);
    ~SshService() override;

    const SshServiceLimits &limits() const { return _limits; }
    PortForwardService *forwards() const { return _forwards; }

    // The session key of an agent and an optional project slug.
    static QString effectiveScreenName(const Agent &agent, const std::optional<QString> &projectSlug = std::nullopt);

    // Opens the session of the agent (and project), or hands back the one
    // that runs under the same key; concurrent calls for one key share one
    // attempt. Never fails: the result says what happened.
    QCoro::Task<SshConnectionResult> connect(Agent agent, SshConnectRequest request = {});
    // A live session is registered under the key, its connection is open
    // and it is not ending.
    bool isConnected(const QString &key) const;

    // Operations by session key; without a session they do nothing (or give
    // nothing).
    SessionOutput *getStdoutStream(const QString &key) const;
    std::optional<QString> getSummary(const QString &key) const;
    bool isSessionLogged(const QString &key) const;
    // A copy of the registered sessions, in the order their keys were first
    // registered.
    QList<QPair<QString, std::shared_ptr<SshSession>>> sessions() const;
    // Registers a session made elsewhere under `key`, as a successful connect
    // does (tests and benchmarks put stand-ins for live sessions here).
    void adoptSession(const QString &key, std::shared_ptr<SshSession> session) { _register(key, std::move(session)); }

    // Typed text: sent as UTF-8, then recorded in the log.
    void write(const QString &key, const QString &text);
    // Raw bytes (mouse reports and the like), not recorded in the log.
    void writeRaw(const QString &key, const QByteArray &bytes);
    void resize(const QString &key, int columns, int rows);
    // Makes full-screen programs redraw: a window change to one column less,
    // then, 150 ms later, back to the size last asked for (a resize that came
    // meanwhile wins over the one given here). Nothing for one column.
    QCoro::Task<void> forceRedraw(QString key, int columns, int rows);
    // Runs a command without a terminal on the session's connection and
    // gives its standard output, trimmed. No session: AppError "No active
    // session — connect to the agent first.". Output past maxOutputBytes
    // is not read: AppError "Remote command output is too large".
    QCoro::Task<QString> runCommand(QString key, QString command,
                                    qint64 maxOutputBytes = SshConnection::kDefaultExecOutputLimit);
    // Reads a remote file over SFTP ("~" and "~/..." from the login
    // directory), at most 8 MiB. A host that has not delivered the whole
    // file within the time-out gives TimeoutError "File read timed out"
    // (a FIFO or a stalled SFTP server never answers).
    QCoro::Task<QString> fetchFile(QString key, QString path,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Ends the session: forwards, end script, channel, connection, log.
    QCoro::Task<void> disconnect(QString key);
    // disconnect() for every session, one after another.
    QCoro::Task<void> disconnectAll();
    // Starts disconnect() of every session of the agent without waiting for
    // it (forwards stop first, then the end script runs once); gives how many
    // were started. An attempt of the agent still under way ends its session
    // as soon as it has one and reports a failure.
    int disconnectAgent(qint64 agentId);
    // Starts disconnectAll() without waiting and ends the bell events.
    void dispose();

    // The session log directory: $HOME/.quorvane/logs, or under the
    // documents directory when HOME is unset or empty.
    static QCoro::Task<QString> logDirectoryPath();
    // The same directory, made (mode 700) when missing.
    static QCoro::Task<QString> logDirectory();
    // Deletes the *.log files of the directory (not descending); gives how
    // many were deleted. One that cannot be deleted is skipped.
    static QCoro::Task<int> deleteAllLogs();

    // Fixed texts of the service.
    static QString noSessionText();
    static QString sessionTakenText(const QString &key, const QString &agentName);
    // fetchFile() of a file above the limit.
    static QString fileTooLargeText(qint64 limit);
    // fetchFile() past its time-out.
    static QString fileReadTimedOutText();

signals:
    // The bell of a session, delivered a little after the output that held it.
    void bellEvent(const BellEvent &event);
    // No more bell events will come.
    void bellEventsClosed();
    // A registered session ended on its own; emitted once it has been wound
    // down and has left the session map.
    void sessionEnded(const EndedSession &ended);

private:
    struct Pending {
        QFuture<SshConnectionResult> future;
        QString agentId;
        quint64 attempt = 0;
        // disconnectAgent() came during the attempt: a session it makes is
        // ended at once.
        bool cancelled = false;
    };
    using Entry = std::pair<QString, std::shared_ptr<SshSession>>;

    QCoro::Task<void> _runAttempt(QString key, quint64 attempt, Agent agent, SshConnectRequest request,
                                  std::shared_ptr<QPromise<SshConnectionResult>> promise);
    QCoro::Task<SshConnectionResult> _connectWithFallback(Agent agent, SshConnectRequest request);
    QCoro::Task<SshConnectionResult> _tryConnect(Agent agent, SshConnectRequest request, bool alternate);
    // Nothing when the directory exists at the end, otherwise the failure text.
    QCoro::Task<std::optional<QString>> _ensureProjectDirectory(SshConnection *client, QString directory,
                                                                std::optional<QString> gitCloneUrl,
                                                                std::function<void(const QString &)> onProgress);
    // Standard output of a command without terminal, decoded and trimmed;
    // TimeoutError "Remote command timed out" after the time-out (20 s).
    static QCoro::Task<QString> _execRead(SshConnection *client, QString command,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
    QString _buildSessionCommand(const Agent &agent, const std::optional<QString> &projectDirectory,
                                 const std::optional<QString> &projectSlug) const;
    // Waits until no session of the key is being wound down.
    QCoro::Task<void> _awaitEnding(QString key);

    std::shared_ptr<SshSession> _find(const QString &key) const;
    // The session under the key, unless its channel has ended.
    std::shared_ptr<SshSession> _findActive(const QString &key) const;
    void _register(const QString &key, std::shared_ptr<SshSession> session);
    void _unregister(const QString &key, const SshSession *session);
    void _raiseBell(BellEvent event);
    void _channelEnded(const QString &key, const std::shared_ptr<SshSession> &session);

    static QCoro::Task<void> _windDown(QPointer<SshService> service, std::shared_ptr<SshSession> session,
                                       QString key, bool disconnecting);

    // The size last asked for per session key, which a redraw nudge puts
    // back; `nudge` names the newest nudge, the one that puts it back.
    struct RequestedSize {
        std::weak_ptr<SshSession> session;
        int columns = 0;
        int rows = 0;
        quint64 nudge = 0;
    };
    RequestedSize &_requestedSize(const QString &key, const std::shared_ptr<SshSession> &session);

    SecureStorageService _storage;
    QHash<QString, RequestedSize> _requestedSizes;
    quint64 _nudges = 0;
    std::vector<Entry> _sessions;
    QHash<QString, Pending> _pending;
    quint64 _attempts = 0;
    // Sessions being wound down, by key.
    std::vector<Entry> _ending;
    QPointer<PortForwardService> _forwards;
    SshServiceLimits _limits;
    bool _disposed = false;
};

Q_DECLARE_METATYPE(BellEvent)
