#pragma once

#include "core/database/database.h"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

// Owns the one connection to the database file and the thread it lives on.
//
// Work is handed over with run(): it is queued and runs on the database thread
// in the order it was handed over, so "write, then reload" keeps its order.
// The first piece of work opens the file (creating it and its directory when
// missing), creates or upgrades the tables in one exclusive transaction and
// switches on foreign keys; the connection is kept for the helper's life. A
// failed opening keeps nothing, so the next piece of work tries again.
//
// The helper must outlive the futures' callers only in the sense that its
// destructor runs the work still queued before the thread ends; every future
// it handed out is finished by then, with a result or an error.
class DatabaseHelper {
public:
    // `path`: the database file; empty for the standard file in the
    // application-support directory.
    explicit DatabaseHelper(QString path = QString());
    ~DatabaseHelper();
    DatabaseHelper(const DatabaseHelper &) = delete;
    DatabaseHelper &operator=(const DatabaseHelper &) = delete;

    // The application-support directory (not created here).
    static QString applicationSupportPath();
    // "quorvane.db" in the application-support directory.
    static QString defaultDatabasePath();

    const QString &path() const { return _path; }

    // Completes once the connection is open (opening it on first use).
    QFuture<void> database();

    // Runs fn(Database &) on the database thread once the connection is open
    // and gives its result; a failure to open, or anything fn throws, becomes
    // the future's error.
    template <typename F>
    auto run(F fn) -> QFuture<std::invoke_result_t<F &, Database &>> {
        using R = std::invoke_result_t<F &, Database &>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        enqueue([this, promise, fn = std::move(fn)]() mutable {
            try {
                Database &db = connection();
                if constexpr (std::is_void_v<R>) {
                    fn(db);
                } else {
                    promise->addResult(fn(db));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

private:
    void enqueue(std::function<void()> job);
    void loop();
    // The open connection; opens it when there is none. Database thread only.
    Database &connection();
    std::unique_ptr<Database> open();

    const QString _path;
    std::unique_ptr<Database> _db; // database thread only
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _queue;
    bool _stopping = false;
    std::thread _thread;
};
