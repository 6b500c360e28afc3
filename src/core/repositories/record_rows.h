#pragma once

#include "core/database/database.h"
#include "core/models/record_map.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Between database rows and the records' map forms. Column lists always come
// from the fixed lists of the tables, never from the keys of a map.

// A row as a record map. A REAL or BLOB value, which no record holds, is an error.
RecordMap recordFromRow(const SqlRow &row);

SqlValue sqlFromRecord(const RecordValue &value);

// A timestamp in the form the records are stored in (Timestamp::toString of a
// local time: 2025-03-07T09:04:05.120, or with six digits of fraction), read
// without the general parser; absent for any other text, which the caller
// then reads the general way.
std::optional<Timestamp> storedTimestamp(QByteArrayView utf8);

// The statement text and values that insert the map's columns into the table.
// Only columns of `allowed` are written, in that order; a map key outside
// `allowed` is an error. `extraColumn` and `extraValueSql` (both or neither)
// add one column whose value is an SQL expression.
struct InsertStatement {
    QString sql;
    SqlArgs args;
};
InsertStatement buildInsert(const QString &table, const QStringList &allowed, const RecordMap &map,
                            const QString &extraColumn = QString(), const QString &extraValueSql = QString());

// "UPDATE table SET a = ?, b = ? WHERE id = ?" for the map's columns of
// `allowed` (never "id" itself), with the id as the last value.
InsertStatement buildUpdateById(const QString &table, const QStringList &allowed, const RecordMap &map, qint64 id);
