#pragma once

#include "features/logs/log_model.h"

#include <QList>
#include <QSet>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <optional>

// The file work of the session log viewer. Everything here blocks and runs
// on a worker thread, except completeLogDeletion(), which belongs to the UI
// thread (where the live sessions append to their logs).

struct LogLoadRequest {
    QString directory;
    QString ownBase;
    QSet<QString> bases;
    QList<Project> projects;
};

// The sessions of every log file of the own base, sorted by start (earliest
// first; files in name order, then file order, for equal starts). Only
// regular files are read; anything else named *.log is skipped. Bodies are
// not read, only their byte ranges kept.
QList<LogSession> loadLogSessions(const LogLoadRequest &request);

// The longest body shown whole; of a longer one only its end is shown.
inline constexpr qint64 logBodyShownLimit = 4 * 1024 * 1024;

// The session's body read from its file, trimmed and cleaned. Of a body
// above `limit` only the end is read, from the first line start within it;
// `omittedMebibytes` says how much was left out before it (rounded up).
struct LogBody {
    QString text;
    qint64 omittedMebibytes = 0;
};
LogBody readLogBody(const QString &directory, const LogSession &session, qint64 limit = logBodyShownLimit);

// A deletion in two steps. prepareLogDeletion() (worker) streams the file
// as it is into a new file beside it without the session;
// completeLogDeletion() (UI thread) adds what the file gained since, then
// puts the new file in place, or deletes the file when nothing is left.
struct PreparedLogDeletion;

enum class LogDeletionOutcome {
    removed,  // the session is gone from the file (or the file with it)
    notFound, // no session with that start in the file: nothing written
    fileGone, // no file any more: nothing written
};

// Throws Error on a read or write failure (the file is left as it was).
std::shared_ptr<PreparedLogDeletion> prepareLogDeletion(const QString &path, const Timestamp &start);
// Throws Error on a failure; the file is then left as it was.
LogDeletionOutcome completeLogDeletion(const std::shared_ptr<PreparedLogDeletion> &prepared);
