#pragma once

#include "core/database/database.h"
#include "support/event_loop.h"

#include <QFile>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <qcoro/qcorofuture.h>

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

// Runs the event loop until the future finishes and gives its result, or
// throws its error.
template <typename T>
T awaitFuture(QFuture<T> future) {
    return await([](QFuture<T> f) -> QCoro::Task<T> {
        if constexpr (std::is_void_v<T>) {
            co_await f;
        } else {
            co_return co_await f;
        }
    }(std::move(future)));
}

// A connection of the test's own to a database file, outside the helper.
inline std::unique_ptr<Database> openRaw(const QString &path) {
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        throw std::runtime_error("cannot open test database");
    }
    return std::make_unique<Database>(handle);
}

inline void executeAll(Database &db, const QStringList &statements) {
    for (const QString &statement : statements) {
        db.execute(statement);
    }
}

inline qint64 integerAt(const SqlRow &row, const QString &column) {
    const SqlValue value = sqlColumn(row, column);
    return std::holds_alternative<qint64>(value) ? std::get<qint64>(value) : -1;
}

inline QString textAt(const SqlRow &row, const QString &column) {
    const SqlValue value = sqlColumn(row, column);
    return std::holds_alternative<QString>(value) ? std::get<QString>(value) : QString();
}

inline bool isNullAt(const SqlRow &row, const QString &column) {
    return std::holds_alternative<std::nullptr_t>(sqlColumn(row, column));
}

// The column names of a table, in their order.
inline QStringList columnsOf(Database &db, const QString &table) {
    QStringList names;
    for (const SqlRow &row : db.select(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table})) {
        names << textAt(row, QStringLiteral("name"));
    }
    return names;
}
