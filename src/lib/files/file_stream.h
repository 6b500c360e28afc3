#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

#include <functional>

// Reading and rewriting files too large to hold in memory, by the same rules
// as atomic_file: a symbolic link in the last part of a path is never
// followed, only regular files are read, and a replacement is a new private
// file beside the old one, flushed and renamed over it. Every failure throws
// Error with the file system's reason.
namespace file_stream {

// A regular file opened for reading. Opening never blocks (a FIFO or a
// device is refused before anything is read from it).
class Reader {
public:
    explicit Reader(const QString &path);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    const QString &path() const { return _path; }
    // Size and identity when opened.
    qint64 size() const { return _size; }
    dev_t device() const { return _device; }
    ino_t inode() const { return _inode; }
    // The size now (the file may grow while it is read).
    qint64 currentSize() const;

    // Up to `length` bytes from `offset`; fewer only at the end of the file.
    QByteArray readAt(qint64 offset, qint64 length) const;
    // Calls `line` for every line from `offset` up to `end`, in order, with
    // the line's bytes (without its LF), the offset at which it starts and
    // the offset after its LF. A last piece without LF before `end` is a
    // line too. Reads in blocks; lines longer than a block are joined.
    void forEachLine(qint64 offset, qint64 end,
                     const std::function<void(QByteArrayView line, qint64 begin, qint64 next)> &line) const;
    // Calls `chunk` with the bytes from `offset` up to `end`, block by block.
    void forEachChunk(qint64 offset, qint64 end, const std::function<void(QByteArrayView bytes)> &chunk) const;

private:
    QString _path;
    int _fd = -1;
    qint64 _size = 0;
    dev_t _device = 0;
    ino_t _inode = 0;
};

// True when `path` is a regular file (not followed when a link) that is
// still the file with this identity.
bool isSameFile(const QString &path, dev_t device, ino_t inode);

// A new file that is to replace `target`: created beside it under a fresh
// hidden name with `mode` from the first byte (O_EXCL, O_NOFOLLOW). commit()
// flushes it and renames it over the target; without a commit the new file
// is removed when the writer goes.
class Replacement {
public:
    explicit Replacement(const QString &target, mode_t mode = 0600);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    void write(QByteArrayView bytes);
    // Flushes what was written so far to the disk, so that commit() has
    // only the rest to flush (for writing in bulk on a worker).
    void flush();
    void commit();
    // Removes the new file; the target stays as it is.
    void discard();

private:
    QString _target;
    QByteArray _directory;
    QByteArray _name;
    QByteArray _temp;
    int _dir = -1;
    int _fd = -1;
};

} // namespace file_stream
