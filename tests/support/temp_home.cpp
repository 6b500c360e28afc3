/*
 * Builds a home tree inside a QTemporaryDir and points HOME and the XDG variables into it. Each
 * variable's earlier value, or its absence, is saved the first time it is set. The destructor puts
 * those values back or unsets the variables, and the directory is then removed by _dir.
 */
#include "support/temp_home.h"

#include <QDir>

#include <cstdlib>

TempHome::TempHome() {
    QDir home(_dir.path());
    home.mkpath(QStringLiteral("Documents"));
    home.mkpath(QStringLiteral(".config"));
    home.mkpath(QStringLiteral(".local/share"));
    home.mkpath(QStringLiteral(".cache"));
    home.mkpath(QStringLiteral("runtime"));
    // Restricts the runtime directory to its owner (read, write and search only).
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setEnv("HOME", _dir.path());
    setEnv("XDG_CONFIG_HOME", configDir());
    setEnv("XDG_DATA_HOME", dataDir());
    setEnv("XDG_CACHE_HOME", home.filePath(QStringLiteral(".cache")));
    setEnv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")));
    setEnv("XDG_DOCUMENTS_DIR", documents());
}

TempHome::~TempHome() {
    // Restores the values saved before the first change, and unsets the names that were unset
    // before.
    for (const auto &[name, value] : _saved) {
        if (value) {
            setenv(name.c_str(), value->constData(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

QString TempHome::documents() const { return file(QStringLiteral("Documents")); }
QString TempHome::configDir() const { return file(QStringLiteral(".config")); }
QString TempHome::dataDir() const { return file(QStringLiteral(".local/share")); }
QString TempHome::file(const QString &relative) const { return QDir(_dir.path()).filePath(relative); }

void TempHome::setEnv(const char *name, const QString &value) {
    // Only the first save counts, so setting a name twice still restores the value from before
    // TempHome.
    if (!_saved.count(name)) {
        const char *old = std::getenv(name);
        _saved[name] = old ? std::optional<QByteArray>(QByteArray(old)) : std::nullopt;
    }
    setenv(name, value.toUtf8().constData(), 1);
}
