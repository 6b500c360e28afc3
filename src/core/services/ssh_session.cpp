/*
 * Ties one SSH channel and connection to a shared session object, and buffers the session's output
 * events for listeners in a later event-loop step. SshSession::create wires the channel's output,
 * tap alerts and end signal to the session. Output goes into SessionOutput's queue, and one queued
 * _deliver call drains everything posted since the last delivery. The channel-end handler waits
 * for markReady(), so a channel that ended before registration is handled by a queued call that
 * markReady schedules. dispose() and the wind-down flags make ending happen once, and
 * windDownFinished() lets callers await finishWindDown().
 */
#include "core/services/ssh_session.h"

#include "lib/async/errors.h"
#include "lib/async/timeout.h"
#include "lib/ssh/ssh_connection.h"

#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QDebug>
#include <QPointer>

#include <qcoro/qcorosignal.h>

// ---- SessionOutput ---------------------------------------------------------

void SessionOutput::close() {
    // The Close event is posted before _closing is set, because _post drops everything once
    // _closing is true; in the other order closed() would never be emitted.
    if (!_closing) {
        _post({Event::Kind::Close, {}, {}});
        _closing = true;
    }
}

bool SessionOutput::hasListeners() const {
    // The signal lookup is done once and kept in a function-local static.
    static const QMetaMethod dataSignal = QMetaMethod::fromSignal(&SessionOutput::data);
    return isSignalConnected(dataSignal);
}

void SessionOutput::connectNotify(const QMetaMethod &signal) {
    // This fires on every connection to data(), a second listener included; the session uses it to
    // turn delivery back on at the worker.
    if (signal == QMetaMethod::fromSignal(&SessionOutput::data)) {
        emit listened();
    }
}

void SessionOutput::_post(Event event) {
    if (_closing) {
        return;
    }
    _queue.push_back(std::move(event));
    // Only the first post since the last delivery schedules _deliver. For example, three chunks
    // posted in one step all arrive, in order, through one queued call.
    if (!_scheduled) {
        _scheduled = true;
        QMetaObject::invokeMethod(this, &SessionOutput::_deliver, Qt::QueuedConnection);
    }
}

void SessionOutput::_deliver() {
    _scheduled = false;
    // The queue is swapped out before emitting, and _scheduled is already false. Events posted by
    // a listener during delivery go to a fresh queue and a new queued call, not into this loop.
    std::deque<Event> events = std::exchange(_queue, {});
    QPointer<SessionOutput> self(this);
    for (Event &event : events) {
        switch (event.kind) {
        case Event::Kind::Data:
            emit data(event.chunk);
            break;
        case Event::Kind::Error:
            emit error(event.message);
            break;
        case Event::Kind::Close:
            emit closed();
            break;
        }
        // A listener may destroy the stream while handling a signal; this guard stops the loop
        // from touching it afterwards.
        if (!self) {
            return;
        }
    }
}

// ---- SshSession ------------------------------------------------------------

std::shared_ptr<SshSession> SshSession::create(QString agentId, std::unique_ptr<SshChannel> channel,
                                               std::unique_ptr<SshConnection> client,
                                               std::optional<QString> endScript, std::shared_ptr<SessionTap> tap,
                                               BellCallback onBell, std::optional<qint64> projectId,
                                               EndHandler onChannelEnd) {
    // Deleted through the event loop: the last owner may let go while one of
    // the session's own signals is being delivered.
    std::shared_ptr<SshSession> session(new SshSession, [](SshSession *s) { s->deleteLater(); });
    session->_client = std::move(client);
    session->_channel = std::move(channel);
    session->_agentId = std::move(agentId);
    session->_projectId = projectId;
    session->_endScript = std::move(endScript);
    // A null tap is replaced by an empty one, so the other methods use _tap without a null check.
    session->_tap = tap ? std::move(tap) : std::make_shared<SessionTap>();
    session->_onBell = std::move(onBell);
    session->_onChannelEnd = std::move(onChannelEnd);
    // The stream is a QObject child of the session, so it is deleted with the session.
    session->_output = new SessionOutput(session.get());

    SshSession *self = session.get();
    if (SshChannel *ch = self->_channel.get()) {
        // The tap has seen the output on the worker; what comes here is for
        // the stream's listeners.
        connect(ch, &SshChannel::output, self, &SshSession::_deliver);
        connect(ch, &SshChannel::tapAlert, self, &SshSession::_bellRang);
        connect(ch, &SshChannel::finished, self, &SshSession::_channelFinished);
        // The lambda runs in the channel's context, so this link goes away with the channel.
        connect(self->_output, &SessionOutput::listened, ch, [ch] { ch->setDeliverOutput(true); });
        if (ch->isFinished()) {
            // Ended before anyone listened; output it kept still arrives.
            QMetaObject::invokeMethod(self, &SshSession::_channelFinished, Qt::QueuedConnection);
        }
    } else {
        // Without a channel there is nothing to wait for, so the session counts as ended from the
        // start; markReady() then queues the end handler.
        self->_channelEnded = true;
    }
    return session;
}

SshSession::~SshSession() {
    // Left unended: no end marker, and nothing more written.
    _tap->takeLog();
    // The channel goes before the connection that carries it.
    _channel.reset();
    _client.reset();
}

void SshSession::_receive(const QByteArray &chunk) {
    if (_disposed) {
        return;
    }
    // Output fed through receive() has not passed the worker's tap, so the tap sees it here, and a
    // bell found in it rings on this thread.
    const bool rang = _tap->see(chunk);
    _output->add(chunk);
    if (rang) {
        _bellRang();
    }
}

void SshSession::_deliver(const QByteArray &chunk) {
    if (_disposed) {
        return;
    }
    if (!_output->hasListeners() && _channel) {
        // Nobody listens (yet, or any more): the worker keeps what comes
        // next to the tap. This chunk still goes to whoever listens by the
        // time the stream delivers it, as the first output of a new session
        // goes to the screen that opened it.
        _channel->setDeliverOutput(false);
    }
    _output->add(chunk);
}

void SshSession::_bellRang() {
    if (!_disposed && _onBell) {
        _onBell();
    }
}

void SshSession::_channelFinished() {
    // If both steps are done, a repeated finished signal, or the queued call after the handler
    // already ran, does nothing.
    if (_channelEnded && _endHandled) {
        return;
    }
    // On the first end, the channel's error text is posted before Close, so listeners get error()
    // before closed().
    if (!_channelEnded) {
        _channelEnded = true;
        if (_channel && !_channel->error().isEmpty()) {
            _output->addError(_channel->error());
        }
        _output->close();
    }
    // Before markReady() the handler is held back; markReady() queues this function again, which
    // then skips the stream part and runs only the handler.
    if (_ready && !_endHandled) {
        _endHandled = true;
        if (_onChannelEnd) {
            _onChannelEnd();
        }
    }
}

void SshSession::resizeTerminal(int columns, int rows) {
    _tap->resizeScreen(columns, rows);
    if (_channel) {
        _channel->resize(columns, rows);
    }
}

void SshSession::markReady() {
    if (_ready) {
        return;
    }
    _ready = true;
    // The handler runs from a queued call, after markReady()'s caller has returned, not inside it.
    if (_channelEnded && !_endHandled) {
        QMetaObject::invokeMethod(this, &SshSession::_channelFinished, Qt::QueuedConnection);
    }
}

void SshSession::logSent(const QString &text) { _tap->logSent(text); }

QCoro::Task<void> SshSession::runEndScript(std::chrono::milliseconds limit) {
    // _endScriptRan is set before the first co_await, so a second call made while the first is
    // still running returns at once.
    if (_endScriptRan || !_endScript || _endScript->isEmpty()) {
        co_return;
    }
    _endScriptRan = true;
    // One deadline covers both opening the channel and waiting for its end. With a 30 s limit and
    // 4 s spent opening, the wait for finished gets 26 s.
    const QDeadlineTimer deadline(limit);
    try {
        if (!_client) {
            throw Error(QStringLiteral("Connection closed"));
        }
        std::unique_ptr<SshChannel> script = co_await withTimeout(
            _client->openCommand(*_endScript), limit, QStringLiteral("End script timed out"));
        // Read and dropped: output nobody reads would hold the script up.
        connect(script.get(), &SshChannel::output, script.get(), [](const QByteArray &) {});
        if (!script->isFinished()) {
            const auto left = std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 0));
            const auto ended = co_await qCoro(script.get(), &SshChannel::finished, left);
            if (!ended.has_value()) {
                throw TimeoutError(QStringLiteral("End script timed out"));
            }
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("SSH end script error: ") + errorText(error);
    }
}

void SshSession::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    // Only the output link is cut. finished stays connected, so a channel end still runs the end
    // handler.
    if (_channel) {
        disconnect(_channel.get(), &SshChannel::output, this, &SshSession::_deliver);
        _channel->setDeliverOutput(false);
    }
    _output->close();
    // takeLog() moves the log out of the tap, so a second dispose() or the destructor finds none
    // and closes nothing twice.
    if (std::unique_ptr<SessionLog> log = _tap->takeLog()) {
        log->close();
    }
}

// Only the first caller gets true and runs the wind-down; later callers get false and can await
// windDownFinished().
bool SshSession::beginWindDown() {
    if (_windingDown) {
        return false;
    }
    _windingDown = true;
    return true;
}

void SshSession::finishWindDown() {
    if (!_windDownDone) {
        _windDownDone = true;
        emit windDownCompleted();
    }
}

// The flag is checked first because windDownCompleted is emitted only once; a caller arriving
// after that would otherwise wait forever.
QCoro::Task<void> SshSession::windDownFinished() {
    if (!_windDownDone) {
        co_await qCoro(this, &SshSession::windDownCompleted);
    }
}
