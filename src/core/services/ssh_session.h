#pragma once

#include "core/services/session_tap.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class SshChannel;
class SshConnection;

// The broadcast stream of a session's output. Every listener gets each chunk
// in order, a little after it arrived (in a later step of the event loop);
// nothing is kept for listeners that connect later. error() reports a
// failure of the channel (the connection was lost), closed() the end of the
// stream, after every chunk before it.
class SessionOutput : public QObject {
    Q_OBJECT
public:
    // No more events will come (closed() has been emitted or is on its way).
    bool isClosed() const { return _closing; }

    // Whether anything listens to data().
    bool hasListeners() const;

signals:
    void data(const QByteArray &chunk);
    void error(const QString &message);
    void closed();
    // Something connected to data() (the session starts delivering output).
    void listened();

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    friend class SshSession;
    explicit SessionOutput(QObject *parent) : QObject(parent) {}

    struct Event {
        enum class Kind { Data, Error, Close } kind;
        QByteArray chunk;
        QString message;
    };
    void add(QByteArray chunk) { _post({Event::Kind::Data, std::move(chunk), {}}); }
    void addError(QString message) { _post({Event::Kind::Error, {}, std::move(message)}); }
    void close();
    void _post(Event event);
    void _deliver();

    std::deque<Event> _queue;
    bool _scheduled = false;
    bool _closing = false;
};

// One live terminal session: the SSH connection, the shell or remote command
// on its pseudo-terminal, the agent and project it serves, the agent's end
// script, the output stream, the summary of the latest output and the
// session log. Made by SshService once a connection attempt has succeeded;
// owned (shared) by the service's session map and by the results that hand
// it out.
class SshSession : public QObject {
    Q_OBJECT
public:
    using BellCallback = std::function<void()>;
    using EndHandler = std::function<void()>;

    // Makes the session and wires its output. The tap (a new one without a
    // log when null) is the one the channel was opened with: it writes the
    // log, keeps the summary and finds the bell on the connection's worker
    // thread; a bell (a BEL byte that ends no title or other string
    // sequence) calls the bell callback on this thread, once per chunk. The
    // stream gets the output while something listens to it (and the first
    // output, which the screen that opened the session is about to listen
    // to), so output that nobody shows does not wake this thread. `onChannelEnd` runs once
    // when the channel has ended, but never before markReady().
    static std::shared_ptr<SshSession> create(QString agentId, std::unique_ptr<SshChannel> channel,
                                              std::unique_ptr<SshConnection> client,
                                              std::optional<QString> endScript, std::shared_ptr<SessionTap> tap,
                                              BellCallback onBell, std::optional<qint64> projectId,
                                              EndHandler onChannelEnd = {});
    ~SshSession() override;

    SshConnection *client() const { return _client.get(); }
    SshChannel *channel() const { return _channel.get(); }
    const QString &agentId() const { return _agentId; }
    std::optional<qint64> projectId() const { return _projectId; }
    const std::optional<QString> &endScript() const { return _endScript; }
    // The output stream; it lives as long as the session.
    SessionOutput *stdoutStream() const { return _output; }
    std::optional<QString> summary() const { return _tap->summary(); }
    // Bytes of output the session has had.
    qint64 outputBytes() const { return _tap->outputBytes(); }
    bool endScriptRan() const { return _endScriptRan; }
    bool isLogged() const { return _tap->isLogged(); }
    const SessionLog *log() const { return _tap->log(); }

    // The agent's name, for messages about the session.
    const QString &agentName() const { return _agentName; }
    void setAgentName(QString name) { _agentName = std::move(name); }
    // The agent's session manager ("screen", "tmux" or "none") when the
    // session was made; empty for a session made without an agent.
    const QString &sessionManager() const { return _sessionManager; }
    void setSessionManager(QString manager) { _sessionManager = std::move(manager); }

    // The channel has ended, or the session is being wound down.
    bool isEnding() const { return _channelEnded || _windingDown; }
    bool channelEnded() const { return _channelEnded; }

    // Resizes the terminal of the session: a window change on the channel
    // (which may throw), and the screen the summary follows.
    void resizeTerminal(int columns, int rows);

    // Output as if the channel had delivered it (a session made without a
    // channel stands in for a live one in tests and benchmarks).
    void receive(const QByteArray &chunk) { _receive(chunk); }

    // Records text the user sent: a line feed, "[SENT] ", the text and a
    // line feed, when the log is open.
    void logSent(const QString &text);
    // Runs the end script, at most once over the session's life, on a
    // channel of its own without a terminal; its output is read and dropped.
    // The wait ends when the script's channel ends or after `limit`.
    // Failures are one debug line.
    QCoro::Task<void> runEndScript(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Stops the output wiring, ends the stream and closes the log with its
    // end marker. Harmless the second time.
    void dispose();

    // The session is registered: the channel-end handler may run from now on
    // (at once, when the channel has ended already).
    void markReady();

    // Wind-down bookkeeping for SshService: started once, awaited by anyone
    // who must wait for it to finish.
    bool beginWindDown();
    void finishWindDown();
    QCoro::Task<void> windDownFinished();

signals:
    void windDownCompleted();

private:
    SshSession() = default;
    void _receive(const QByteArray &chunk);
    void _deliver(const QByteArray &chunk);
    void _bellRang();
    void _channelFinished();

    std::unique_ptr<SshConnection> _client;
    std::unique_ptr<SshChannel> _channel;
    QString _agentId;
    std::optional<qint64> _projectId;
    std::optional<QString> _endScript;
    SessionOutput *_output = nullptr;
    std::shared_ptr<SessionTap> _tap;
    bool _endScriptRan = false;

    QString _agentName;
    QString _sessionManager;
    BellCallback _onBell;
    EndHandler _onChannelEnd;
    bool _ready = false;
    bool _channelEnded = false;
    bool _endHandled = false;
    bool _disposed = false;
    bool _windingDown = false;
    bool _windDownDone = false;
};
