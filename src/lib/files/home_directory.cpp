/*
 * Finds the user's home directory and the standard directories under it. A non-empty HOME is
 * preferred, and the password database entry for the real user ID is the fallback. While HOME is
 * set and non-empty, the config, data and documents lookups come from Qt's standard locations.
 * Otherwise config and data take an absolute XDG variable, else a fixed suffix under the database
 * home; documents has no XDG step. Any miss in the database throws Error.
 */
#include "lib/files/home_directory.h"

#include "lib/async/errors.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace home_directory {

namespace {

bool homeIsSet() {
    const char *home = std::getenv("HOME");
    return home && *home;
}

// An unset or relative value gives an empty string, which callers read as absent; cleanPath turns
// for example "/a//b/../c" into "/a/c".
QString absoluteFromEnvironment(const char *name) {
    const QString value = QFile::decodeName(qgetenv(name));
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

} // namespace

QString fromPasswordDatabase() {
    // sysconf returns -1 when the system gives no limit, and 16384 bytes are used then.
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    int error = 0;
    // ERANGE means the buffer is too small; doubling runs 16384, 32768 and on up to 1048576, and a
    // further ERANGE then ends in the throw below.
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // A return of 0 with found null means the user ID has no entry.
    if (error != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0') {
        throw Error(QStringLiteral("Cannot find the home directory: HOME is not set and the user has no home "
                                   "directory in the password database"));
    }
    return QFile::decodeName(found->pw_dir);
}

QString path(EmptyHome empty) {
    // With CountsAsUnset a HOME of "" falls through to the database; UsedAsItIs returns "".
    if (const char *home = std::getenv("HOME"); home && (*home || empty == EmptyHome::UsedAsItIs)) {
        return QFile::decodeName(home);
    }
    return fromPasswordDatabase();
}

QString configDirectory() {
    if (homeIsSet()) {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }
    const QString xdg = absoluteFromEnvironment("XDG_CONFIG_HOME");
    return xdg.isEmpty() ? fromPasswordDatabase() + QStringLiteral("/.config") : xdg;
}

QString dataDirectory() {
    if (homeIsSet()) {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    }
    const QString xdg = absoluteFromEnvironment("XDG_DATA_HOME");
    return xdg.isEmpty() ? fromPasswordDatabase() + QStringLiteral("/.local/share") : xdg;
}

QString documentsDirectory() {
    if (homeIsSet()) {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    return fromPasswordDatabase() + QStringLiteral("/Documents");
}

} // namespace home_directory
