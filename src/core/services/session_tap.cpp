/*
 * Passes each chunk of session output to the log, summary and bell detector. see() adds to the
 * byte count without the lock, then does the rest under the mutex. Every other member takes that
 * same mutex, so once takeLog() returns, no later chunk or sent line reaches the log.
 */
#include "core/services/session_tap.h"

SessionTap::SessionTap(std::unique_ptr<SessionLog> log) : _log(std::move(log)) {}

SessionTap::~SessionTap() = default;

bool SessionTap::see(QByteArrayView chunk) {
    // Counted before the lock so outputBytes() never waits for it. Relaxed order keeps the total
    // right but not its order relative to the log writes.
    _bytes.fetch_add(chunk.size(), std::memory_order_relaxed);
    const std::lock_guard guard(_lock);
    if (_log) {
        _log->writeOutput(chunk);
    }
    _summary.add(chunk);
    return _bell.feed(chunk);
}

void SessionTap::followScreen(int columns, int rows) {
    const std::lock_guard guard(_lock);
    _summary.followScreen(columns, rows);
}

void SessionTap::resizeScreen(int columns, int rows) {
    const std::lock_guard guard(_lock);
    _summary.resizeScreen(columns, rows);
}

std::optional<QString> SessionTap::summary() const {
    const std::lock_guard guard(_lock);
    return _summary.summary();
}

bool SessionTap::isLogged() const {
    const std::lock_guard guard(_lock);
    return _log && _log->isOpen();
}

void SessionTap::logSent(const QString &text) {
    const std::lock_guard guard(_lock);
    if (_log) {
        _log->writeSent(text);
    }
}

std::unique_ptr<SessionLog> SessionTap::takeLog() {
    const std::lock_guard guard(_lock);
    return std::move(_log);
}
