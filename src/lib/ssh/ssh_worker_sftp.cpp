/*
 * Speaks SFTP over a worker channel. sftpProcess cuts incoming channel bytes into length-prefixed
 * packets. The first must be the server's VERSION, which makes the session ready, and each later
 * one is matched by request id to the reply and failure callbacks that sftpSend stored when it
 * queued the request. Request methods build packets with sftp::Writer, append them to the
 * channel's output and call pump. Large reads and writes are split into kSftpChunk requests that
 * share one job and settle the caller's promise when the last reply is in; a listing opens the
 * directory, reads it batch by batch and closes the handle.
 */
#include "lib/ssh/ssh_worker_state.h"

#include <QtEndian>

#include <algorithm>

// The SFTP sessions of the worker. Replies come from the host and are
// trusted in nothing: every field is checked to be there, sizes are bounded,
// and a reply that does not fit its request fails that request (or, when it
// cannot be matched to one, the whole session) with a clear error.

namespace ssh_detail {

namespace {

// The most extensions kept from a server's VERSION, and their sizes.
constexpr int kMaxExtensions = 64;
constexpr qsizetype kMaxExtensionName = 256;
constexpr qsizetype kMaxExtensionData = 4096;
// Handles are at most 256 bytes long (draft-ietf-secsh-filexfer-02, 3).
constexpr qsizetype kMaxHandle = 256;
// A listing longer than this is refused rather than held in memory.
constexpr qsizetype kMaxListing = 200000;

QString malformedText() { return QStringLiteral("Malformed SFTP reply"); }
QString unexpectedText() { return QStringLiteral("Unexpected SFTP reply"); }

SftpError malformed() { return SftpError(malformedText(), SftpError::BadMessage); }

// A STATUS reply: no value for OK, else the failure. A reply of another type
// or one cut short is a failure too.
std::optional<SftpError> statusFailure(quint8 type, sftp::Reader &reader, quint32 *code = nullptr) {
    if (type != sftp::Status) {
        return SftpError(unexpectedText(), SftpError::BadMessage);
    }
    const quint32 status = reader.u32();
    QByteArray message;
    // The message is optional: a reply that ends right after the code gives an empty message
    // rather than a failure.
    if (reader.ok() && !reader.atEnd()) {
        message = reader.string(); // the language tag after it is not needed
    }
    if (!reader.ok()) {
        return malformed();
    }
    // The code is written out only from a complete reply, so callers can test it against Eof.
    if (code) {
        *code = status;
    }
    if (status == sftp::Ok) {
        return std::nullopt;
    }
    return SftpError(sftp::statusText(status, QString::fromUtf8(message)), status);
}

// The failure of a reply that should have been `expected`: its status when
// it is one (an OK status where a value was due is malformed), else
// unexpected.
SftpError replyFailure(quint8 type, sftp::Reader &reader) {
    if (type != sftp::Status) {
        return SftpError(unexpectedText(), SftpError::BadMessage);
    }
    return statusFailure(type, reader).value_or(malformed());
}

// A failure without a status: the session ended before the answer came.
template <typename T>
std::function<void(const QString &)> failer(PromisePtr<T> promise) {
    // The session-ended callback carries only text, so each such failure is typed ConnectionLost.
    return [promise](const QString &error) { reject(promise, SftpError(error, SftpError::ConnectionLost)); };
}

// A handle from a HANDLE reply, or empty when the reply is not a sound one.
QByteArray readHandle(sftp::Reader &reader) {
    QByteArray handle = reader.string();
    // A usable handle has 1 to kMaxHandle bytes; empty doubles as the failure value, which callers
    // check.
    if (!reader.ok() || handle.isEmpty() || handle.size() > kMaxHandle) {
        return {};
    }
    return handle;
}

SftpAttributes publicAttributes(const sftp::Attributes &from) {
    SftpAttributes to;
    to.size = from.size;
    to.uid = from.uid;
    to.gid = from.gid;
    to.permissions = from.permissions;
    // Times are copied only when the reply carried them; the other fields are copied as they are.
    if (from.accessTime) {
        to.accessed = qint64(*from.accessTime);
    }
    if (from.modifyTime) {
        to.modified = qint64(*from.modifyTime);
    }
    return to;
}

sftp::Attributes wireAttributes(const SftpAttributes &from) {
    sftp::Attributes to;
    to.size = from.size;
    // uid and gid go out only together, and the two times only together, because the wire format
    // carries each as one pair under one flag; setting only accessed sends no times at all.
    if (from.uid && from.gid) {
        to.uid = from.uid;
        to.gid = from.gid;
    }
    to.permissions = from.permissions;
    if (from.accessed && from.modified) {
        to.accessTime = quint32(*from.accessed);
        to.modifyTime = quint32(*from.modified);
    }
    return to;
}

} // namespace

void WorkerState::sftpProcess(Channel *c) {
    // A reply handler may end the session and free the channel: it is
    // looked up again by id after each one.
    const int id = c->id;
    // Parses every whole packet now in the channel's input and leaves a partial one for a later
    // call.
    while ((c = channel(id)) && c->in.size() >= 4) {
        char header[4];
        c->in.peek(0, header, 4);
        // A packet is a 4-byte big-endian length and then that many bytes, the first being the
        // type; a header of 9 waits until 13 bytes are queued, then consumes 4 and takes 9. A
        // length of 0 or above kSftpMaxMessage ends the session, since the next packet can no
        // longer be found.
        const quint32 length = qFromBigEndian<quint32>(header);
        if (length == 0 || length > kSftpMaxMessage) {
            sftpFailSession(c, QStringLiteral("Malformed SFTP message"));
            return;
        }
        if (c->in.size() < qint64(length) + 4) {
            break;
        }
        c->in.consume(4);
        const QByteArray message = c->in.take(length);
        const quint8 type = quint8(message.at(0));
        sftp::Reader reader(message.mid(1));
        SftpState *s = c->sftp.get();
        // Until VERSION is parsed no request can be answered, so any other packet first ends the
        // session; a good VERSION resolves the channel's opened promise.
        if (!s->ready) {
            if (type != sftp::Version) {
                sftpFailSession(c, QStringLiteral("Unexpected SFTP message"));
                return;
            }
            if (!sftpVersion(c, reader)) {
                sftpFailSession(c, QStringLiteral("Malformed SFTP message"));
                return;
            }
            s->ready = true;
            resolve(c->opened);
            continue;
        }
        const quint32 requestId = reader.u32();
        auto found = s->pending.find(requestId);
        if (!reader.ok() || found == s->pending.end()) {
            // Nothing asked for this: the two sides no longer agree on what
            // is going on, so nothing more from this session can be trusted.
            sftpFailSession(c, unexpectedText());
            return;
        }
        // Moved out and erased before the handler runs, so the handler may queue new requests, as
        // readDirectory does, or end the session without touching this entry.
        SftpPending pending = std::move(found->second);
        s->pending.erase(found);
        pending.onReply(type, reader);
    }
    if (c && c->held) {
        pumpAgain = true; // room again for what libssh still holds
    }
}

// Keeps the server's extension pairs; pairs beyond the count or size limits are skipped while
// parsing goes on, but a list cut short clears them all and fails.
bool WorkerState::sftpVersion(Channel *c, sftp::Reader &reader) {
    reader.u32(); // the server's version; it answers in ours
    SftpClient::Extensions &extensions = c->sftp->extensions;
    while (reader.ok() && !reader.atEnd()) {
        QByteArray name = reader.string();
        QByteArray data = reader.string();
        if (reader.ok() && extensions.size() < kMaxExtensions && name.size() <= kMaxExtensionName &&
            data.size() <= kMaxExtensionData) {
            extensions.append({std::move(name), std::move(data)});
        }
    }
    if (!reader.ok()) {
        extensions.clear();
        return false;
    }
    return true;
}

void WorkerState::sftpFailSession(Channel *c, const QString &error) { finishChannel(c, error); }

// Returns the state only for a live channel whose VERSION exchange is done; otherwise it reports
// through fail and returns null, so callers must stop on null.
SftpState *WorkerState::sftpOf(int id, const std::function<void(const QString &)> &fail) {
    Channel *c = channel(id);
    if (!c || !c->sftp || !c->sftp->ready) {
        fail(QStringLiteral("SFTP session closed"));
        return nullptr;
    }
    return c->sftp.get();
}

void WorkerState::sftpSend(int id, sftp::Type type, const std::function<void(sftp::Writer &)> &fill,
                           std::function<void(quint8, sftp::Reader &)> onReply,
                           std::function<void(const QString &)> onFail) {
    SftpState *s = sftpOf(id, onFail);
    if (!s) {
        return;
    }
    // Ids come from a per-session counter, so each pending entry has its own key until its reply
    // removes it.
    const quint32 requestId = s->nextId++;
    sftp::Writer writer(type, requestId);
    fill(writer);
    // The reply handler is stored before the packet is queued; this method does not call pump, so
    // chunked reads and writes can queue all their requests before one pump.
    s->pending[requestId] = SftpPending{std::move(onReply), std::move(onFail)};
    channel(id)->out.append(writer.packet());
}

// For requests answered only by STATUS: OK resolves the promise, and any other status or reply
// type rejects it.
void WorkerState::sftpStatusRequest(int id, sftp::Type type, const std::function<void(sftp::Writer &)> &fill,
                                    PromisePtr<void> promise) {
    sftpSend(
        id, type, fill,
        [promise](quint8 replyType, sftp::Reader &r) {
            if (const std::optional<SftpError> failure = statusFailure(replyType, r)) {
                reject(promise, *failure);
            } else {
                resolve(promise);
            }
        },
        failer(promise));
    pump();
}

// Answers from the list stored at the VERSION exchange, with no request to the host.
void WorkerState::sftpExtensions(int id, PromisePtr<SftpClient::Extensions> promise) {
    Channel *c = channel(id);
    if (!c || !c->sftp || !c->sftp->ready) {
        reject(promise, SftpError(QStringLiteral("SFTP session closed"), SftpError::ConnectionLost));
        return;
    }
    resolve(promise, c->sftp->extensions);
}

void WorkerState::sftpRealPath(int id, const QString &path, PromisePtr<QString> promise) {
    sftpSend(
        id, sftp::Realpath, [&](sftp::Writer &w) { w.string(path.toUtf8()); },
        [promise](quint8 type, sftp::Reader &r) {
            if (type != sftp::Name) {
                reject(promise, replyFailure(type, r));
                return;
            }
            // Only the first name is used; the long name and attributes are read only so that a
            // reply cut short makes r.ok() fail.
            const quint32 count = r.u32();
            const QByteArray name = r.string();
            r.string(); // long name
            r.attributes();
            if (!r.ok() || count < 1 || name.isEmpty()) {
                reject(promise, malformed());
                return;
            }
            resolve(promise, QString::fromUtf8(name));
        },
        failer(promise));
    pump();
}

void WorkerState::sftpMkdir(int id, const QString &path, int mode, PromisePtr<void> promise) {
    sftp::Attributes attributes;
    attributes.permissions = quint32(mode);
    sftpStatusRequest(
        id, sftp::Mkdir, [&](sftp::Writer &w) { w.string(path.toUtf8()).attributes(attributes); },
        std::move(promise));
}

void WorkerState::sftpOpen(int id, const QString &path, quint32 flags, int mode, PromisePtr<QByteArray> promise) {
    sftp::Attributes attributes;
    // Permissions are sent only when the open may create the file; otherwise the attribute block
    // goes out empty.
    if (flags & sftp::OpenCreate) {
        attributes.permissions = quint32(mode);
    }
    sftpSend(
        id, sftp::Open, [&](sftp::Writer &w) { w.string(path.toUtf8()).u32(flags).attributes(attributes); },
        [promise](quint8 type, sftp::Reader &r) {
            if (type != sftp::Handle) {
                reject(promise, replyFailure(type, r));
                return;
            }
            const QByteArray handle = readHandle(r);
            if (handle.isEmpty()) {
                reject(promise, malformed());
                return;
            }
            resolve(promise, handle);
        },
        failer(promise));
    pump();
}

void WorkerState::sftpClose(int id, const QByteArray &handle, PromisePtr<void> promise) {
    sftpStatusRequest(
        id, sftp::Close, [&](sftp::Writer &w) { w.string(handle); }, std::move(promise));
}

// Sends the whole range as chunked READ requests at once and assembles the replies in offset order
// after all have come back.
void WorkerState::sftpRead(int id, const QByteArray &handle, quint64 offset, qint64 length,
                           PromisePtr<QByteArray> promise) {
    struct Job {
        // parts holds each reply by offset and asked holds the size requested there; outstanding
        // counts replies still due, and error keeps the first failure.
        std::map<quint64, QByteArray> parts;
        std::map<quint64, quint32> asked;
        int outstanding = 0;
        std::optional<SftpError> error;
    };
    auto job = std::make_shared<Job>();
    const quint64 start = offset;
    auto finishJob = [job, start, promise] {
        if (job->outstanding > 0) {
            return;
        }
        if (job->error) {
            reject(promise, *job->error);
            return;
        }
        qsizetype total = 0;
        for (const auto &part : job->parts) {
            total += part.second.size();
        }
        QByteArray data;
        data.reserve(total);
        quint64 at = start;
        // Walks from start through consecutive parts and stops at a part shorter than asked, an
        // empty one, or a missing offset: with chunk C, replies of C, then S below C, then C give
        // C+S bytes, and the third part is never reached.
        for (auto found = job->parts.find(at); found != job->parts.end(); found = job->parts.find(at)) {
            const qsizetype size = found->second.size();
            data.append(found->second);
            found->second = QByteArray(); // each part goes once it is copied
            if (quint32(size) < job->asked[at] || size == 0) {
                break;
            }
            at += quint64(size);
        }
        resolve(promise, data);
    };
    auto fail = [job](SftpError error) {
        if (!job->error) {
            job->error = std::move(error);
        }
    };
    // A length of 0 or below still sends a single 1-byte read.
    length = qMax<qint64>(1, length);
    // For example, a length of 2.5C from offset 0 asks for C at 0, C at C and 0.5C at 2C.
    for (qint64 done = 0; done < length; done += kSftpChunk) {
        const quint32 size = quint32(qMin<qint64>(kSftpChunk, length - done));
        const quint64 at = offset + quint64(done);
        job->asked[at] = size;
        ++job->outstanding;
        sftpSend(
            id, sftp::Read, [&](sftp::Writer &w) { w.string(handle).u64(at).u32(size); },
            [job, at, size, fail, finishJob](quint8 type, sftp::Reader &r) {
                --job->outstanding;
                if (type == sftp::Data) {
                    QByteArray data = r.string();
                    if (!r.ok()) {
                        fail(malformed());
                    } else if (data.size() > qsizetype(size)) {
                        fail(SftpError(QStringLiteral("SFTP server sent more data than asked for"),
                                       SftpError::BadMessage));
                    } else {
                        job->parts[at] = std::move(data);
                    }
                } else {
                    quint32 code = sftp::Ok;
                    const std::optional<SftpError> failure = statusFailure(type, r, &code);
                    if (!failure) {
                        fail(malformed()); // OK is no answer to a read
                    } else if (code != sftp::Eof) {
                        fail(*failure);
                    } else {
                        // EOF counts as an empty part, which ends assembly at that offset without
                        // an error.
                        job->parts[at] = QByteArray();
                    }
                }
                finishJob();
            },
            [job, fail, finishJob](const QString &error) {
                --job->outstanding;
                fail(SftpError(error, SftpError::ConnectionLost));
                finishJob();
            });
        // Once the session is gone, sftpSend has already failed this chunk through its failure
        // callback, so no further chunks are queued.
        if (!channel(id)) {
            break;
        }
    }
    pump();
}

// Sends chunked WRITE requests at once and settles after every chunk has answered, rejecting with
// the first failure; 2C+10 bytes at offset 100 go to 100, 100+C and 100+2C, the last one 10 bytes
// long.
void WorkerState::sftpWrite(int id, const QByteArray &handle, quint64 offset, const QByteArray &data,
                            PromisePtr<void> promise) {
    struct Job {
        int outstanding = 0;
        std::optional<SftpError> error;
    };
    auto job = std::make_shared<Job>();
    auto finishJob = [job, promise] {
        if (job->outstanding > 0) {
            return;
        }
        if (job->error) {
            reject(promise, *job->error);
        } else {
            resolve(promise);
        }
    };
    // Empty data resolves without sending any request.
    if (data.isEmpty()) {
        resolve(promise);
        return;
    }
    for (qsizetype done = 0; done < data.size(); done += kSftpChunk) {
        const QByteArray piece = data.mid(done, kSftpChunk);
        const quint64 at = offset + quint64(done);
        ++job->outstanding;
        sftpSend(
            id, sftp::Write, [&](sftp::Writer &w) { w.string(handle).u64(at).string(piece); },
            [job, finishJob](quint8 type, sftp::Reader &r) {
                --job->outstanding;
                std::optional<SftpError> failure = statusFailure(type, r);
                if (failure && !job->error) {
                    job->error = std::move(failure);
                }
                finishJob();
            },
            [job, finishJob](const QString &error) {
                --job->outstanding;
                if (!job->error) {
                    job->error = SftpError(error, SftpError::ConnectionLost);
                }
                finishJob();
            });
        if (!channel(id)) {
            break;
        }
    }
    pump();
}

void WorkerState::sftpList(int id, const QString &directory, PromisePtr<QList<SftpEntry>> promise) {
    // entries is shared so that each READDIR batch adds to the same list.
    auto entries = std::make_shared<QList<SftpEntry>>();
    sftpSend(
        id, sftp::Opendir, [&](sftp::Writer &w) { w.string(directory.toUtf8()); },
        [this, id, promise, entries](quint8 type, sftp::Reader &r) {
            if (type != sftp::Handle) {
                reject(promise, replyFailure(type, r));
                return;
            }
            const QByteArray handle = readHandle(r);
            if (handle.isEmpty()) {
                reject(promise, malformed());
                return;
            }
            readDirectory(id, handle, entries, promise);
            pump();
        },
        failer(promise));
    pump();
}

// Queues exactly one READDIR; its reply either asks again or ends the listing.
void WorkerState::readDirectory(int id, QByteArray handle, std::shared_ptr<QList<SftpEntry>> entries,
                                PromisePtr<QList<SftpEntry>> promise) {
    sftpSend(
        id, sftp::Readdir, [&](sftp::Writer &w) { w.string(handle); },
        [this, id, handle, entries, promise](quint8 type, sftp::Reader &r) {
            std::optional<SftpError> failure;
            bool more = false;
            if (type == sftp::Name) {
                const quint32 count = r.u32();
                for (quint32 i = 0; i < count && r.ok(); ++i) {
                    SftpEntry entry;
                    const QByteArray name = r.string();
                    entry.longName = QString::fromUtf8(r.string());
                    const sftp::Attributes attributes = r.attributes();
                    if (!r.ok()) {
                        break;
                    }
                    entry.name = QString::fromUtf8(name);
                    entry.permissions = attributes.permissions.value_or(0);
                    // The file-type bits of the mode decide directory status, 0040000 being a
                    // directory; an entry without a permissions attribute gets mode 0 and counts
                    // as a file.
                    entry.isDirectory = (entry.permissions & 0170000) == 0040000;
                    entry.size = attributes.size.value_or(0);
                    if (attributes.modifyTime) {
                        entry.modified = qint64(*attributes.modifyTime);
                    }
                    // A name is one path component; anything else would
                    // lead whoever joins it to a directory somewhere else.
                    if (!name.isEmpty() && !name.contains('/') && name != "." && name != "..") {
                        entries->append(entry);
                    }
                }
                if (!r.ok()) {
                    failure = malformed();
                } else if (entries->size() > kMaxListing) {
                    failure = SftpError(QStringLiteral("Directory listing too long"), SftpError::Failure);
                } else {
                    more = true;
                }
            } else {
                quint32 code = sftp::Ok;
                failure = statusFailure(type, r, &code);
                if (!failure) {
                    failure = malformed(); // OK is no answer to a listing
                } else if (code == sftp::Eof) {
                    failure.reset();
                }
            }
            if (more) {
                readDirectory(id, handle, entries, promise);
                pump();
                return;
            }
            // The handle is closed after success and after failure alike, using a started promise
            // nobody waits on; the caller's promise settles right after the close is queued.
            auto closed = std::make_shared<QPromise<void>>();
            closed->start();
            sftpClose(id, handle, closed);
            if (failure) {
                reject(promise, *failure);
            } else {
                resolve(promise, *entries);
            }
        },
        failer(promise));
}

void WorkerState::sftpAttributesRequest(int id, sftp::Type type, const std::function<void(sftp::Writer &)> &fill,
                                        PromisePtr<SftpAttributes> promise) {
    sftpSend(
        id, type, fill,
        [promise](quint8 replyType, sftp::Reader &r) {
            // Any reply other than ATTRS becomes its status failure or an unexpected-reply error.
            if (replyType != sftp::Attrs) {
                reject(promise, replyFailure(replyType, r));
                return;
            }
            const sftp::Attributes attributes = r.attributes();
            if (!r.ok()) {
                reject(promise, malformed());
                return;
            }
            resolve(promise, publicAttributes(attributes));
        },
        failer(promise));
    pump();
}

void WorkerState::sftpStat(int id, const QString &path, bool follow, PromisePtr<SftpAttributes> promise) {
    sftpAttributesRequest(
        id, follow ? sftp::Stat : sftp::Lstat, [&](sftp::Writer &w) { w.string(path.toUtf8()); }, std::move(promise));
}

void WorkerState::sftpFstat(int id, const QByteArray &handle, PromisePtr<SftpAttributes> promise) {
    sftpAttributesRequest(
        id, sftp::Fstat, [&](sftp::Writer &w) { w.string(handle); }, std::move(promise));
}

void WorkerState::sftpFsetstat(int id, const QByteArray &handle, const SftpAttributes &attributes,
                               PromisePtr<void> promise) {
    const sftp::Attributes wire = wireAttributes(attributes);
    sftpStatusRequest(
        id, sftp::Fsetstat, [&](sftp::Writer &w) { w.string(handle).attributes(wire); }, std::move(promise));
}

void WorkerState::sftpRemove(int id, const QString &path, PromisePtr<void> promise) {
    sftpStatusRequest(
        id, sftp::Remove, [&](sftp::Writer &w) { w.string(path.toUtf8()); }, std::move(promise));
}

void WorkerState::sftpRename(int id, const QString &from, const QString &to, PromisePtr<void> promise) {
    Channel *c = channel(id);
    // The posix-rename extension is used only when the server listed it in VERSION; otherwise a
    // plain RENAME goes out.
    const bool posix = c && c->sftp &&
                       std::any_of(c->sftp->extensions.cbegin(), c->sftp->extensions.cend(),
                                   [](const auto &e) { return e.first == "posix-rename@openssh.com"; });
    if (posix) {
        sftpStatusRequest(
            id, sftp::Extended,
            [&](sftp::Writer &w) {
                w.string(QByteArrayLiteral("posix-rename@openssh.com")).string(from.toUtf8()).string(to.toUtf8());
            },
            std::move(promise));
        return;
    }
    sftpStatusRequest(
        id, sftp::Rename, [&](sftp::Writer &w) { w.string(from.toUtf8()).string(to.toUtf8()); }, std::move(promise));
}

void WorkerState::sftpFsync(int id, const QByteArray &handle, PromisePtr<void> promise) {
    // Sent as an EXTENDED request naming the fsync extension, followed by the handle; the STATUS
    // reply settles the promise.
    sftpStatusRequest(
        id, sftp::Extended, [&](sftp::Writer &w) { w.string(QByteArrayLiteral("fsync@openssh.com")).string(handle); },
        std::move(promise));
}

} // namespace ssh_detail

using ssh_detail::WorkerState;

void SshWorker::openSftp(int id, PromisePtr<void> promise) {
    // Opens an SFTP-kind channel with no command, pty, target or flow; sftpProcess marks the
    // session ready only once the server's VERSION is parsed.
    d->openChannel(id, ssh_detail::ChannelSpec{ssh_detail::ChannelKind::Sftp, {}, std::nullopt, {}, 0}, nullptr,
                   std::move(promise));
}
void SshWorker::sftpRealPath(int id, QString path, PromisePtr<QString> promise) {
    d->sftpRealPath(id, path, std::move(promise));
}
void SshWorker::sftpList(int id, QString directory, PromisePtr<QList<SftpEntry>> promise) {
    d->sftpList(id, directory, std::move(promise));
}
void SshWorker::sftpMkdir(int id, QString path, int mode, PromisePtr<void> promise) {
    d->sftpMkdir(id, path, mode, std::move(promise));
}
void SshWorker::sftpOpen(int id, QString path, quint32 flags, int mode, PromisePtr<QByteArray> promise) {
    d->sftpOpen(id, path, flags, mode, std::move(promise));
}
void SshWorker::sftpRead(int id, QByteArray handle, quint64 offset, qint64 length, PromisePtr<QByteArray> promise) {
    d->sftpRead(id, handle, offset, length, std::move(promise));
}
void SshWorker::sftpWrite(int id, QByteArray handle, quint64 offset, QByteArray data, PromisePtr<void> promise) {
    d->sftpWrite(id, handle, offset, data, std::move(promise));
}
void SshWorker::sftpClose(int id, QByteArray handle, PromisePtr<void> promise) {
    d->sftpClose(id, handle, std::move(promise));
}
void SshWorker::sftpExtensions(int id, PromisePtr<SftpClient::Extensions> promise) {
    d->sftpExtensions(id, std::move(promise));
}
void SshWorker::sftpStat(int id, QString path, bool follow, PromisePtr<SftpAttributes> promise) {
    d->sftpStat(id, path, follow, std::move(promise));
}
void SshWorker::sftpFstat(int id, QByteArray handle, PromisePtr<SftpAttributes> promise) {
    d->sftpFstat(id, handle, std::move(promise));
}
void SshWorker::sftpFsetstat(int id, QByteArray handle, SftpAttributes attributes, PromisePtr<void> promise) {
    d->sftpFsetstat(id, handle, attributes, std::move(promise));
}
void SshWorker::sftpRemove(int id, QString path, PromisePtr<void> promise) {
    d->sftpRemove(id, path, std::move(promise));
}
void SshWorker::sftpRename(int id, QString from, QString to, PromisePtr<void> promise) {
    d->sftpRename(id, from, to, std::move(promise));
}
void SshWorker::sftpFsync(int id, QByteArray handle, PromisePtr<void> promise) {
    d->sftpFsync(id, handle, std::move(promise));
}
