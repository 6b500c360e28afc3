/*
 * Keeps one append-only log file per session: start lines, decoded output, sent text and an end
 * marker, following the file when it is replaced or deleted. One process-wide recursive lock
 * guards every log's writes and the list of open logs. open() registers a log and the destructor
 * unregisters it, while blockRemoved marks the logs at a path so their next write starts a new
 * block. Each public write goes through write(), which calls followFile to compare the path's
 * device and inode with the remembered ones, then append(), which loops over partial writes.
 */
#include "core/services/session_log.h"

#include "core/models/timestamp.h"
#include "lib/async/errors.h"
#include "lib/files/atomic_file.h"
#include "lib/files/home_directory.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The errno value is passed in because calls made after the failure may overwrite errno; the
// message reads "what path: reason".
Error systemError(const QString &what, const QString &path, int error) {
    return Error(what + QStringLiteral(" ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

// A function-local static is built on first use, so the lock exists before any log touches it.
std::recursive_mutex &logsLock() {
    static std::recursive_mutex lock;
    return lock;
}

// The logs open in this process, under logsLock().
QList<SessionLog *> &openLogs() {
    static QList<SessionLog *> logs;
    return logs;
}

// Whether the file's last line has no line feed yet.
bool endsMidLine(const QByteArray &path) {
    // A separate read-only descriptor is needed since the log's own descriptor is write-only; a
    // file that cannot be opened counts as ending on a line break.
    const int reader = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (reader < 0) {
        return false;
    }
    struct stat info;
    char last = '\n';
    // A failed fstat, an empty file or a failed read all give false; a file ending in "abc" gives
    // true.
    const bool open = ::fstat(reader, &info) == 0 && info.st_size > 0 &&
                      ::pread(reader, &last, 1, info.st_size - 1) == 1 && last != '\n';
    ::close(reader);
    return open;
}

} // namespace

SessionLog::~SessionLog() {
    // Unregistering under the lock means blockRemoved can never reach this object once it is being
    // destroyed.
    const auto guard = writeLock();
    _abandon();
    openLogs().removeAll(this);
}

std::unique_lock<std::recursive_mutex> SessionLog::writeLock() { return std::unique_lock(logsLock()); }

bool SessionLog::isOpen() const {
    const auto guard = writeLock();
    return _fd >= 0;
}

void SessionLog::blockRemoved(const QString &path) {
    const auto guard = writeLock();
    // Paths match as exact strings, so the caller must pass the path as open() built it, directory
    // + "/" + file name; closed logs are skipped.
    for (SessionLog *log : std::as_const(openLogs())) {
        if (log->_fd >= 0 && log->_path == path) {
            log->_restart = true;
        }
    }
}

QString SessionLog::directoryPath() {
    // An empty HOME is treated like an unset one.
    QString base = qEnvironmentVariable("HOME");
    if (base.isEmpty()) {
        base = QDir::cleanPath(home_directory::documentsDirectory());
    }
    return base + QStringLiteral("/.quorvane/logs");
}

QString SessionLog::ensureDirectory() {
    const QString path = directoryPath();
    atomic_file::makeDirectories(path, 0700);
    return path;
}

QString SessionLog::fileName(const QString &sessionKey) {
    QString name = sessionKey;
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                          u == u'_' || u == u'.' || u == u'-';
        if (!kept) {
            c = QLatin1Char('_');
        }
    }
    return name + QStringLiteral(".log");
}

int SessionLog::openFile(const QString &directory, const QString &name, bool *lineOpen) {
    const QString path = directory + QLatin1Char('/') + name;
    // O_NOFOLLOW here refuses a link as the directory's last component, and openat with O_NOFOLLOW
    // refuses one as the file.
    const int dirFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        throw systemError(QStringLiteral("Cannot open directory"), directory, errno);
    }
    int fd;
    do {
        fd = ::openat(dirFd, QFile::encodeName(name).constData(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    // Saved now because fstat, openat and close below may change errno before the throw.
    const int openError = errno;
    // A block that ended without its end marker may have left a line open;
    // the start marker must begin a line of its own.
    *lineOpen = false;
    struct stat info;
    // Only a non-empty file can end mid-line; if the reader fails to open, lineOpen stays false.
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > 0) {
        const int reader = ::openat(dirFd, QFile::encodeName(name).constData(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        char last = '\n';
        if (reader >= 0) {
            *lineOpen = ::pread(reader, &last, 1, info.st_size - 1) == 1 && last != '\n';
            ::close(reader);
        }
    }
    ::close(dirFd);
    // The directory descriptor is already closed here, so a failure leaks nothing.
    if (fd < 0) {
        throw systemError(QStringLiteral("Cannot open"), path, openError);
    }
    return fd;
}

std::unique_ptr<SessionLog> SessionLog::open(const QString &directory, const QString &sessionKey,
                                             const QString &agentName, const QString &host, int port) {
    const QString name = fileName(sessionKey);
    bool lineOpen = false;
    const int fd = openFile(directory, name, &lineOpen);
    std::unique_ptr<SessionLog> log(
        new SessionLog(fd, directory + QLatin1Char('/') + name, Origin{directory, name, agentName, host, port}));
    // Locked only after openFile, so a throw there leaves nothing registered; remember() records
    // the identity that later writes compare against.
    const auto guard = writeLock();
    log->remember();
    log->writeStart(lineOpen);
    openLogs().append(log.get());
    return log;
}

void SessionLog::writeStart(bool lineOpen) {
    if (lineOpen) {
        append(QByteArrayView("\n"));
    }
    const QString start = QStringLiteral("=== Session started: ") + Timestamp::now().toString() +
                          QStringLiteral(" ===\nAgent: ") + _origin.agentName + QStringLiteral("  |  Host: ") +
                          _origin.host + QLatin1Char(':') + QString::number(_origin.port) +
                          QStringLiteral("\nLog file: ") + _path + QStringLiteral("\n\n");
    append(QByteArrayView(start.toUtf8()));
}

void SessionLog::writeOutput(QByteArrayView chunk) {
    const auto guard = writeLock();
    if (_fd >= 0) {
        // The decoder holds an incomplete UTF-8 sequence over to the next chunk; on a closed log
        // the chunk is dropped undecoded.
        write(_decoder.decode(chunk));
    }
}

void SessionLog::writeSent(const QString &text) {
    const auto guard = writeLock();
    if (_fd >= 0) {
        write(QStringLiteral("\n[SENT] ") + text + QLatin1Char('\n'));
    }
}

void SessionLog::close() {
    const auto guard = writeLock();
    if (_fd < 0) {
        return;
    }
    // _restart is still set only when no later write has begun the new block.
    if (_restart) {
        // The block was cut and nothing came since: no end marker alone.
        _abandon();
        return;
    }
    // recreate is false so the end marker follows a replacement file but never makes a missing
    // one; finish() flushes bytes the decoder still held.
    write(_decoder.finish() + QStringLiteral("\n=== Session ended: ") + Timestamp::now().toString() +
              QStringLiteral(" ===\n"),
          false);
    _abandon();
}

void SessionLog::abandon() {
    const auto guard = writeLock();
    _abandon();
}

void SessionLog::_abandon() {
    // Resetting _fd to -1 makes repeated calls harmless and stops every later write.
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

void SessionLog::remember() {
    struct stat info;
    // On failure the previous identity stays, so the next check may see the same file as replaced.
    if (::fstat(_fd, &info) == 0) {
        _device = info.st_dev;
        _inode = info.st_ino;
    }
}

void SessionLog::followFile(bool recreate) {
    // The log viewer deletes a session by putting a new file in place of the
    // old one, or by deleting the file when nothing else is left in it; the
    // settings delete every log. What this session writes afterwards belongs
    // in the file at the path, made anew when there is none.
    const QByteArray path = QFile::encodeName(_path);
    struct stat info;
    int fd = -1;
    // lstat sees a link at the path as non-regular, and writing then continues on the old
    // descriptor.
    if (::lstat(path.constData(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            return;
        }
        if (info.st_dev != _device || info.st_ino != _inode) {
            do {
                // No O_CREAT: if the replacement vanished meanwhile, the old descriptor is kept.
                fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                return;
            }
            ::close(_fd);
            _fd = fd;
            remember();
        }
        if (_restart && recreate) {
            _restart = false;
            writeStart(endsMidLine(path));
        }
        return;
    }
    // Any other lstat error, or a missing file when recreation is not allowed, keeps the old
    // descriptor.
    if (errno != ENOENT || !recreate) {
        return;
    }
    bool lineOpen = false;
    try {
        // Deleting all logs may have removed the directory too.
        atomic_file::makeDirectories(_origin.directory, 0700);
        fd = openFile(_origin.directory, _origin.name, &lineOpen);
    } catch (const Error &) {
        return; // kept on the old file: this piece is lost, the session goes on
    }
    ::close(_fd);
    _fd = fd;
    remember();
    // The new file gets its own start lines below, so the pending restart is done.
    _restart = false;
    writeStart(lineOpen);
}

void SessionLog::write(QByteArrayView bytes, bool recreate) {
    // Empty writes return before followFile, so they never recreate a file or emit start lines.
    if (bytes.isEmpty()) {
        return;
    }
    if (_fd >= 0) {
        followFile(recreate);
    }
    append(bytes);
}

void SessionLog::append(QByteArrayView bytes) {
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0 && _fd >= 0) {
        // A short write advances the pointer; e.g. 10 bytes of which 4 are written leave 6 for the
        // next pass.
        const ssize_t written = ::write(_fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // disk full or the like: this piece is lost, the session goes on
        }
        data += written;
        left -= written;
    }
}
