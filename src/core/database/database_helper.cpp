#include "core/database/database_helper.h"

#include "core/database/schema.h"
#include "lib/async/errors.h"
#include "lib/files/home_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

namespace {
// How long a statement waits for another process (a second running instance)
// to let go of the file before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;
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
    if (!QDir().mkpath(directory)) {
        throw AppError(QStringLiteral("Cannot create the directory %1").arg(directory));
    }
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
