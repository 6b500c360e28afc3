#pragma once

#include "core/models/agent.h"
#include "core/models/port_forward.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class SshConnection;
class SshForward;

enum class ForwardState {
    active,   // the rule runs
    failed,   // starting it failed
    conflict, // another session holds its binding
};

// One rule of one session.
struct ForwardStatus {
    qint64 agentId = -1; // -1 when the agent has no id
    QString agentName;
    QString sessionKey;
    PortForward forward;
    ForwardState state = ForwardState::active;
    std::optional<QString> error{};        // for failed
    std::optional<QString> conflictWith{}; // for conflict: the holder's agent name

    bool operator==(const ForwardStatus &) const = default;
};

// Runs the enabled forward rules of every live SSH session. A binding (see
// bindingKey) is held by one session at a time; a rule whose binding another
// session holds is reported as a conflict instead of being tried. Every
// change publishes the status of every rule of every session, asynchronously,
// through statuses().
//
// Forwards belong to the session (the connection) that started them: a new
// session under a key whose old session still has running rules first stops
// those, and a stop() that arrives while start() is still binding closes
// whatever that start opens afterwards. Forwarded connections pass
// end-of-file each way and close once both directions have ended (or on an
// error); each side stops being read while the other has about 256 KiB
// pending or the channel window is 0; an incoming forwarded channel for a
// port without an active remote rule of that connection is refused.
class PortForwardService : public QObject {
    Q_OBJECT
public:
    explicit PortForwardService(QObject *parent = nullptr);
    ~PortForwardService() override;

    // Tries every enabled rule of the agent on the client; completes when
    // each has ended in a status. Never fails.
    QCoro::Task<void> start(SshConnection *client, Agent agent, QString sessionKey);
    // Closes every running rule of the session; completes when they are closed.
    QCoro::Task<void> stop(QString sessionKey);
    // stop() for every session with running rules, one after another.
    QCoro::Task<void> stopAll();
    // Starts stopAll() without waiting and ends the status stream.
    void dispose();

    // Every current status: sessions in the order they were started, each
    // session's statuses in the order of its enabled rules.
    QList<ForwardStatus> snapshot() const;

    // The text of a failure as statuses show it.
    static QString describeError(std::exception_ptr error);

signals:
    // A snapshot, published a little after each change.
    void statuses(const QList<ForwardStatus> &snapshot);

private:
    struct ActiveForward {
        QString bindingKey;
        std::unique_ptr<SshForward> forward;
    };
    struct Session {
        QPointer<SshConnection> owner;
        std::vector<ActiveForward> active;
        bool stopped = false;
    };

    void _publish();
    QString _ownerAgentName(const QString &sessionKey) const;
    std::shared_ptr<Session> _running(const QString &sessionKey) const;

    QHash<QString, QString> _claims; // binding key -> session key
    // Insertion-ordered: a key removed and put again goes to the end.
    std::vector<std::pair<QString, std::shared_ptr<Session>>> _runningRules;
    std::vector<std::pair<QString, QList<ForwardStatus>>> _statuses;
    bool _disposed = false;
};
