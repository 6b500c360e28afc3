#include "core/repositories/record_rows.h"

#include "lib/async/errors.h"

RecordMap recordFromRow(const SqlRow &row) {
    RecordMap map;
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

SqlValue sqlFromRecord(const RecordValue &value) {
    if (auto *integer = std::get_if<qint64>(&value)) {
        return *integer;
    }
    if (auto *text = std::get_if<QString>(&value)) {
        return *text;
    }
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
    for (const QString &column : allowed) {
        if (const RecordValue *value = map.find(column)) {
            columns << column;
            values << QStringLiteral("?");
            statement.args << sqlFromRecord(*value);
        }
    }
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
