#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

#include <optional>

// Safe file replacement for files the application rewrites whole (secrets,
// settings, known hosts). Every function throws Error with the file system's
// reason on failure; paths are used as given (a symbolic link in a directory
// part is followed, one in the last part never is).
namespace atomic_file {

// Creates the directory and any missing parents, each new one with exactly
// `mode`. Directories that exist already are left as they are.
void makeDirectories(const QString &path, mode_t mode = 0700);

// The whole content of the file, or absent when there is no file. A path
// that is a symbolic link, a directory or anything else but a regular file,
// or a file that cannot be read, is an error.
std::optional<QByteArray> readFile(const QString &path);

// Replaces the file with `data`: writes a new file in the same directory
// (created with exactly `mode`, never readable by anyone else, not even for
// an instant), flushes it to disk, renames it over the old one and flushes the
// directory. Readers and a crash see the old or the new content, never a
// mixture; on failure the old file stays as it was and nothing is left
// behind. A symbolic link at `path` is replaced, not followed.
//
// No crash leaves a lasting copy of the content (which may be a secret):
// where the file system allows, the new file has no name until the moment it
// replaces the old one (O_TMPFILE), so a writer killed while writing leaves
// nothing. A named temporary ("." + name + ".tmp-" + letters and digits) that
// a crash left all the same is removed by the next write of the file and by
// removeLeftovers(). Writers hold a lock on the directory while a temporary
// of theirs exists, so no other writer's file in flight is ever removed;
// where the file system has no locks, only temporaries unchanged for ten
// minutes are.
void writeFile(const QString &path, QByteArrayView data, mode_t mode = 0600);

// The lock on a directory that every writer of a file in it takes (see
// writeFile), held while the object lives, so that a read of a file, a change
// and the write of the result happen in one piece: no other writer, in this
// process or another, writes a file of the directory in between. The lock
// goes with the process when it dies. Where the file system has no locks, the
// object holds none and writes go on unlocked, as writeFile's do.
class DirectoryLock {
public:
    // Waits for the lock; throws Error when the directory cannot be opened.
    explicit DirectoryLock(const QString &directory);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

    const QString &directory() const { return _directory; }
    int descriptor() const { return _fd; }
    bool locked() const { return _locked; }

private:
    QString _directory;
    int _fd = -1;
    bool _locked = false;
};

// writeFile under a lock already held on the file's directory; a path
// outside that directory is an error.
void writeFile(const QString &path, QByteArrayView data, mode_t mode, const DirectoryLock &held);

// The same through a named temporary from the start, as on file systems
// without unnamed files (for tests of that way).
void writeFileThroughNamedTemporary(const QString &path, QByteArrayView data, mode_t mode = 0600);

// Removes the temporaries that crashed writers left in `directory`, of every
// file in it (see writeFile); for start-up. A missing directory is no error.
void removeLeftovers(const QString &directory);

// Moves a file that exists but cannot be used out of the way before it would
// be overwritten: renames it to path + ".corrupt-" + local time
// (yyyyMMdd-HHmmss, with "-2", "-3", … when that name is taken), restricted to
// mode 600 when it is a regular file. Gives the new path.
QString moveAside(const QString &path);

} // namespace atomic_file
