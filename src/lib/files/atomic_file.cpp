#include "lib/files/atomic_file.h"

#include "lib/async/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atomic_file {
namespace {

QString reason(int error) {
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

[[noreturn]] void fail(const QString &what, const QString &path, int error) {
    throw Error(QStringLiteral("%1 '%2': %3").arg(what, path, reason(error)));
}

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return _fd; }
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    bool valid() const { return _fd >= 0; }
    void reset(int fd = -1) {
        if (_fd >= 0) {
            ::close(_fd);
        }
        _fd = fd;
    }
    // Closes now and reports close's own failure (a delayed write error).
    int close() {
        const int result = ::close(_fd);
        _fd = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int _fd;
};

void splitPath(const QString &path, QString *directory, QString *name) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        *directory = QStringLiteral(".");
        *name = path;
    } else {
        *directory = slash == 0 ? QStringLiteral("/") : path.left(slash);
        *name = path.mid(slash + 1);
    }
}

int writeAll(int fd, QByteArrayView data) {
    const char *next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        next += written;
        left -= written;
    }
    return 0;
}

} // namespace

void makeDirectories(const QString &path, mode_t mode) {
    if (path.isEmpty()) {
        return;
    }
    const QByteArray full = QFile::encodeName(path);
    // Walk the path from its root, creating each missing level.
    for (qsizetype end = 1; end <= full.size(); ++end) {
        if (end < full.size() && full[end] != '/') {
            continue;
        }
        const QByteArray level = full.left(end);
        if (level.endsWith('/')) {
            continue;
        }
        if (::mkdir(level.constData(), mode) == 0) {
            // mkdir's mode passes through the umask; set the exact one on the
            // directory just made, without following a link put in its place.
            Fd made(::open(level.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!made.valid() || ::fchmod(made.get(), mode) != 0) {
                fail(QStringLiteral("Cannot create directory"), QFile::decodeName(level), errno);
            }
            continue;
        }
        const int error = errno;
        struct stat info;
        if (error == EEXIST && ::stat(level.constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                continue;
            }
            fail(QStringLiteral("Cannot create directory"), QFile::decodeName(level), ENOTDIR);
        }
        fail(QStringLiteral("Cannot create directory"), QFile::decodeName(level), error);
    }
}

std::optional<QByteArray> readFile(const QString &path) {
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt;
        }
        if (error == ELOOP) {
            throw Error(QStringLiteral("Cannot read '%1': it is a symbolic link").arg(path));
        }
        fail(QStringLiteral("Cannot open"), path, error);
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        fail(QStringLiteral("Cannot read"), path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw Error(QStringLiteral("Cannot read '%1': it is not a regular file").arg(path));
    }
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(QStringLiteral("Cannot read"), path, errno);
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, got);
    }
    return content;
}

namespace {

// How long an unlocked temporary is left alone where the directory cannot be
// locked: far longer than any write takes.
constexpr int64_t kUnlockedStaleSeconds = 600;

QByteArray temporaryPrefix(const QByteArray &target) { return '.' + target + ".tmp-"; }

QByteArray temporaryName(const QByteArray &target) {
    return temporaryPrefix(target) + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// The name of a temporary file of ours: "." + target + ".tmp-" + letters and
// digits. `target` empty: of any target.
bool isTemporaryName(const char *name, const QByteArray &target) {
    const QByteArrayView entry(name);
    qsizetype suffix = -1;
    if (!target.isEmpty()) {
        const QByteArray prefix = temporaryPrefix(target);
        if (entry.startsWith(prefix)) {
            suffix = prefix.size();
        }
    } else if (entry.startsWith('.')) {
        const qsizetype at = entry.lastIndexOf(QByteArrayView(".tmp-"));
        if (at > 1) {
            suffix = at + 5;
        }
    }
    if (suffix < 0 || suffix >= entry.size()) {
        return false;
    }
    for (qsizetype i = suffix; i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    return true;
}

// Holds the lock on a directory that every writer of a file in it takes for
// as long as its temporary exists (the lock goes with the descriptor, also
// when the process dies). Whoever holds it knows that no temporary in the
// directory is another writer's file in flight.
bool lockDirectory(int dir) {
    while (::flock(dir, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;  // a file system without locks (ENOLCK, EINVAL)
        }
    }
    return true;
}

// Removes the temporaries a crashed writer left in `dir`: of `target`, or of
// any target when it is empty. With the directory locked every one of them is
// abandoned; without the lock only those unchanged for a long time.
void removeTemporaries(int dir, const QByteArray &target, bool locked) {
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    const time_t now = ::time(nullptr);
    const uid_t me = ::geteuid();
    while (const struct dirent *entry = ::readdir(entries)) {
        if (!isTemporaryName(entry->d_name, target)) {
            continue;
        }
        struct stat info;
        if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != me) {
            continue;
        }
        const int64_t age = int64_t(now) - int64_t(std::max(info.st_mtime, info.st_ctime));
        if (locked || age > kUnlockedStaleSeconds) {
            ::unlinkat(dir, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

Fd openDirectoryOf(const QString &path, QByteArray *name, const DirectoryLock *held) {
    QString directory;
    QString base;
    splitPath(path, &directory, &base);
    if (base.isEmpty()) {
        fail(QStringLiteral("Cannot write"), path, EISDIR);
    }
    if (held) {
        auto absolute = [](const QString &where) { return QDir::cleanPath(QDir(where).absolutePath()); };
        if (absolute(directory) != absolute(held->directory())) {
            throw Error(QStringLiteral("Cannot write '%1': it is not in the locked directory '%2'")
                            .arg(path, held->directory()));
        }
        // A second descriptor of the same open directory: it shares the lock,
        // and closing it leaves the lock with its holder.
        Fd dir(::fcntl(held->descriptor(), F_DUPFD_CLOEXEC, 0));
        if (!dir.valid()) {
            fail(QStringLiteral("Cannot write"), path, errno);
        }
        *name = QFile::encodeName(base);
        return Fd(dir.release());
    }
    Fd dir(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        fail(QStringLiteral("Cannot write"), path, errno);
    }
    *name = QFile::encodeName(base);
    return Fd(dir.release());
}

// Gives an unnamed file (O_TMPFILE) a name in `dir`; false when neither way
// of linking it works here.
bool linkUnnamed(int file, int dir, const QByteArray &name) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file);
    if (::linkat(AT_FDCWD, self.constData(), dir, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    return ::linkat(file, "", dir, name.constData(), AT_EMPTY_PATH) == 0;
}

void writeWith(const QString &path, QByteArrayView data, mode_t mode, bool unnamedFirst, const DirectoryLock *held) {
    QByteArray target;
    Fd dir = openDirectoryOf(path, &target, held);
    const bool locked = held ? held->locked() : lockDirectory(dir.get());
    removeTemporaries(dir.get(), target, locked);

    // Where the file system allows, the new content is written into a file
    // without a name, which a crash leaves nowhere; it is named just before
    // it replaces the target. Otherwise a fresh name beside the target, where
    // O_EXCL and O_NOFOLLOW make sure it is a new file of ours and not
    // something planted there.
    QByteArray temp;
    Fd file;
    bool unnamed = false;
    if (unnamedFirst) {
        file.reset(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777));
        unnamed = file.valid();
    }
    for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
        temp = temporaryName(target);
        file.reset(::openat(dir.get(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode & 0777));
        if (!file.valid() && errno != EEXIST) {
            break;
        }
    }
    if (!file.valid()) {
        fail(QStringLiteral("Cannot write"), path, errno);
    }

    int error = 0;
    const char *step = "Cannot write";
    bool named = !unnamed;
    if (::fchmod(file.get(), mode) != 0) {
        error = errno;
        step = "Cannot set the mode of";
    } else if ((error = writeAll(file.get(), data)) != 0) {
    } else if (::fsync(file.get()) != 0) {
        error = errno;
    }
    if (error == 0 && unnamed) {
        for (int attempt = 0; attempt < 16 && !named; ++attempt) {
            temp = temporaryName(target);
            named = linkUnnamed(file.get(), dir.get(), temp);
            if (!named && errno != EEXIST) {
                break;
            }
        }
        if (!named) {
            // Linking is refused here (no /proc, no right to link by
            // descriptor): the same write through a named file.
            file.reset();
            dir.reset();
            writeWith(path, data, mode, false, held);
            return;
        }
    }
    if (error != 0) {
    } else if ((error = file.close()) != 0) {
    } else if (::renameat(dir.get(), temp.constData(), dir.get(), target.constData()) != 0) {
        error = errno;
        step = "Cannot replace";
    }
    if (error != 0) {
        file.reset();
        if (named) {
            ::unlinkat(dir.get(), temp.constData(), 0);
        }
        fail(QString::fromLatin1(step), path, error);
    }
    // Make the rename itself durable. Some file systems cannot flush a
    // directory (EINVAL); the new content is in place either way.
    if (::fsync(dir.get()) != 0 && errno != EINVAL) {
        fail(QStringLiteral("Cannot flush the directory of"), path, errno);
    }
}

} // namespace

void writeFile(const QString &path, QByteArrayView data, mode_t mode) { writeWith(path, data, mode, true, nullptr); }

void writeFile(const QString &path, QByteArrayView data, mode_t mode, const DirectoryLock &held) {
    writeWith(path, data, mode, true, &held);
}

void writeFileThroughNamedTemporary(const QString &path, QByteArrayView data, mode_t mode) {
    writeWith(path, data, mode, false, nullptr);
}

DirectoryLock::DirectoryLock(const QString &directory) : _directory(directory) {
    _fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (_fd < 0) {
        fail(QStringLiteral("Cannot open directory"), directory, errno);
    }
    _locked = lockDirectory(_fd);
}

DirectoryLock::~DirectoryLock() { ::close(_fd); }

void removeLeftovers(const QString &directory) {
    Fd dir(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno == ENOENT) {
            return;
        }
        fail(QStringLiteral("Cannot open directory"), directory, errno);
    }
    const bool locked = lockDirectory(dir.get());
    removeTemporaries(dir.get(), QByteArray(), locked);
}

QString moveAside(const QString &path) {
    const QByteArray from = QFile::encodeName(path);
    // Restrict the old content to its owner: it may hold secrets. A file we
    // may not change keeps its mode, which is no worse than before.
    {
        Fd old(::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (old.valid() && ::fstat(old.get(), &info) == 0 && S_ISREG(info.st_mode)) {
            (void)::fchmod(old.get(), 0600);
        }
    }
    const QString stem = path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? stem : stem + u'-' + QString::number(n);
        const QByteArray to = QFile::encodeName(candidate);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
            return candidate;
        }
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // The file system cannot refuse to replace; check by hand.
            struct stat info;
            if (::lstat(to.constData(), &info) == 0) {
                continue;
            }
            if (::rename(from.constData(), to.constData()) == 0) {
                return candidate;
            }
            error = errno;
        }
        if (error != EEXIST) {
            fail(QStringLiteral("Cannot move aside"), path, error);
        }
    }
    fail(QStringLiteral("Cannot move aside"), path, EEXIST);
}

} // namespace atomic_file
