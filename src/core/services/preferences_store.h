#pragma once

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// The user's preferences: typed values under text keys, kept in one JSON file
// (by default "quorvane/preferences.json" in the XDG configuration directory).
//
// Booleans, whole numbers, reals and texts keep their type in the file, so a
// value of another type than the reader expects is reported as an error
// instead of being taken for something else. The file is read once, by load(),
// before the window opens; after that the store answers from memory.
//
// Every change reads the file again, changes its one key in what it finds
// and rewrites the whole file atomically (a temporary file beside it, renamed
// over it), all under the lock of the file's directory: keys that another
// process wrote in the meantime stay, and two processes never drop each
// other's changes. After a change the store answers with what it wrote. A
// failed write throws and leaves the store as it was. A file that exists but
// cannot be parsed is read as empty and moved aside
// ("preferences.json.corrupt-<time>") before the first write replaces it.
//
// UI thread only.
class PreferencesStore {
public:
    // `path` empty: the standard file.
    explicit PreferencesStore(QString path = QString());

    static QString defaultPath();
    const QString &path() const { return _path; }

    // Reads the file. A missing file gives an empty store; an unreadable or
    // unparsable one gives an empty store that is moved aside before the next
    // write. Never throws.
    void load();
    // True when load() found a file that it could not use.
    bool foundDamagedFile() const { return _damaged; }

    bool contains(QStringView key) const;

    // The stored value, or nothing when the key is absent. Throws AppError when
    // the key holds a value of another type. getReal also takes a whole number.
    std::optional<bool> getBool(QStringView key) const;
    std::optional<qint64> getInt(QStringView key) const;
    std::optional<double> getReal(QStringView key) const;
    std::optional<QString> getText(QStringView key) const;

    // Store a value (or remove the key) and write the file; throws the write's
    // error, in which case nothing changed.
    void setBool(const QString &key, bool value);
    void setInt(const QString &key, qint64 value);
    void setReal(const QString &key, double value);
    void setText(const QString &key, const QString &value);
    void remove(const QString &key);

private:
    using Json = nlohmann::ordered_json;
    const Json *find(QStringView key) const;
    struct Content {
        Json data = Json::object();
        bool damaged = false; // a file we cannot use stands at the path
    };
    static Content readContent(const QString &path);
    void put(const QString &key, Json value);
    void change(const std::function<void(Json &)> &edit);

    QString _path;
    Json _data = Json::object();
    bool _damaged = false;
};
