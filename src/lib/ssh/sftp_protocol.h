#pragma once

// SFTP version 3 messages (draft-ietf-secsh-filexfer-02), as spoken by
// OpenSSH's sftp-server. The SSH worker frames them over a "sftp" subsystem
// channel itself, so SFTP never blocks the connection's other traffic.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace sftp {

enum Type : quint8 {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Setstat = 9,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Extended = 200,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    ExtendedReply = 201,
};

enum StatusCode : quint32 {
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

enum OpenFlag : quint32 {
    OpenRead = 0x01,
    OpenWrite = 0x02,
    OpenAppend = 0x04,
    OpenCreate = 0x08,
    OpenTruncate = 0x10,
    OpenExclusive = 0x20,
};

struct Attributes {
    std::optional<quint64> size;
    std::optional<quint32> uid;
    std::optional<quint32> gid;
    std::optional<quint32> permissions;
    std::optional<quint32> accessTime;
    std::optional<quint32> modifyTime;
};

// Builds one message: type, request id and fields; packet() adds the length.
class Writer {
public:
    Writer(Type type, quint32 id);
    Writer &u32(quint32 value);
    Writer &u64(quint64 value);
    Writer &string(const QByteArray &value);
    Writer &attributes(const Attributes &value);
    QByteArray packet() const;

private:
    QByteArray _body;
};

// Reads the fields of one message body (after length and type). Any read
// past the end marks the reader bad and gives zero values.
class Reader {
public:
    explicit Reader(QByteArray body) : _body(std::move(body)) {}
    bool ok() const { return _ok; }
    // True once every byte has been read.
    bool atEnd() const { return _pos >= _body.size(); }
    quint32 u32();
    quint64 u64();
    QByteArray string();
    Attributes attributes();

private:
    bool take(qsizetype count);
    QByteArray _body;
    qsizetype _pos = 0;
    bool _ok = true;
};

// The INIT message (it has no request id).
QByteArray initPacket();

// The display text of a failed status: the server's message, or a standard
// text for the code when the server sent none.
QString statusText(quint32 code, const QString &message);

} // namespace sftp
