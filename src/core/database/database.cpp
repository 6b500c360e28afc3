/*
 * Wraps an SQLite connection. Statements are prepared once and kept in a small cache keyed by
 * their SQL text. A Cursor borrows one for the length of a query and returns it to the cache reset
 * and unbound. Values travel both ways as SqlValue variants: null, integer, real, text or blob.
 * Each SQLite error code becomes a DatabaseError carrying the connection's message. select,
 * execute and insert all run through a Cursor or forEachRow, and the destructor finalizes the kept
 * statements before it closes the connection.
 */
#include "core/database/database.h"

#include <sqlite3.h>

#include <algorithm>

DatabaseError::DatabaseError(QString message, int code) : Error(std::move(message)), _code(code) {}

// A linear search by column name: the first column with that name wins, and a name that is not
// found reads as null, the same as an SQL NULL.
SqlValue sqlColumn(const SqlRow &row, const QString &name) {
    for (const auto &[column, value] : row) {
        if (column == name) {
            return value;
        }
    }
    return nullptr;
}

namespace {
// NULL, and any type not listed, reads as nullptr. Text and blobs are read with their byte length,
// so NUL bytes inside them are kept.
SqlValue columnValue(sqlite3_stmt *statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return static_cast<qint64>(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, index);
    case SQLITE_TEXT: {
        auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
        return QString::fromUtf8(text, sqlite3_column_bytes(statement, index));
    }
    case SQLITE_BLOB: {
        auto *data = static_cast<const char *>(sqlite3_column_blob(statement, index));
        return QByteArray(data, sqlite3_column_bytes(statement, index));
    }
    default:
        return nullptr;
    }
}
} // namespace

Database::Database(sqlite3 *handle) : _db(handle) {}

Database::~Database() {
    for (const KeptStatement &kept : _kept) {
        sqlite3_finalize(kept.statement);
    }
    sqlite3_close_v2(_db);
}

sqlite3_stmt *Database::acquire(const QString &sql) {
    for (KeptStatement &kept : _kept) {
        // Only a statement not in use is reused, so two open cursors on the same SQL get separate
        // statements.
        if (!kept.inUse && kept.sql == sql) {
            kept.inUse = true;
            return kept.statement;
        }
    }
    // If preparing throws, nothing is added to the cache.
    sqlite3_stmt *statement = prepare(sql);
    if (_kept.size() >= kKeptStatements) {
        // Room for the new one: the oldest kept statement not in use goes.
        auto unused = std::find_if(_kept.begin(), _kept.end(), [](const KeptStatement &k) { return !k.inUse; });
        if (unused == _kept.end()) {
            return statement;  // all in use: this one is not kept
        }
        sqlite3_finalize(unused->statement);
        _kept.erase(unused);
    }
    // The new statement enters the cache already marked in use, since the caller holds it.
    _kept.push_back(KeptStatement{sql, statement, true});
    return statement;
}

// A kept statement is reset and its bindings cleared, so the next acquire starts fresh. A
// statement outside the cache, one prepared while every cached entry was in use, is finalized
// instead.
void Database::release(sqlite3_stmt *statement) noexcept {
    for (KeptStatement &kept : _kept) {
        if (kept.statement == statement) {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            kept.inUse = false;
            return;
        }
    }
    sqlite3_finalize(statement);
}

void Database::fail(int code) {
    // Always throws. The message is the connection's latest error text followed by "(code N)".
    throw DatabaseError(QStringLiteral("%1 (code %2)").arg(QString::fromUtf8(sqlite3_errmsg(_db))).arg(code), code);
}

sqlite3_stmt *Database::prepare(const QString &sql) {
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const int rc = sqlite3_prepare_v2(_db, text.constData(), int(text.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        // Finalizing a null statement is harmless in SQLite, so this runs whether or not a
        // statement was made.
        sqlite3_finalize(statement);
        fail(rc);
    }
    // SQL holding only whitespace or comments prepares without error but yields no statement.
    if (!statement) {
        throw DatabaseError(QStringLiteral("empty statement"), SQLITE_MISUSE);
    }
    return statement;
}

void Database::bind(sqlite3_stmt *statement, const SqlArgs &args) {
    // The counts must match exactly. For example, SQL with ?1 and ?2 given three values throws
    // SQLITE_RANGE before anything is bound.
    if (args.size() != sqlite3_bind_parameter_count(statement)) {
        throw DatabaseError(QStringLiteral("statement takes %1 values, %2 given")
                                .arg(sqlite3_bind_parameter_count(statement))
                                .arg(args.size()),
                            SQLITE_RANGE);
    }
    for (int i = 0; i < args.size(); ++i) {
        // SQLite numbers its parameters from 1.
        const int index = i + 1;
        int rc = SQLITE_OK;
        const SqlValue &value = args[i];
        if (std::holds_alternative<std::nullptr_t>(value)) {
            rc = sqlite3_bind_null(statement, index);
        } else if (auto *integer = std::get_if<qint64>(&value)) {
            rc = sqlite3_bind_int64(statement, index, *integer);
        } else if (auto *real = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(statement, index, *real);
        } else if (auto *text = std::get_if<QString>(&value)) {
            const QByteArray utf8 = text->toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is a local array that
            // ends with this branch.
            rc = sqlite3_bind_text64(statement, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (auto *blob = std::get_if<QByteArray>(&value)) {
            rc = sqlite3_bind_blob64(statement, index, blob->constData(), sqlite3_uint64(blob->size()),
                                     SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            fail(rc);
        }
    }
}

Database::Cursor::Cursor(Database &db, const QString &sql, const SqlArgs &args)
    : _db(db), _statement(db.acquire(sql)) {
    try {
        // If binding throws, the statement goes back to the cache here, because the destructor
        // does not run for a constructor that throws.
        db.bind(_statement, args);
    } catch (...) {
        db.release(_statement);
        throw;
    }
    const int columns = sqlite3_column_count(_statement);
    _names.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        _names.append(QString::fromUtf8(sqlite3_column_name(_statement, i)));
    }
}

Database::Cursor::~Cursor() { _db.release(_statement); }

// Returns true when a row is ready and false when the statement is done; any other code throws.
// The row's values are not read here.
bool Database::Cursor::step() {
    const int rc = sqlite3_step(_statement);
    if (rc == SQLITE_DONE) {
        return false;
    }
    if (rc != SQLITE_ROW) {
        _db.fail(rc);
    }
    return true;
}

bool Database::Cursor::next() {
    if (!step()) {
        return false;
    }
    // Each call rebuilds _row from the current columns, paired with the names captured at
    // construction.
    _row.clear();
    _row.reserve(_names.size());
    for (int i = 0; i < _names.size(); ++i) {
        _row.append({_names[i], columnValue(_statement, i)});
    }
    return true;
}

// The raw SQLite type code is cast straight to SqlType.
SqlType SqlStatementRow::type(int column) const { return SqlType(sqlite3_column_type(_statement, column)); }

qint64 SqlStatementRow::integer(int column) const { return sqlite3_column_int64(_statement, column); }

QByteArrayView SqlStatementRow::utf8(int column) const {
    // The text first, then its length (the order SQLite asks for).
    auto *text = reinterpret_cast<const char *>(sqlite3_column_text(_statement, column));
    return QByteArrayView(text, sqlite3_column_bytes(_statement, column));
}

SqlRow SqlStatementRow::row() const {
    SqlRow row;
    row.reserve(_names->size());
    for (int i = 0; i < _names->size(); ++i) {
        row.append({(*_names)[i], columnValue(_statement, i)});
    }
    return row;
}

SqlRows Database::select(const QString &sql, const SqlArgs &args) {
    SqlRows rows;
    // Every row is gathered into memory before returning.
    forEachRow(sql, args, [&rows](const SqlRow &row) { rows.append(row); });
    return rows;
}

void Database::execute(const QString &sql, const SqlArgs &args) {
    Cursor cursor(*this, sql, args);
    // Steps until done, dropping any rows the statement produces.
    while (cursor.step()) {
    }
}

qint64 Database::insert(const QString &sql, const SqlArgs &args) {
    execute(sql, args);
    // The rowid comes from the connection, so a statement that inserts nothing returns the rowid
    // of the connection's previous insert.
    return sqlite3_last_insert_rowid(_db);
}

int Database::userVersion() {
    const SqlRows rows = select(QStringLiteral("PRAGMA user_version"));
    // No row, no column or a value that is not an integer all read as version 0.
    if (rows.isEmpty() || rows.first().isEmpty()) {
        return 0;
    }
    const SqlValue value = rows.first().first().second;
    return std::holds_alternative<qint64>(value) ? int(std::get<qint64>(value)) : 0;
}

void Database::setUserVersion(int version) {
    // PRAGMA takes no bound values; the number is ours, never outside text.
    execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

void Database::rollback() noexcept {
    // Rolls back only while a transaction is open, that is, while autocommit is off. Any error
    // from ROLLBACK is ignored, so the method throws nothing.
    if (!sqlite3_get_autocommit(_db)) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}
