/*
 * Keeps a flat JSON object of typed preferences in one file and serves reads from an in-memory
 * copy of it. load() fills that copy once through readContent, which turns a missing file into an
 * empty object and an unreadable, oversized or non-object file into an empty object flagged as
 * damaged. The getters look a key up in the copy and throw AppError when its JSON type does not
 * match. Every setter and remove() goes through change(), which takes the directory lock, re-reads
 * the file, edits that fresh content, writes it back and only then replaces the in-memory copy.
 */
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

// Gives the wording of a JSON type for error messages. Signed and unsigned integers both read as
// "a whole number"; arrays, objects and binary values fall back to the library's own type name,
// giving for example "a JSON array".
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

// Always throws. The message names the key, what it holds and what was asked for, for example "The
// preference width holds a text, not a whole number".
[[noreturn]] void wrongType(QStringView key, const nlohmann::ordered_json &value, const char *expected) {
    throw AppError(QStringLiteral("The preference %1 holds %2, not %3")
                       .arg(key, typeName(value), QLatin1String(expected)));
}

} // namespace

// An empty path, which is also the default argument, selects defaultPath(); any other path is used
// as given.
PreferencesStore::PreferencesStore(QString path) : _path(path.isEmpty() ? defaultPath() : std::move(path)) {}

QString PreferencesStore::defaultPath() {
    QString base;
    try {
        // Any Error thrown while looking up the configuration directory is caught below, so
        // defaultPath() itself does not fail on a missing home.
        base = home_directory::configDirectory();
    } catch (const Error &) {
        // No home anywhere: the standard location, which then fails to open
        // with the file system's reason.
        base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }
    return base + QStringLiteral("/quorvane/preferences.json");
}

// Tells three cases apart. A read that throws, a file over kMaxFileSize, and text that does not
// parse or is not a JSON object all give an empty object with damaged set. A read that returns no
// bytes gives an empty object that is not damaged.
PreferencesStore::Content PreferencesStore::readContent(const QString &path) {
    Content content;
    std::optional<QByteArray> bytes;
    try {
        bytes = atomic_file::readFile(path);
    } catch (const std::exception &) {
        content.damaged = true; // something we cannot read stands in the file's place
        return content;
    }
    if (!bytes) {
        return content;
    }
    if (bytes->size() > kMaxFileSize) {
        content.damaged = true;
        return content;
    }
    // With exceptions turned off, invalid text comes back as a discarded value instead of
    // throwing. Valid JSON that is not an object, such as "[1]" or "true", is rejected by the next
    // check.
    Json parsed = Json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        content.damaged = true;
        return content;
    }
    content.data = std::move(parsed);
    return content;
}

// Replaces the copy and the flag wholesale, so a second load() drops everything read before.
void PreferencesStore::load() {
    Content content = readContent(_path);
    _data = std::move(content.data);
    _damaged = content.damaged;
}

const PreferencesStore::Json *PreferencesStore::find(QStringView key) const {
    // Keys are looked up by their UTF-8 bytes, and the lookup is exact and case-sensitive.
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
    // Accepts signed integers and unsigned ones up to INT64_MAX. An unsigned 18446744073709551615
    // would wrap if read as qint64, so it is reported as a wrong type, and so is a real such as
    // 3.0.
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
    // Whole numbers pass the is_number check and are converted to double here.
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
    // NaN and the infinities have no JSON number form, so they are refused before the file is
    // touched.
    if (!std::isfinite(value)) {
        throw AppError(QStringLiteral("The preference %1 cannot hold %2").arg(key).arg(value));
    }
    put(key, Json(value));
}

void PreferencesStore::setText(const QString &key, const QString &value) { put(key, Json(value.toStdString())); }

void PreferencesStore::remove(const QString &key) {
    // Removing an absent key leaves the object unchanged, but the file is still locked, re-read
    // and rewritten.
    change([&](Json &data) { data.erase(key.toStdString()); });
}

void PreferencesStore::put(const QString &key, Json value) {
    change([&](Json &data) { data[key.toStdString()] = std::move(value); });
}

// Runs every write. It creates the directory, locks it, re-reads the file, moves a damaged one
// aside, applies the edit to what was read and writes the result atomically. Any step that throws
// leaves _data and _damaged untouched.
void PreferencesStore::change(const std::function<void(Json &)> &edit) {
    const QString directory = QFileInfo(_path).absolutePath();
    // The lock lives in this directory, so the directory has to exist before the lock can be
    // taken.
    atomic_file::makeDirectories(directory);
    // Another process on the same home may have written other keys since
    // this one read the file: the change goes into what is on disk now, and
    // no writer comes in between the read and the write.
    const atomic_file::DirectoryLock lock(directory);
    Content content = readContent(_path);
    // QFileInfo::exists follows symbolic links and reports false for a dangling one, so isSymLink
    // is checked as well; a damaged path with nothing there is simply written over.
    if (content.damaged && (QFileInfo::exists(_path) || QFileInfo(_path).isSymLink())) {
        atomic_file::moveAside(_path);
    }
    edit(content.data);
    std::string text;
    try {
        // Dumping throws a json exception on strings that are not valid UTF-8, and that exception
        // is turned into an AppError before anything is written.
        text = content.data.dump(2) + "\n";
    } catch (const nlohmann::json::exception &error) {
        throw AppError(QStringLiteral("Cannot write the preferences: %1").arg(QString::fromUtf8(error.what())));
    }
    // Written with mode 0600 while the lock is still held. The lock is passed in, which ties the
    // write to the same lock.
    atomic_file::writeFile(_path, QByteArrayView(text.data(), qsizetype(text.size())), 0600, lock);
    // The copy takes what was written only after the write has succeeded. It therefore also picks
    // up keys other processes had written, and the damaged flag is cleared because the bad file
    // has been replaced.
    _data = std::move(content.data);
    _damaged = false;
}
