#include "features/logs/log_store.h"

#include "core/services/session_log.h"
#include "lib/async/errors.h"
#include "lib/files/file_stream.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

QList<LogSession> loadLogSessions(const LogLoadRequest &request) {
    QList<LogSession> sessions;
    const QDir directory(request.directory);
    if (!directory.exists()) {
        return sessions;
    }
    QStringList names = directory.entryList({QStringLiteral("*.log")}, QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                           QDir::NoDotAndDotDot,
                                            QDir::Name);
    for (const QString &name : std::as_const(names)) {
        if (logFileOwnerBase(name, request.bases) != request.ownBase) {
            continue;
        }
        const QString path = request.directory + QLatin1Char('/') + name;
        std::unique_ptr<file_stream::Reader> reader;
        try {
            reader = std::make_unique<file_stream::Reader>(path);
        } catch (const Error &error) {
            struct stat info;
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
                if (errno == ENOENT) {
                    continue; // deleted while listed
                }
            } else if (!S_ISREG(info.st_mode)) {
                qDebug().noquote() << "Skipping log entry that is not a regular file:" << path;
                continue;
            }
            throw;
        }
        const std::optional<QString> slug = logSlugPart(name, request.ownBase);
        LogSessionParser parser(name, slug, logProjectName(slug, request.projects), false);
        reader->forEachLine(0, reader->size(), [&parser](QByteArrayView line, qint64 begin, qint64 next) {
            parser.feedLine(line, begin, next);
        });
        sessions.append(parser.finish());
    }
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const LogSession &a, const LogSession &b) { return a.start < b.start; });
    return sessions;
}

LogBody readLogBody(const QString &directory, const LogSession &session, qint64 limit) {
    if (session.bodyEnd <= session.bodyBegin) {
        return {};
    }
    file_stream::Reader reader(directory + QLatin1Char('/') + session.fileName);
    qint64 begin = session.bodyBegin;
    const qint64 end = session.bodyEnd;
    qint64 skipped = 0;
    if (end - begin > limit) {
        const qint64 from = end - limit;
        // Start at the first line that begins inside the shown part.
        const QByteArray head = reader.readAt(from - 1, std::min<qint64>(limit, 1 << 20) + 1);
        const qsizetype lf = head.indexOf('\n');
        begin = lf < 0 ? end : from - 1 + lf + 1;
        skipped = begin - session.bodyBegin;
    }
    LogBody body;
    body.text = cleanLogBody(QString::fromUtf8(reader.readAt(begin, end - begin)).trimmed());
    if (skipped > 0) {
        body.omittedMebibytes = (skipped + (1 << 20) - 1) >> 20;
    }
    return body;
}

struct PreparedLogDeletion {
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 consumed = 0;
    bool gone = false;
    std::unique_ptr<LogSessionRemover> remover;
    std::unique_ptr<file_stream::Replacement> replacement;
    // The file as it was read; held until the new one is in place.
    std::unique_ptr<file_stream::Reader> original;
};

namespace {

// The file system frees a replaced file's blocks when its last descriptor
// closes, which takes long for a large file (half a second for 1 GiB): the
// descriptor is closed on a worker.
void closeOnWorker(std::unique_ptr<file_stream::Reader> reader) {
    std::shared_ptr<file_stream::Reader> held(std::move(reader));
    QThreadPool::globalInstance()->start([held]() mutable { held.reset(); });
}

} // namespace

std::shared_ptr<PreparedLogDeletion> prepareLogDeletion(const QString &path, const Timestamp &start) {
    auto prepared = std::make_shared<PreparedLogDeletion>();
    prepared->path = path;
    std::unique_ptr<file_stream::Reader> reader;
    try {
        reader = std::make_unique<file_stream::Reader>(path);
    } catch (const Error &) {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT) {
            prepared->gone = true;
            return prepared;
        }
        throw;
    }
    prepared->device = reader->device();
    prepared->inode = reader->inode();
    prepared->remover = std::make_unique<LogSessionRemover>(start);
    prepared->replacement = std::make_unique<file_stream::Replacement>(path, 0600);
    const qint64 end = reader->currentSize();
    LogSessionRemover &remover = *prepared->remover;
    file_stream::Replacement &replacement = *prepared->replacement;
    reader->forEachChunk(0, end, [&](QByteArrayView bytes) {
        remover.feed(bytes);
        const QByteArray kept = remover.takeOutput();
        if (!kept.isEmpty()) {
            replacement.write(kept);
        }
    });
    // The bulk goes to the disk here, on the worker: the UI thread then
    // flushes only what the file gains meanwhile.
    replacement.flush();
    prepared->consumed = end;
    prepared->original = std::move(reader);
    return prepared;
}

LogDeletionOutcome completeLogDeletion(const std::shared_ptr<PreparedLogDeletion> &prepared) {
    // Live sessions write their output on other threads: no log write until
    // the new file is in place and the session told.
    const auto noWrites = SessionLog::writeLock();
    if (prepared->gone) {
        return LogDeletionOutcome::fileGone;
    }
    if (!file_stream::isSameFile(prepared->path, prepared->device, prepared->inode)) {
        prepared->replacement->discard();
        struct stat info;
        if (::lstat(QFile::encodeName(prepared->path).constData(), &info) != 0 && errno == ENOENT) {
            return LogDeletionOutcome::fileGone;
        }
        throw Error(QStringLiteral("Cannot replace %1: it was replaced meanwhile").arg(prepared->path));
    }
    // What the file gained since it was read (it is still the file at the
    // path); nothing more arrives until the new file is in place.
    const file_stream::Reader &reader = *prepared->original;
    struct Closer {
        PreparedLogDeletion &prepared;
        ~Closer() { closeOnWorker(std::move(prepared.original)); }
    } closer{*prepared};
    LogSessionRemover &remover = *prepared->remover;
    file_stream::Replacement &replacement = *prepared->replacement;
    reader.forEachChunk(prepared->consumed, reader.currentSize(), [&](QByteArrayView bytes) {
        remover.feed(bytes);
        const QByteArray kept = remover.takeOutput();
        if (!kept.isEmpty()) {
            replacement.write(kept);
        }
    });
    remover.finish();
    if (!remover.found()) {
        replacement.discard();
        return LogDeletionOutcome::notFound;
    }
    if (!remover.keptText()) {
        replacement.discard();
        if (file_stream::isSameFile(prepared->path, prepared->device, prepared->inode) &&
            ::unlink(QFile::encodeName(prepared->path).constData()) != 0 && errno != ENOENT) {
            throw Error(QStringLiteral("Cannot delete %1: %2")
                            .arg(prepared->path, QString::fromLocal8Bit(std::strerror(errno))));
        }
    } else {
        replacement.write(remover.takeOutput());
        replacement.commit();
    }
    // A session cut at the end of its file may be the one still being
    // written: what it writes next is a session of its own.
    if (remover.removedToEnd()) {
        SessionLog::blockRemoved(prepared->path);
    }
    return LogDeletionOutcome::removed;
}
