#pragma once

#include "core/models/timestamp.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// One value of a record's map form: null, a whole number or a text.
using RecordValue = std::variant<std::monostate, qint64, QString>;

// The map form of a record (a database row, a stored backup entry, a
// transferred file's object): text keys in a fixed order, each with a value.
// Setting an existing key replaces its value in place; a new key goes to the
// end. A key that is missing and a key whose value is null are different
// things to the map (an insert leaves out "id" altogether), but the record
// readers treat both alike.
//
//     RecordMap row{{"id", qint64(4)}, {"name", QStringLiteral("Build box")}, {"alt_host", {}}};
//     row.set("port", qint64(22));
//     if (const RecordValue *v = row.find(u"name")) ...
//     for (const auto &[key, value] : row) ...
class RecordMap {
public:
    using Entry = std::pair<QString, RecordValue>;

    RecordMap() = default;
    RecordMap(std::initializer_list<Entry> entries);

    void set(const QString &key, RecordValue value);
    // True when the key was there.
    bool remove(QStringView key);

    bool contains(QStringView key) const { return find(key) != nullptr; }
    // The key's value, or nullptr when the key is missing.
    const RecordValue *find(QStringView key) const;
    // The key's value; null when the key is missing.
    RecordValue value(QStringView key) const;

    qsizetype size() const { return qsizetype(_entries.size()); }
    bool isEmpty() const { return _entries.empty(); }
    QStringList keys() const;

    std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return _entries.end(); }

    // Same keys in the same order with the same values.
    bool operator==(const RecordMap &other) const = default;

private:
    std::vector<Entry> _entries;
};

inline bool isNull(const RecordValue &value) { return std::holds_alternative<std::monostate>(value); }

// A short readable form of a value for messages and test output: null, 42, "text".
QString describeValue(const RecordValue &value);

// Reads the fields of one record from its map form. A value that is null
// counts as missing. Every failure throws AppError naming the record and the
// key, e.g. `Agent: "port" must be an integer, got "22"`.
class RecordReader {
public:
    RecordReader(const RecordMap &map, QString recordName) : _map(map), _record(std::move(recordName)) {}

    std::optional<qint64> optionalInteger(QStringView key) const;
    qint64 integer(QStringView key) const;
    std::optional<QString> optionalText(QStringView key) const;
    QString text(QStringView key) const;
    // A timestamp text (Timestamp::parse); a text with a zone is turned into
    // the local reading of the same instant, since the written form has no zone.
    std::optional<Timestamp> optionalTimestamp(QStringView key) const;
    Timestamp timestamp(QStringView key) const;

    // Throws the error for a value of the key that is present but unusable.
    [[noreturn]] void fail(QStringView key, const QString &problem) const;

private:
    [[noreturn]] void missing(QStringView key) const;

    const RecordMap &_map;
    QString _record;
};
