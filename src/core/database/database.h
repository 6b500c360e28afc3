#pragma once

#include "core/database/sql_value.h"
#include "lib/async/errors.h"

#include <QByteArrayView>
#include <QString>

#include <exception>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A failure reported by the SQLite engine; it shows the engine's own text.
class DatabaseError : public Error {
public:
    DatabaseError(QString message, int code);
    int code() const { return _code; }

private:
    int _code;
};

// The storage class of a column's value in the current row (SQLite's codes).
enum class SqlType { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

// The current row of a running statement, read in place: for mapping long
// results straight into records without building a SqlRow per row. Valid only
// during the call it is handed to; indexes must be below columnCount().
class SqlStatementRow {
public:
    int columnCount() const { return int(_names->size()); }
    const QString &columnName(int column) const { return (*_names)[column]; }
    SqlType type(int column) const;
    qint64 integer(int column) const;
    // The value as UTF-8 as the engine holds it (a text column).
    QByteArrayView utf8(int column) const;
    // The whole row as select() and forEachRow() give it.
    SqlRow row() const;

private:
    friend class Database;
    SqlStatementRow(sqlite3_stmt *statement, const QList<QString> *names) : _statement(statement), _names(names) {}
    sqlite3_stmt *_statement;
    const QList<QString> *_names;
};

// The open connection. It lives on the database thread and is used only there
// (see DatabaseHelper::run); every statement binds its values as parameters.
class Database {
public:
    // Takes ownership of an open handle.
    explicit Database(sqlite3 *handle);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    sqlite3 *handle() const { return _db; }

    // Runs one statement to its end, discarding any rows.
    void execute(const QString &sql, const SqlArgs &args = {});
    // Runs one statement and gives every row it returns.
    SqlRows select(const QString &sql, const SqlArgs &args = {});
    // Runs one statement and hands each row to fn(const SqlRow &) as it comes
    // (the row is only valid during the call); for long results.
    template <typename F>
    void forEachRow(const QString &sql, const SqlArgs &args, F &&fn) {
        Cursor cursor(*this, sql, args);
        while (cursor.next()) {
            fn(cursor.row());
        }
    }
    // The same with the row read in place (SqlStatementRow).
    template <typename F>
    void forEachStatementRow(const QString &sql, const SqlArgs &args, F &&fn) {
        Cursor cursor(*this, sql, args);
        while (cursor.step()) {
            fn(cursor.current());
        }
    }
    // Runs one INSERT and gives the new row's id.
    qint64 insert(const QString &sql, const SqlArgs &args = {});

    int userVersion();
    void setUserVersion(int version);

    // Runs fn inside BEGIN <mode> ... COMMIT; any failure rolls back and is
    // passed on. mode is "DEFERRED", "IMMEDIATE" or "EXCLUSIVE".
    template <typename F>
    auto transaction(const char *mode, F &&fn) -> std::invoke_result_t<F> {
        execute(QStringLiteral("BEGIN %1").arg(QLatin1String(mode)));
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
                fn();
                execute(QStringLiteral("COMMIT"));
            } else {
                auto result = fn();
                execute(QStringLiteral("COMMIT"));
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

private:
    // One running statement, row by row.
    class Cursor {
    public:
        Cursor(Database &db, const QString &sql, const SqlArgs &args);
        ~Cursor();
        Cursor(const Cursor &) = delete;
        Cursor &operator=(const Cursor &) = delete;
        bool next();
        const SqlRow &row() const { return _row; }
        // Steps to the next row without copying it out.
        bool step();
        SqlStatementRow current() const { return SqlStatementRow(_statement, &_names); }

    private:
        Database &_db;
        sqlite3_stmt *_statement;
        QList<QString> _names;
        SqlRow _row;
    };

    sqlite3_stmt *prepare(const QString &sql);
    // A prepared statement for the text: one kept from an earlier use when
    // there is one not in use, else a new one (kept too while there is room).
    // Every acquire() is paired with a release(), which resets it for the
    // next use (or finalizes one that is not kept).
    sqlite3_stmt *acquire(const QString &sql);
    void release(sqlite3_stmt *statement) noexcept;
    void bind(sqlite3_stmt *statement, const SqlArgs &args);
    [[noreturn]] void fail(int code);
    void rollback() noexcept;

    sqlite3 *_db;
    struct KeptStatement {
        QString sql;
        sqlite3_stmt *statement;
        bool inUse;
    };
    static constexpr size_t kKeptStatements = 32;
    std::vector<KeptStatement> _kept;
};
