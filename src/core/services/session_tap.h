#pragma once

#include "core/services/bell_detector.h"
#include "core/services/session_log.h"
#include "core/services/session_summary.h"
#include "lib/ssh/ssh_connection.h"

#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// What a live session does with its output as it is read: it rings the bell
// (a BEL byte outside a string sequence, once per chunk), writes the
// session log and keeps the summary. It runs on the connection's worker
// thread, as the output arrives, so the UI thread pays nothing for output
// nobody shows; the UI thread reads the summary, sends its own lines to the
// log and resizes the screen the summary follows, all under one lock.
class SessionTap final : public SshOutputTap {
public:
    explicit SessionTap(std::unique_ptr<SessionLog> log = nullptr);
    ~SessionTap() override;

    // True when the chunk rings the bell.
    bool see(QByteArrayView chunk) override;

    // Output of a terminal multiplexer: the summary follows its screen of
    // that size (see SessionSummary). Before any output.
    void followScreen(int columns, int rows);
    void resizeScreen(int columns, int rows);

    std::optional<QString> summary() const;
    // Bytes of output seen so far.
    qint64 outputBytes() const { return _bytes.load(std::memory_order_relaxed); }

    // The log, for its path and state; it is the tap's until takeLog().
    const SessionLog *log() const { return _log.get(); }
    bool isLogged() const;
    // A line feed, "[SENT] ", the text and a line feed, when the log is open.
    void logSent(const QString &text);
    // The log leaves the tap: what comes after it is not written.
    std::unique_ptr<SessionLog> takeLog();

private:
    mutable std::mutex _lock;
    SessionSummary _summary;
    BellDetector _bell;
    std::unique_ptr<SessionLog> _log;
    std::atomic<qint64> _bytes{0};
};
