/*
 * Opens an agent's enabled port-forward rules on an SSH connection and tracks them per session
 * key. Three shared containers hold the state. _runningRules maps a session key to its Session of
 * live forwards, and _statuses maps it to the last status list. _claims maps a binding key to the
 * session that holds it, so two sessions never open the same listener. start and stop update these
 * around their awaits and re-check the service and session after each one. Their changes end in
 * _publish, which queues a statuses signal with a snapshot.
 */
#include "core/services/port_forward_service.h"

#include "core/services/forward_conflicts.h"
#include "lib/async/errors.h"
#include "lib/ssh/ssh_connection.h"

#include <QDebug>

#include <algorithm>

namespace {

// A linear search over a vector of key–value pairs that returns a mutable iterator, so the caller
// can erase the entry.
template <typename Map>
auto findKey(Map &map, const QString &key) {
    return std::find_if(map.begin(), map.end(), [&](const auto &entry) { return entry.first == key; });
}

void debugLine(const QString &text) { qDebug().noquote() << text; }

} // namespace

PortForwardService::PortForwardService(QObject *parent) : QObject(parent) {}

PortForwardService::~PortForwardService() = default;

std::shared_ptr<PortForwardService::Session> PortForwardService::_running(const QString &sessionKey) const {
    auto found = std::find_if(_runningRules.begin(), _runningRules.end(),
                              [&](const auto &entry) { return entry.first == sessionKey; });
    return found == _runningRules.end() ? nullptr : found->second;
}

// The agent name of the first status stored for that session, or the session key itself when none
// is stored.
QString PortForwardService::_ownerAgentName(const QString &sessionKey) const {
    auto found = std::find_if(_statuses.begin(), _statuses.end(),
                              [&](const auto &entry) { return entry.first == sessionKey; });
    if (found != _statuses.end() && !found->second.isEmpty()) {
        return found->second.first().agentName;
    }
    return sessionKey;
}

QString PortForwardService::describeError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ForwardRefusedError &) {
        return QStringLiteral("The remote host refused to bind this port.");
    } catch (const SocketError &socketError) {
        return socketError.message();
    } catch (const std::exception &other) {
        return errorText(other);
    } catch (...) {
        return errorText(std::current_exception());
    }
}

QCoro::Task<void> PortForwardService::start(SshConnection *client, Agent agent, QString sessionKey) {
    // Guarded pointers, checked after awaits, because the service or the connection may be
    // destroyed while this coroutine is suspended.
    QPointer<PortForwardService> self(this);
    QPointer<SshConnection> owner(client);
    if (std::shared_ptr<Session> existing = _running(sessionKey)) {
        // The same live connection under the same key means there is nothing to do; a null owner
        // never matches, so a dead session is replaced.
        if (existing->owner == owner && owner) {
            co_return; // this session's rules were tried already
        }
        // A new session under the key: the old one's forwards go first.
        co_await stop(sessionKey);
        // Another start may have registered this key while stop was awaited; that one wins.
        if (!self || _running(sessionKey)) {
            co_return;
        }
    }
    QList<PortForward> rules = PortForward::parseList(agent.portForwards);
    rules.erase(std::remove_if(rules.begin(), rules.end(), [](const PortForward &rule) { return !rule.enabled(); }),
                rules.end());
    if (rules.isEmpty()) {
        co_return;
    }
    auto session = std::make_shared<Session>();
    session->owner = owner;
    // Registered before the first await, so a stop during binding finds the session and marks it
    // stopped.
    _runningRules.emplace_back(sessionKey, session);
    QList<ForwardStatus> statuses;
    const qint64 agentId = agent.id.value_or(-1);

    for (const PortForward &rule : rules) {
        const QString key = bindingKey(rule, agent.host);
        const auto holder = _claims.constFind(key);
        // A binding held by another session is reported as a conflict with the holder's agent
        // name; a binding held by this same key is opened again.
        if (holder != _claims.constEnd() && *holder != sessionKey) {
            statuses.append(ForwardStatus{agentId, agent.name, sessionKey, rule, ForwardState::conflict, std::nullopt,
                                          _ownerAgentName(*holder)});
            continue;
        }
        std::unique_ptr<SshForward> forward;
        std::exception_ptr failure;
        try {
            if (!owner) {
                throw Error(QStringLiteral("Connection closed"));
            }
            if (rule.direction() == PortForwardDirection::local) {
                const QString address = rule.bindAddress().isEmpty() ? QStringLiteral("127.0.0.1") : rule.bindAddress();
                forward = co_await owner->startLocalForward(address, quint16(rule.bindPort()), rule.targetHost(),
                                                            quint16(rule.targetPort()));
            } else {
                forward = co_await owner->startRemoteForward(rule.bindAddress(), quint16(rule.bindPort()),
                                                             rule.targetHost(), quint16(rule.targetPort()));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Checked before anything is recorded: after a stop the session is no longer registered,
        // so a forward opened now is closed rather than kept.
        if (!self || session->stopped) {
            // Stopped while binding: what this start opened goes with it.
            if (forward) {
                co_await forward->stop();
            }
            co_return;
        }
        if (failure) {
            const QString text = describeError(failure);
            debugLine(QStringLiteral("Port forward ") + rule.format() + QStringLiteral(" failed: ") + errorText(failure));
            statuses.append(ForwardStatus{agentId, agent.name, sessionKey, rule, ForwardState::failed, text});
            continue;
        }
        const QString line = rule.format();
        const bool local = rule.direction() == PortForwardDirection::local;
        // Errors on a running forward are only logged; they do not change its status.
        QObject::connect(forward.get(), &SshForward::connectionFailed, this, [line, local](const QString &error) {
            debugLine(QStringLiteral("Port forward ") + line +
                      (local ? QStringLiteral(" channel error: ") : QStringLiteral(" local connect failed: ")) + error);
        });
        // The claim is taken only once the forward is open, so a failed rule leaves the port free
        // for others.
        _claims.insert(key, sessionKey);
        session->active.push_back(ActiveForward{key, std::move(forward)});
        statuses.append(ForwardStatus{agentId, agent.name, sessionKey, rule, ForwardState::active});
    }
    // This key's statuses are replaced as a whole after all rules were tried.
    auto existing = findKey(_statuses, sessionKey);
    if (existing != _statuses.end()) {
        _statuses.erase(existing);
    }
    _statuses.emplace_back(sessionKey, statuses);
    _publish();
}

QCoro::Task<void> PortForwardService::stop(QString sessionKey) {
    QPointer<PortForwardService> self(this);
    std::shared_ptr<Session> session;
    // Entries are removed before any await, so a start running at the same time sees the key as
    // free.
    if (auto found = findKey(_runningRules, sessionKey); found != _runningRules.end()) {
        session = found->second;
        _runningRules.erase(found);
    }
    if (auto found = findKey(_statuses, sessionKey); found != _statuses.end()) {
        _statuses.erase(found);
    }
    if (session) {
        // Tells a start still binding for this session to close what it opens and end.
        session->stopped = true;
        std::vector<ActiveForward> active = std::move(session->active);
        for (ActiveForward &entry : active) {
            auto claim = _claims.find(entry.bindingKey);
            // A claim is released only if this key still holds it.
            if (claim != _claims.end() && *claim == sessionKey) {
                _claims.erase(claim);
            }
        }
        for (ActiveForward &entry : active) {
            try {
                co_await entry.forward->stop();
            } catch (...) {
                // closing errors are ignored
            }
        }
    }
    // The service may be gone once the forwards' stops were awaited.
    if (self) {
        _publish();
    }
}

QCoro::Task<void> PortForwardService::stopAll() {
    QPointer<PortForwardService> self(this);
    std::vector<QString> keys;
    // Keys are copied first because each stop erases from _runningRules while the loop runs.
    for (const auto &entry : _runningRules) {
        keys.push_back(entry.first);
    }
    for (const QString &key : keys) {
        if (!self) {
            co_return;
        }
        co_await stop(key);
    }
}

void PortForwardService::dispose() {
    // The task runs on by itself; nothing waits for it.
    QCoro::Task<void> running = stopAll();
    Q_UNUSED(running);
    // Set after stopAll has started; a publish queued before this point is dropped by the check
    // inside the queued call.
    _disposed = true;
}

QList<ForwardStatus> PortForwardService::snapshot() const {
    QList<ForwardStatus> all;
    for (const auto &entry : _statuses) {
        all.append(entry.second);
    }
    return all;
}

void PortForwardService::_publish() {
    if (_disposed) {
        return;
    }
    const QList<ForwardStatus> current = snapshot();
    // Queued with a copy of the snapshot, so the signal is emitted from the event loop and
    // reflects the state at the time of the change; with this as context, the call is dropped if
    // the service is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, current] {
            if (!_disposed) {
                emit statuses(current);
            }
        },
        Qt::QueuedConnection);
}
