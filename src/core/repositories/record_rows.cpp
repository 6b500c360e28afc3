/*
 * Converts between database rows and record maps, and builds parameterized INSERT and UPDATE
 * statements. Column names come only from the caller's allowed list, after checkKeys has rejected
 * any map key outside it, and every value is bound as a "?" argument through sqlFromRecord.
 * storedTimestamp reads the stored timestamp text by fixed positions instead of a general parser.
 */
#include "core/repositories/record_rows.h"

#include "lib/async/errors.h"

#include <QDate>

RecordMap recordFromRow(const SqlRow &row) {
    RecordMap map;
    // Null, integer and text map one to one; any other SqlValue alternative throws, naming the
    // column.
    for (const auto &[column, value] : row) {
        if (std::holds_alternative<std::nullptr_t>(value)) {
            map.set(column, RecordValue());
        } else if (auto *integer = std::get_if<qint64>(&value)) {
            map.set(column, *integer);
        } else if (auto *text = std::get_if<QString>(&value)) {
            map.set(column, *text);
        } else {
            throw AppError(QStringLiteral("The column %1 holds a value of an unexpected type").arg(column));
        }
    }
    return map;
}

std::optional<Timestamp> storedTimestamp(QByteArrayView utf8) {
    // 2025-03-07T09:04:05.120 or 2025-03-07T09:04:05.120347
    if (utf8.size() != 23 && utf8.size() != 26) {
        return std::nullopt;
    }
    // The length check above makes every index read below exist. 23 bytes means three fraction
    // digits, and 26 means six.
    const char *p = utf8.data();
    if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':' || p[19] != '.') {
        return std::nullopt;
    }
    // Parses the digits in [from, to) into *out. Any non-digit makes it fail and leaves *out
    // untouched. At most six digits are read, so the value fits an int.
    auto number = [p](int from, int to, int *out) {
        int value = 0;
        for (int i = from; i < to; ++i) {
            if (p[i] < '0' || p[i] > '9') {
                return false;
            }
            value = value * 10 + (p[i] - '0');
        }
        *out = value;
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
    if (!number(0, 4, &year) || !number(5, 7, &month) || !number(8, 10, &day) || !number(11, 13, &hour) ||
        !number(14, 16, &minute) || !number(17, 19, &second) || !number(20, int(utf8.size()), &fraction)) {
        return std::nullopt;
    }
    // QDate::isValid rejects dates such as month 13 or February 30. No field can be negative,
    // because only digits were accepted.
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    // Three digits are milliseconds: ".120" gives 120 * 1000 = 120000 microseconds. Six digits are
    // already microseconds.
    const int microsecond = utf8.size() == 23 ? fraction * 1000 : fraction;
    return Timestamp::fromParts(year, month, day, hour, minute, second, microsecond);
}

SqlValue sqlFromRecord(const RecordValue &value) {
    if (auto *integer = std::get_if<qint64>(&value)) {
        return *integer;
    }
    if (auto *text = std::get_if<QString>(&value)) {
        return *text;
    }
    // Anything that is neither an integer nor a text becomes SQL NULL.
    return nullptr;
}

namespace {
void checkKeys(const QString &table, const QStringList &allowed, const RecordMap &map) {
    for (const auto &[key, value] : map) {
        if (!allowed.contains(key)) {
            throw AppError(QStringLiteral("The table %1 has no column %2").arg(table, key));
        }
    }
}
} // namespace

InsertStatement buildInsert(const QString &table, const QStringList &allowed, const RecordMap &map,
                            const QString &extraColumn, const QString &extraValueSql) {
    checkKeys(table, allowed, map);
    QStringList columns;
    QStringList values;
    InsertStatement statement;
    // Iterating `allowed` rather than the map fixes the column order and keeps map keys out of the
    // SQL text. A column the map lacks is left out of the statement.
    for (const QString &column : allowed) {
        if (const RecordValue *value = map.find(column)) {
            columns << column;
            values << QStringLiteral("?");
            statement.args << sqlFromRecord(*value);
        }
    }
    // The extra value is pasted into the SQL as written, not bound, so it adds no argument.
    if (!extraColumn.isEmpty()) {
        columns << extraColumn;
        values << extraValueSql;
    }
    statement.sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(table, columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
    return statement;
}

InsertStatement buildUpdateById(const QString &table, const QStringList &allowed, const RecordMap &map, qint64 id) {
    checkKeys(table, allowed, map);
    QStringList assignments;
    InsertStatement statement;
    for (const QString &column : allowed) {
        // The id goes only into the WHERE clause, as the last argument, so placeholders and
        // arguments line up: for name and status the arguments are name, status, id.
        if (column == QLatin1String("id")) {
            continue;
        }
        if (const RecordValue *value = map.find(column)) {
            assignments << column + QStringLiteral(" = ?");
            statement.args << sqlFromRecord(*value);
        }
    }
    statement.args << id;
    statement.sql = QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, assignments.join(QStringLiteral(", ")));
    return statement;
}
