#include "core/database/database_helper.h"

#include "core/database/schema.h"
#include "lib/async/errors.h"
#include "lib/files/home_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// How long a statement waits for another process (a second running instance)
// to let go of the file before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// The database holds hosts, user names, environment variables and the
// sessions' latest output: its directory is the owner's alone, and so are the
// file and the journals SQLite makes beside it (it gives them the file's mode).
void makePrivateDirectory(const QString &directory) {
    const QByteArray path = QFile::encodeName(directory);
    if (::mkdir(path.constData(), 0700) == 0) {
        return;
    }
    struct stat info {};
    if (errno != EEXIST || ::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw AppError(QStringLiteral("Cannot create the directory %1").arg(directory));
    }
    // A directory of ours that an earlier version made open to everyone (a
    // link to one the user placed elsewhere is left as the user set it).
    if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) != 0) {
        ::chmod(path.constData(), 0700);
    }
}

// Creates the database file empty with mode 600 when it is missing (SQLite
// takes an empty file as a new database), and takes the group's and others'
// rights away from a file or journal that an earlier version left wider.
void makePrivateFiles(const QString &file) {
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
            ::fchmod(fd, info.st_mode & 0700);
        }
        ::close(fd);
    }
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QByteArray side = path + suffix;
        struct stat info {};
        if (::lstat(side.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 077) != 0) {
            ::chmod(side.constData(), info.st_mode & 0700);
        }
    }
}
} // namespace

QString DatabaseHelper::applicationSupportPath() {
    QString base;
    try {
        base = home_directory::dataDirectory();
    } catch (const Error &) {
        // No home anywhere: the standard location, which then fails to open
        // with the file system's reason.
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    }
    return base + QStringLiteral("/quorvane");
}

QString DatabaseHelper::defaultDatabasePath() { return applicationSupportPath() + QStringLiteral("/quorvane.db"); }

DatabaseHelper::DatabaseHelper(QString path)
    : _path(path.isEmpty() ? defaultDatabasePath() : std::move(path)), _thread([this] { loop(); }) {}

DatabaseHelper::~DatabaseHelper() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
    _thread.join();
}

QFuture<void> DatabaseHelper::database() {
    return run([](Database &) {});
}

void DatabaseHelper::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(std::move(job));
    }
    _wake.notify_one();
}

void DatabaseHelper::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            if (_queue.empty()) {
                break; // stopping, and everything queued has run
            }
            job = std::move(_queue.front());
            _queue.pop_front();
        }
        job();
    }
    _db.reset();
}

Database &DatabaseHelper::connection() {
    if (!_db) {
        _db = open();
    }
    return *_db;
}

std::unique_ptr<Database> DatabaseHelper::open() {
    const QString directory = QFileInfo(_path).absolutePath();
    const QString parent = QFileInfo(directory).absolutePath();
    if (!QDir().mkpath(parent)) {
        throw AppError(QStringLiteral("Cannot create the directory %1").arg(parent));
    }
    makePrivateDirectory(directory);
    makePrivateFiles(_path);
    sqlite3 *handle = nullptr;
    const QByteArray file = QFile::encodeName(_path);
    const int rc = sqlite3_open_v2(file.constData(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(handle);
        throw DatabaseError(QStringLiteral("%1 (code %2)").arg(message).arg(rc), rc);
    }
    // From here on the wrapper closes the handle, also when a step below fails.
    auto db = std::make_unique<Database>(handle);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    sqlite3_extended_result_codes(handle, 1);

    if (db->userVersion() != kSchemaVersion) {
        db->transaction("EXCLUSIVE", [&] {
            // Read again: another instance may have brought the file up to date
            // while this one waited for the lock.
            const int version = db->userVersion();
            if (version == 0) {
                createSchema(*db);
            } else if (version < kSchemaVersion) {
                upgradeSchema(*db, version);
            }
            db->setUserVersion(kSchemaVersion);
        });
    }
    // Outside the transaction: inside one SQLite ignores this pragma.
    db->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    return db;
}
