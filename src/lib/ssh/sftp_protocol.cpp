/*
 * Encodes and decodes SFTP version 3 messages as big-endian bytes. A Writer collects the type
 * byte, the request id and the fields into a body, and packet() puts the body's length in front.
 * initPacket() builds the one message that has no request id. A Reader walks a received body field
 * by field; the first read past its end leaves it bad for good, so a caller may read every field
 * and check ok() once at the end.
 */
#include "lib/ssh/sftp_protocol.h"

#include <QtEndian>

namespace sftp {

namespace {
// Bits of the attributes' flags word; each set bit is followed by its fields, in this order.
enum AttributeFlag : quint32 {
    HasSize = 0x01,
    HasOwner = 0x02,
    HasPermissions = 0x04,
    HasTimes = 0x08,
    HasExtended = 0x80000000u,
};

void put32(QByteArray &out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}
} // namespace

Writer::Writer(Type type, quint32 id) {
    _body.append(char(type));
    put32(_body, id);
}

Writer &Writer::u32(quint32 value) {
    put32(_body, value);
    return *this;
}

Writer &Writer::u64(quint64 value) {
    char bytes[8];
    qToBigEndian(value, bytes);
    _body.append(bytes, 8);
    return *this;
}

Writer &Writer::string(const QByteArray &value) {
    put32(_body, quint32(value.size()));
    _body.append(value);
    return *this;
}

// A field goes out only when its flag is set; owner and times need both halves, so a uid without a
// gid sends no owner at all.
Writer &Writer::attributes(const Attributes &value) {
    quint32 flags = 0;
    flags |= value.size ? quint32(HasSize) : 0u;
    flags |= (value.uid && value.gid) ? quint32(HasOwner) : 0u;
    flags |= value.permissions ? quint32(HasPermissions) : 0u;
    flags |= (value.accessTime && value.modifyTime) ? quint32(HasTimes) : 0u;
    u32(flags);
    if (flags & HasSize) {
        u64(*value.size);
    }
    if (flags & HasOwner) {
        u32(*value.uid).u32(*value.gid);
    }
    if (flags & HasPermissions) {
        u32(*value.permissions);
    }
    if (flags & HasTimes) {
        u32(*value.accessTime).u32(*value.modifyTime);
    }
    return *this;
}

// The length counts the body only: Writer(Open, 7) alone has a 5-byte body, so packet() gives 00
// 00 00 05 followed by those 5 bytes.
QByteArray Writer::packet() const {
    QByteArray out;
    out.reserve(_body.size() + 4);
    put32(out, quint32(_body.size()));
    out.append(_body);
    return out;
}

// Length 5 covers the type byte and the 4-byte version, 3.
QByteArray initPacket() {
    QByteArray out;
    put32(out, 5);
    out.append(char(Init));
    put32(out, 3);
    return out;
}

// Checks that count bytes remain without consuming them; callers advance _pos themselves. Once it
// fails, _ok stays false and every later read fails too.
bool Reader::take(qsizetype count) {
    if (!_ok || count < 0 || _pos + count > _body.size()) {
        _ok = false;
        return false;
    }
    return true;
}

quint32 Reader::u32() {
    if (!take(4)) {
        return 0;
    }
    const quint32 value = qFromBigEndian<quint32>(_body.constData() + _pos);
    _pos += 4;
    return value;
}

quint64 Reader::u64() {
    if (!take(8)) {
        return 0;
    }
    const quint64 value = qFromBigEndian<quint64>(_body.constData() + _pos);
    _pos += 8;
    return value;
}

// A length longer than what remains makes take() fail, so the string comes back empty and the
// reader is marked bad instead of giving a short value.
QByteArray Reader::string() {
    const quint32 length = u32();
    if (!take(qsizetype(length))) {
        return {};
    }
    QByteArray value = _body.mid(_pos, qsizetype(length));
    _pos += qsizetype(length);
    return value;
}

Attributes Reader::attributes() {
    Attributes value;
    const quint32 flags = u32();
    if (flags & HasSize) {
        value.size = u64();
    }
    if (flags & HasOwner) {
        value.uid = u32();
        value.gid = u32();
    }
    if (flags & HasPermissions) {
        value.permissions = u32();
    }
    if (flags & HasTimes) {
        value.accessTime = u32();
        value.modifyTime = u32();
    }
    // Extended pairs are read only to skip them; the loop stops at the first failed read, so a
    // huge count on a short body ends at once.
    if (flags & HasExtended) {
        const quint32 count = u32();
        for (quint32 i = 0; i < count && _ok; ++i) {
            string();
            string();
        }
    }
    return value;
}

// Codes without their own text, Ok included, fall to "Failure".
QString statusText(quint32 code, const QString &message) {
    if (!message.isEmpty()) {
        return message;
    }
    switch (code) {
    case Eof:
        return QStringLiteral("End of file");
    case NoSuchFile:
        return QStringLiteral("No such file");
    case PermissionDenied:
        return QStringLiteral("Permission denied");
    case BadMessage:
        return QStringLiteral("Bad message");
    case NoConnection:
        return QStringLiteral("No connection");
    case ConnectionLost:
        return QStringLiteral("Connection lost");
    case Unsupported:
        return QStringLiteral("Operation unsupported");
    default:
        return QStringLiteral("Failure");
    }
}

} // namespace sftp
