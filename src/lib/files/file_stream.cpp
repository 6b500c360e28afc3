/*
 * Reads a regular file by offset, in blocks or in lines, and replaces a file through a named
 * temporary beside it that is renamed over the target on commit. Reader opens once, refusing links
 * and non-regular files, and records size, device and inode so that a caller can later check with
 * isSameFile whether the path still names that file. Replacement owns a directory descriptor and a
 * temporary: write and flush add to it, commit makes it the target, and discard or the destructor
 * removes it. Every failure inside Replacement discards the temporary before throwing.
 */
#include "lib/files/file_stream.h"

#include "lib/async/errors.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file_stream {

namespace {

// 1 MiB: the most that forEachChunk and forEachLine ask readAt for at once, which bounds the
// memory held per block.
constexpr qint64 blockSize = 1 << 20;

[[noreturn]] void fail(const QString &what, const QString &path, int error) {
    throw Error(what + QStringLiteral(" ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

// "a" gives "." and "a", "/a" gives "/" and "a", and "x/y/" gives "x/y" and an empty name.
void splitPath(const QString &path, QByteArray *directory, QByteArray *name) {
    const QByteArray encoded = QFile::encodeName(path);
    const qsizetype slash = encoded.lastIndexOf('/');
    if (slash < 0) {
        *directory = ".";
        *name = encoded;
    } else {
        *directory = slash == 0 ? QByteArray("/") : encoded.left(slash);
        *name = encoded.mid(slash + 1);
    }
}

} // namespace

Reader::Reader(const QString &path) : _path(path) {
    // The open is retried when a signal interrupts it, and errno is read only after the last try.
    do {
        // O_NOFOLLOW makes a link in the last component fail with ELOOP; O_NONBLOCK keeps the open
        // of a FIFO from waiting.
        _fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (_fd < 0 && errno == EINTR);
    if (_fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            throw Error(QStringLiteral("Cannot read '%1': it is a symbolic link").arg(path));
        }
        fail(QStringLiteral("Cannot open"), path, error);
    }
    struct stat info;
    if (::fstat(_fd, &info) != 0) {
        const int error = errno;
        ::close(_fd);
        fail(QStringLiteral("Cannot read"), path, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(_fd);
        throw Error(QStringLiteral("Cannot read '%1': it is not a regular file").arg(path));
    }
    // Reads of a regular file never wait on O_NONBLOCK; it only kept the open
    // from waiting for a writer.
    ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) & ~O_NONBLOCK);
    // These are fixed at open; the size does not follow later growth, which currentSize reports.
    _size = info.st_size;
    _device = info.st_dev;
    _inode = info.st_ino;
}

Reader::~Reader() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

// Queries the open descriptor, not the path, so it gives the current size of the file that was
// opened, even after the path has been replaced.
qint64 Reader::currentSize() const {
    struct stat info;
    if (::fstat(_fd, &info) != 0) {
        fail(QStringLiteral("Cannot read"), _path, errno);
    }
    return info.st_size;
}

// pread may return fewer bytes than asked, so it loops; a zero return means end of file, and the
// array is cut to what was read, e.g. length 10 at offset 95 of a 100-byte file gives 5 bytes.
QByteArray Reader::readAt(qint64 offset, qint64 length) const {
    QByteArray data;
    data.resize(length);
    qint64 got = 0;
    while (got < length) {
        const ssize_t n = ::pread(_fd, data.data() + got, size_t(length - got), off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(QStringLiteral("Cannot read"), _path, errno);
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    data.truncate(got);
    return data;
}

// Stops early when the file ends before `end`; each chunk view is valid only during its call.
void Reader::forEachChunk(qint64 offset, qint64 end, const std::function<void(QByteArrayView)> &chunk) const {
    while (offset < end) {
        const QByteArray block = readAt(offset, std::min(blockSize, end - offset));
        if (block.isEmpty()) {
            return;
        }
        chunk(block);
        offset += block.size();
    }
}

// Calls line with each line's bytes without the newline, its start offset and the offset just past
// its newline; a line that crosses a block boundary is joined in carry.
void Reader::forEachLine(qint64 offset, qint64 end,
                         const std::function<void(QByteArrayView, qint64, qint64)> &line) const {
    QByteArray carry; // the start of a line that continues in the next block
    qint64 carryBegin = offset;
    while (offset < end) {
        const QByteArray block = readAt(offset, std::min(blockSize, end - offset));
        if (block.isEmpty()) {
            break;
        }
        const QByteArrayView view(block);
        qsizetype from = 0;
        for (;;) {
            const qsizetype lf = view.indexOf('\n', from);
            if (lf < 0) {
                // carryBegin is set only when a new partial line begins, so a line spanning three
                // blocks keeps its first start.
                if (carry.isEmpty()) {
                    carryBegin = offset + from;
                }
                carry.append(view.sliced(from));
                break;
            }
            // With offset 0 and block "ab\ncd", the first call is ("ab", 0, 3), and "cd" goes to
            // carry with carryBegin 3.
            const qint64 next = offset + lf + 1;
            if (carry.isEmpty()) {
                line(view.sliced(from, lf - from), offset + from, next);
            } else {
                carry.append(view.sliced(from, lf - from));
                line(carry, carryBegin, next);
                carry.clear();
            }
            from = lf + 1;
        }
        offset += block.size();
    }
    if (!carry.isEmpty()) {
        // A last line without a newline ends where reading stopped, continuing the example: ("cd",
        // 3, 5).
        line(carry, carryBegin, offset);
    }
}

// lstat, not stat: a link now at the path does not count as the same file, even if it points to
// it.
bool isSameFile(const QString &path, dev_t device, ino_t inode) {
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISREG(info.st_mode) && info.st_dev == device && info.st_ino == inode;
}

Replacement::Replacement(const QString &target, mode_t mode) : _target(target) {
    splitPath(target, &_directory, &_name);
    _dir = ::open(_directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (_dir < 0) {
        fail(QStringLiteral("Cannot write"), target, errno);
    }
    // Up to 16 random names are tried; only a name collision (EEXIST) tries again, and any other
    // error stops at once.
    for (int attempt = 0; attempt < 16 && _fd < 0; ++attempt) {
        _temp = '.' + _name + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        _fd = ::openat(_dir, _temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
        if (_fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (_fd < 0) {
        // The directory is closed by hand because the destructor does not run when the constructor
        // throws.
        const int error = errno;
        ::close(_dir);
        _dir = -1;
        fail(QStringLiteral("Cannot write"), target, error);
    }
    // fchmod sets the exact mode, which the umask may have trimmed at creation.
    if (::fchmod(_fd, mode) != 0) {
        const int error = errno;
        discard();
        fail(QStringLiteral("Cannot set the mode of"), target, error);
    }
}

Replacement::~Replacement() {
    discard();
    if (_dir >= 0) {
        ::close(_dir);
    }
}

// A short write continues with the rest; after a failure the temporary is discarded, so later
// calls find the replacement closed.
void Replacement::write(QByteArrayView bytes) {
    if (_fd < 0) {
        throw Error(QStringLiteral("Cannot write %1: the replacement is closed").arg(_target));
    }
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(_fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            discard();
            fail(QStringLiteral("Cannot write"), _target, error);
        }
        data += n;
        left -= n;
    }
}

void Replacement::flush() {
    if (_fd < 0) {
        throw Error(QStringLiteral("Cannot write %1: the replacement is closed").arg(_target));
    }
    if (::fsync(_fd) != 0) {
        const int error = errno;
        discard();
        fail(QStringLiteral("Cannot write"), _target, error);
    }
}

void Replacement::commit() {
    if (_fd < 0) {
        throw Error(QStringLiteral("Cannot write %1: the replacement is closed").arg(_target));
    }
    int error = 0;
    const char *step = "Cannot write";
    if (::fsync(_fd) != 0) {
        error = errno;
    } else if (::close(std::exchange(_fd, -1)) != 0) {
        error = errno;
    } else if (::renameat(_dir, _temp.constData(), _dir, _name.constData()) != 0) {
        error = errno;
        step = "Cannot replace";
    }
    if (error != 0) {
        discard();
        fail(QString::fromLatin1(step), _target, error);
    }
    // Clearing the name after the rename keeps discard and the destructor from unlinking the file
    // that is now the target.
    _temp.clear();
    // EINVAL is accepted because some file systems cannot flush a directory, and the new content
    // is already in place.
    if (::fsync(_dir) != 0 && errno != EINVAL) {
        fail(QStringLiteral("Cannot flush the directory of"), _target, errno);
    }
}

// Each step clears what it released, so a second call does nothing.
void Replacement::discard() {
    if (_fd >= 0) {
        ::close(std::exchange(_fd, -1));
    }
    if (!_temp.isEmpty() && _dir >= 0) {
        ::unlinkat(_dir, _temp.constData(), 0);
        _temp.clear();
    }
}

} // namespace file_stream
