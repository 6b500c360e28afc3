/*
 * Implements the ordered key-value map of a record and the reader that turns its values into typed
 * fields. The map is a vector searched linearly, so a key set again keeps its first position. Each
 * required getter of the reader calls its optional form and throws through missing when that gives
 * absent. Values of the wrong type throw through fail.
 */
#include "core/models/record_map.h"

#include "lib/async/errors.h"

#include <QStringList>

#include <algorithm>

// A key repeated in the list keeps its first position but takes its last value, since set replaces
// in place.
RecordMap::RecordMap(std::initializer_list<Entry> entries) {
    for (const auto &[key, value] : entries) {
        set(key, value);
    }
}

void RecordMap::set(const QString &key, RecordValue value) {
    for (auto &entry : _entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    _entries.emplace_back(key, std::move(value));
}

bool RecordMap::remove(QStringView key) {
    // Only the first match is erased, and set never creates a second one.
    const auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.first == key; });
    if (it == _entries.end()) {
        return false;
    }
    _entries.erase(it);
    return true;
}

const RecordValue *RecordMap::find(QStringView key) const {
    for (const auto &entry : _entries) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

RecordValue RecordMap::value(QStringView key) const {
    const RecordValue *found = find(key);
    // A missing key and a stored null both give the null value here, which is why the reader
    // treats them alike.
    return found ? *found : RecordValue{};
}

QStringList RecordMap::keys() const {
    QStringList keys;
    keys.reserve(size());
    for (const auto &entry : _entries) {
        keys << entry.first;
    }
    return keys;
}

QString describeValue(const RecordValue &value) {
    if (const auto *number = std::get_if<qint64>(&value)) {
        return QString::number(*number);
    }
    if (const auto *text = std::get_if<QString>(&value)) {
        return QLatin1Char('"') + *text + QLatin1Char('"');
    }
    return QStringLiteral("null");
}

void RecordReader::missing(QStringView key) const {
    throw AppError(QStringLiteral("%1: \"%2\" is missing").arg(_record, key));
}

void RecordReader::fail(QStringView key, const QString &problem) const {
    // The message quotes the value as found, e.g. `Job: "agent_id" must be an integer, got "7"`
    // for a text value.
    throw AppError(QStringLiteral("%1: \"%2\" %3, got %4").arg(_record, key, problem, describeValue(_map.value(key))));
}

std::optional<qint64> RecordReader::optionalInteger(QStringView key) const {
    const RecordValue value = _map.value(key);
    if (isNull(value)) {
        return std::nullopt;
    }
    if (const auto *number = std::get_if<qint64>(&value)) {
        return *number;
    }
    // fail is noreturn, so reaching here always throws and no return value is needed.
    fail(key, QStringLiteral("must be an integer"));
}

qint64 RecordReader::integer(QStringView key) const {
    // A null value arrives here as absent and is reported as missing, not as a value of the wrong
    // type.
    const auto value = optionalInteger(key);
    if (!value) {
        missing(key);
    }
    return *value;
}

std::optional<QString> RecordReader::optionalText(QStringView key) const {
    const RecordValue value = _map.value(key);
    if (isNull(value)) {
        return std::nullopt;
    }
    if (const auto *text = std::get_if<QString>(&value)) {
        return *text;
    }
    fail(key, QStringLiteral("must be a text"));
}

QString RecordReader::text(QStringView key) const {
    auto value = optionalText(key);
    if (!value) {
        missing(key);
    }
    return *value;
}

std::optional<Timestamp> RecordReader::optionalTimestamp(QStringView key) const {
    const auto text = optionalText(key);
    if (!text) {
        return std::nullopt;
    }
    const auto parsed = Timestamp::tryParse(*text);
    if (!parsed) {
        fail(key, QStringLiteral("is not a valid date"));
    }
    // The result is made local, so stored UTC or zoned texts come back as local readings of the
    // same instant.
    return parsed->toLocal();
}

Timestamp RecordReader::timestamp(QStringView key) const {
    const auto value = optionalTimestamp(key);
    if (!value) {
        missing(key);
    }
    return *value;
}
