#pragma once

// The SFTP client of an SshConnection (included by ssh_connection.h; open one
// with SshConnection::openSftp()).

#include "lib/async/errors.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

class SshConnection;
class SshWorker;

// A failed SFTP request. statusCode() is the server's status code; failures
// that did not come as a status carry BadMessage (a reply that does not
// parse, or one of the wrong type) or ConnectionLost (the session ended
// before the answer came).
//
//     try { co_await sftp->stat(path); }
//     catch (const SftpError &error) { if (error.isNoSuchFile()) ...; }
class SftpError : public Error {
public:
    enum Status : quint32 {
        Ok = 0,
        Eof = 1,
        NoSuchFile = 2,
        PermissionDenied = 3,
        Failure = 4,
        BadMessage = 5,
        NoConnection = 6,
        ConnectionLost = 7,
        Unsupported = 8,
    };

    SftpError(QString message, quint32 statusCode) : Error(std::move(message)), _statusCode(statusCode) {}
    quint32 statusCode() const { return _statusCode; }
    bool isNoSuchFile() const { return _statusCode == NoSuchFile; }

private:
    quint32 _statusCode;
};

// readAll() found more than its limit; nothing of the file is returned.
class SftpTooLargeError : public Error {
public:
    explicit SftpTooLargeError(qint64 limit);
    qint64 limit() const { return _limit; }

private:
    qint64 _limit;
};

// A file's attributes as the server reports them; a field the server left
// out is absent.
struct SftpAttributes {
    std::optional<quint64> size;
    std::optional<quint32> uid;
    std::optional<quint32> gid;
    std::optional<quint32> permissions; // st_mode bits: type and mode
    std::optional<qint64> accessed;     // seconds since the epoch
    std::optional<qint64> modified;

    bool isDirectory() const { return permissions && (*permissions & 0170000) == 0040000; }
    bool isRegularFile() const { return permissions && (*permissions & 0170000) == 0100000; }
    bool isSymlink() const { return permissions && (*permissions & 0170000) == 0120000; }
};

// One entry of a directory listing.
struct SftpEntry {
    QString name;
    QString longName;
    bool isDirectory = false;
    quint64 size = 0;
    quint32 permissions = 0; // st_mode bits as the server reports them
    std::optional<qint64> modified; // seconds since the epoch
};

enum class SftpOpenMode : quint32 {
    Read = 0x01,
    Write = 0x02,
    Append = 0x04,
    Create = 0x08,
    Truncate = 0x10,
    Exclusive = 0x20,
};
constexpr SftpOpenMode operator|(SftpOpenMode a, SftpOpenMode b) { return SftpOpenMode(quint32(a) | quint32(b)); }

// An open remote file; reads and writes go on from where the last ended.
struct SftpFile {
    QByteArray handle;
    quint64 offset = 0;
    bool closed = false;
};

// An SFTP session (protocol version 3) on its own channel of the connection.
// Every request fails with SftpError (or, once the connection is gone, the
// connection's error); a reply that is malformed or of the wrong type fails
// its request and never passes as a success or an empty value.
class SftpClient {
public:
    // The extensions the server announced (name and data), at most 64.
    using Extensions = QList<std::pair<QByteArray, QByteArray>>;

    // readAll()'s limit when the caller names none.
    static constexpr qint64 defaultReadLimit = 16 * 1024 * 1024;

    ~SftpClient();

    QCoro::Task<QString> realPath(QString path);
    // The entries of a directory, without "." and ".." (and without names
    // that are empty or hold a "/", which no server may send).
    QCoro::Task<QList<SftpEntry>> list(QString directory);
    QCoro::Task<void> mkdir(QString path, int mode = 0755);
    // `mode` applies when the file is created (the host's umask still applies).
    QCoro::Task<std::shared_ptr<SftpFile>> open(QString path, SftpOpenMode flags, int mode = 0644);
    // Up to maxBytes from the file's offset; empty at the end of the file.
    QCoro::Task<QByteArray> read(std::shared_ptr<SftpFile> file, qint64 maxBytes = 256 * 1024);
    // Everything from the file's offset to its end. More than maxBytes:
    // SftpTooLargeError (after reading at most maxBytes + 1 bytes).
    QCoro::Task<QByteArray> readAll(std::shared_ptr<SftpFile> file, qint64 maxBytes = defaultReadLimit);
    QCoro::Task<void> write(std::shared_ptr<SftpFile> file, QByteArray data);
    QCoro::Task<void> close(std::shared_ptr<SftpFile> file);

    // Attributes of a path, following symbolic links (stat) or not (lstat),
    // and of an open file.
    QCoro::Task<SftpAttributes> stat(QString path);
    QCoro::Task<SftpAttributes> lstat(QString path);
    QCoro::Task<SftpAttributes> fstat(std::shared_ptr<SftpFile> file);
    // Sets the attributes that are present: size, owner (uid and gid
    // together), permissions, times (both together).
    QCoro::Task<void> fsetstat(std::shared_ptr<SftpFile> file, SftpAttributes attributes);

    QCoro::Task<void> remove(QString path);
    // With renameReplaces() an existing `to` is replaced atomically
    // (posix-rename@openssh.com); otherwise this is the plain rename, which
    // fails when `to` exists.
    QCoro::Task<void> rename(QString from, QString to);
    bool renameReplaces() const { return hasExtension("posix-rename@openssh.com"); }
    // Flushes a file to the host's disk (fsync@openssh.com). Without
    // canFsync() it fails with status Unsupported and sends nothing.
    QCoro::Task<void> fsync(std::shared_ptr<SftpFile> file);
    bool canFsync() const { return hasExtension("fsync@openssh.com"); }

    const Extensions &extensions() const { return _extensions; }
    bool hasExtension(const QByteArray &name) const;

    // Ends the SFTP session (its channel).
    void close();

private:
    friend class SshConnection;
    SftpClient(SshConnection *connection, int id);
    static QCoro::Task<std::unique_ptr<SftpClient>> _open(SshConnection *connection, int id);
    QCoro::Task<SftpAttributes> _stat(QString path, bool follow);
    SshWorker *_workerOf() const;

    QPointer<SshConnection> _connection;
    int _id;
    bool _closed = false;
    Extensions _extensions;
};
