#include "core/services/preferences_store.h"

#include "lib/async/errors.h"
#include "lib/files/atomic_file.h"
#include "lib/files/home_directory.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

namespace {

// The preferences file is ours and small; anything larger is not ours.
constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

QString typeName(const nlohmann::ordered_json &value) {
    switch (value.type()) {
    case nlohmann::json::value_t::boolean:
        return QStringLiteral("a boolean");
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return QStringLiteral("a whole number");
    case nlohmann::json::value_t::number_float:
        return QStringLiteral("a real number");
    case nlohmann::json::value_t::string:
        return QStringLiteral("a text");
    case nlohmann::json::value_t::null:
        return QStringLiteral("null");
    default:
        return QStringLiteral("a JSON %1").arg(QString::fromUtf8(value.type_name()));
    }
}

[[noreturn]] void wrongType(QStringView key, const nlohmann::ordered_json &value, const char *expected) {
    throw AppError(QStringLiteral("The preference %1 holds %2, not %3")
                       .arg(key, typeName(value), QLatin1String(expected)));
}

} // namespace

PreferencesStore::PreferencesStore(QString path) : _path(path.isEmpty() ? defaultPath() : std::move(path)) {}

QString PreferencesStore::defaultPath() {
    QString base;
    try {
        base = home_directory::configDirectory();
    } catch (const Error &) {
        // No home anywhere: the standard location, which then fails to open
        // with the file system's reason.
        base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }
    return base + QStringLiteral("/quorvane/preferences.json");
}

void PreferencesStore::load() {
    _data = Json::object();
    _damaged = false;
    std::optional<QByteArray> bytes;
    try {
        bytes = atomic_file::readFile(_path);
    } catch (const std::exception &) {
        _damaged = true; // something we cannot read stands in the file's place
        return;
    }
    if (!bytes) {
        return;
    }
    if (bytes->size() > kMaxFileSize) {
        _damaged = true;
        return;
    }
    Json parsed = Json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        _damaged = true;
        return;
    }
    _data = std::move(parsed);
}

const PreferencesStore::Json *PreferencesStore::find(QStringView key) const {
    auto it = _data.find(key.toString().toStdString());
    return it == _data.end() ? nullptr : &*it;
}

bool PreferencesStore::contains(QStringView key) const { return find(key) != nullptr; }

std::optional<bool> PreferencesStore::getBool(QStringView key) const {
    const Json *value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        wrongType(key, *value, "a boolean");
    }
    return value->get<bool>();
}

std::optional<qint64> PreferencesStore::getInt(QStringView key) const {
    const Json *value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_integer() && !(value->is_number_unsigned() && value->get<quint64>() > quint64(INT64_MAX))) {
        return value->get<qint64>();
    }
    wrongType(key, *value, "a whole number");
}

std::optional<double> PreferencesStore::getReal(QStringView key) const {
    const Json *value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        wrongType(key, *value, "a number");
    }
    return value->get<double>();
}

std::optional<QString> PreferencesStore::getText(QStringView key) const {
    const Json *value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, *value, "a text");
    }
    return QString::fromStdString(value->get<std::string>());
}

void PreferencesStore::setBool(const QString &key, bool value) { put(key, Json(value)); }
void PreferencesStore::setInt(const QString &key, qint64 value) { put(key, Json(value)); }

void PreferencesStore::setReal(const QString &key, double value) {
    if (!std::isfinite(value)) {
        throw AppError(QStringLiteral("The preference %1 cannot hold %2").arg(key).arg(value));
    }
    put(key, Json(value));
}

void PreferencesStore::setText(const QString &key, const QString &value) { put(key, Json(value.toStdString())); }

void PreferencesStore::remove(const QString &key) {
    Json next = _data;
    next.erase(key.toStdString());
    write(next);
    _data = std::move(next);
}

void PreferencesStore::put(const QString &key, Json value) {
    Json next = _data;
    next[key.toStdString()] = std::move(value);
    write(next);
    _data = std::move(next);
}

void PreferencesStore::moveDamagedFileAside() {
    if (!_damaged) {
        return;
    }
    if (QFileInfo::exists(_path) || QFileInfo(_path).isSymLink()) {
        atomic_file::moveAside(_path);
    }
    _damaged = false;
}

void PreferencesStore::write(const Json &data) {
    atomic_file::makeDirectories(QFileInfo(_path).absolutePath());
    moveDamagedFileAside();
    std::string text;
    try {
        text = data.dump(2) + "\n";
    } catch (const nlohmann::json::exception &error) {
        throw AppError(QStringLiteral("Cannot write the preferences: %1").arg(QString::fromUtf8(error.what())));
    }
    atomic_file::writeFile(_path, QByteArrayView(text.data(), qsizetype(text.size())), 0600);
}
