#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <utility>
#include <variant>

// One value as SQLite stores it: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::nullptr_t, qint64, double, QString, QByteArray>;

// Values bound, in order, to the "?" placeholders of a statement.
using SqlArgs = QList<SqlValue>;

// One result row: column name and value, in the order of the result columns.
using SqlRow = QList<std::pair<QString, SqlValue>>;
using SqlRows = QList<SqlRow>;

// The value of the named column, or NULL when the row has no such column.
SqlValue sqlColumn(const SqlRow &row, const QString &name);
