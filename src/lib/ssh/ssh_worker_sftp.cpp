#include "lib/ssh/ssh_worker_state.h"

#include <QtEndian>

namespace ssh_detail {

void WorkerState::sftpProcess(Channel *c) {
    SftpState *s = c->sftp.get();
    while (c->in.size() >= 5) {
        char header[4];
        c->in.peek(0, header, 4);
        const quint32 length = qFromBigEndian<quint32>(header);
        if (length == 0 || length > 4 * 1024 * 1024) {
            finishChannel(c, QStringLiteral("Malformed SFTP message"));
            return;
        }
        if (c->in.size() < qint64(length) + 4) {
            return;
        }
        c->in.consume(4);
        QByteArray message = c->in.take(length);
        const quint8 type = quint8(message.at(0));
        sftp::Reader reader(message.mid(1));
        if (!s->ready) {
            if (type != sftp::Version) {
                finishChannel(c, QStringLiteral("Unexpected SFTP message"));
                return;
            }
            s->ready = true;
            resolve(c->opened);
            continue;
        }
        const quint32 requestId = reader.u32();
        auto found = s->pending.find(requestId);
        if (found == s->pending.end()) {
            continue;
        }
        SftpPending pending = std::move(found->second);
        s->pending.erase(found);
        pending.onReply(type, reader);
        if (!channel(c->id)) {
            return;
        }
    }
}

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
    const quint32 requestId = s->nextId++;
    sftp::Writer writer(type, requestId);
    fill(writer);
    s->pending[requestId] = SftpPending{std::move(onReply), std::move(onFail)};
    channel(id)->out.append(writer.packet());
}

// A STATUS reply: empty on success, else the failure text.
QString WorkerState::statusError(quint8 type, sftp::Reader &reader, quint32 *code) {
    if (type != sftp::Status) {
        return QStringLiteral("Unexpected SFTP reply");
    }
    const quint32 status = reader.u32();
    const QString message = QString::fromUtf8(reader.string());
    if (code) {
        *code = status;
    }
    return status == sftp::Ok ? QString() : sftp::statusText(status, message);
}

void WorkerState::sftpRealPath(int id, const QString &path, PromisePtr<QString> promise) {
    sftpSend(
        id, sftp::Realpath, [&](sftp::Writer &w) { w.string(path.toUtf8()); },
        [promise](quint8 type, sftp::Reader &r) {
            if (type == sftp::Name && r.u32() >= 1) {
                resolve(promise, QString::fromUtf8(r.string()));
            } else {
                reject(promise, Error(statusError(type, r)));
            }
        },
        failer(promise));
    pump();
}

void WorkerState::sftpMkdir(int id, const QString &path, int mode, PromisePtr<void> promise) {
    sftp::Attributes attributes;
    attributes.permissions = quint32(mode);
    sftpSend(
        id, sftp::Mkdir, [&](sftp::Writer &w) { w.string(path.toUtf8()).attributes(attributes); },
        statusReply(promise), failer(promise));
    pump();
}

void WorkerState::sftpOpen(int id, const QString &path, quint32 flags, int mode, PromisePtr<QByteArray> promise) {
    sftp::Attributes attributes;
    if (flags & sftp::OpenCreate) {
        attributes.permissions = quint32(mode);
    }
    sftpSend(
        id, sftp::Open, [&](sftp::Writer &w) { w.string(path.toUtf8()).u32(flags).attributes(attributes); },
        [promise](quint8 type, sftp::Reader &r) {
            if (type == sftp::Handle) {
                resolve(promise, r.string());
            } else {
                reject(promise, Error(statusError(type, r)));
            }
        },
        failer(promise));
    pump();
}

void WorkerState::sftpClose(int id, const QByteArray &handle, PromisePtr<void> promise) {
    sftpSend(
        id, sftp::Close, [&](sftp::Writer &w) { w.string(handle); },
        statusReply(promise), failer(promise));
    pump();
}

// Pipelined reads of consecutive ranges; the result is the data that
// follows `offset` without a gap (short at the end of the file).
void WorkerState::sftpRead(int id, const QByteArray &handle, quint64 offset, qint64 length,
                           PromisePtr<QByteArray> promise) {
    struct Job {
        std::map<quint64, QByteArray> parts;
        std::map<quint64, quint32> asked;
        int outstanding = 0;
        QString error;
        bool failed = false;
    };
    auto job = std::make_shared<Job>();
    const quint64 start = offset;
    auto finishJob = [job, start, promise] {
        if (job->outstanding > 0) {
            return;
        }
        QByteArray data;
        quint64 at = start;
        for (auto found = job->parts.find(at); found != job->parts.end(); found = job->parts.find(at)) {
            data.append(found->second);
            if (quint32(found->second.size()) < job->asked[at] || found->second.isEmpty()) {
                break;
            }
            at += quint64(found->second.size());
        }
        if (data.isEmpty() && job->failed) {
            reject(promise, Error(job->error));
        } else {
            resolve(promise, data);
        }
    };
    length = qMax<qint64>(1, length);
    for (qint64 done = 0; done < length; done += kSftpChunk) {
        const quint32 size = quint32(qMin<qint64>(kSftpChunk, length - done));
        const quint64 at = offset + quint64(done);
        job->asked[at] = size;
        ++job->outstanding;
        sftpSend(
            id, sftp::Read, [&](sftp::Writer &w) { w.string(handle).u64(at).u32(size); },
            [job, at, finishJob](quint8 type, sftp::Reader &r) {
                --job->outstanding;
                if (type == sftp::Data) {
                    job->parts[at] = r.string();
                } else {
                    quint32 code = 0;
                    const QString error = statusError(type, r, &code);
                    if (code != sftp::Eof && !job->failed) {
                        job->failed = true;
                        job->error = error;
                    }
                }
                finishJob();
            },
            [job, finishJob](const QString &error) {
                --job->outstanding;
                job->failed = true;
                job->error = error;
                job->parts.clear();
                finishJob();
            });
        if (!channel(id)) {
            break;
        }
    }
    pump();
}

void WorkerState::sftpWrite(int id, const QByteArray &handle, quint64 offset, const QByteArray &data,
                            PromisePtr<void> promise) {
    struct Job {
        int outstanding = 0;
        QString error;
    };
    auto job = std::make_shared<Job>();
    auto finishJob = [job, promise] {
        if (job->outstanding > 0) {
            return;
        }
        if (job->error.isEmpty()) {
            resolve(promise);
        } else {
            reject(promise, Error(job->error));
        }
    };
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
                const QString error = statusError(type, r);
                if (!error.isEmpty() && job->error.isEmpty()) {
                    job->error = error;
                }
                finishJob();
            },
            [job, finishJob](const QString &error) {
                --job->outstanding;
                if (job->error.isEmpty()) {
                    job->error = error;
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
    auto entries = std::make_shared<QList<SftpEntry>>();
    auto fail = failer(promise);
    sftpSend(
        id, sftp::Opendir, [&](sftp::Writer &w) { w.string(directory.toUtf8()); },
        [this, id, promise, entries, fail](quint8 type, sftp::Reader &r) {
            if (type != sftp::Handle) {
                reject(promise, Error(statusError(type, r)));
                return;
            }
            readDirectory(id, r.string(), entries, promise);
        },
        fail);
    pump();
}

void WorkerState::readDirectory(int id, QByteArray handle, std::shared_ptr<QList<SftpEntry>> entries,
                                PromisePtr<QList<SftpEntry>> promise) {
    sftpSend(
        id, sftp::Readdir, [&](sftp::Writer &w) { w.string(handle); },
        [this, id, handle, entries, promise](quint8 type, sftp::Reader &r) {
            if (type == sftp::Name) {
                const quint32 count = r.u32();
                for (quint32 i = 0; i < count && r.ok(); ++i) {
                    SftpEntry entry;
                    entry.name = QString::fromUtf8(r.string());
                    entry.longName = QString::fromUtf8(r.string());
                    const sftp::Attributes attributes = r.attributes();
                    entry.permissions = attributes.permissions.value_or(0);
                    entry.isDirectory = (entry.permissions & 0170000) == 0040000;
                    entry.size = attributes.size.value_or(0);
                    if (attributes.modifyTime) {
                        entry.modified = qint64(*attributes.modifyTime);
                    }
                    if (entry.name != QLatin1String(".") && entry.name != QLatin1String("..")) {
                        entries->append(entry);
                    }
                }
                readDirectory(id, handle, entries, promise);
                pump();
                return;
            }
            quint32 code = 0;
            const QString error = statusError(type, r, &code);
            auto closed = std::make_shared<QPromise<void>>();
            closed->start();
            sftpClose(id, handle, closed);
            if (code == sftp::Eof) {
                resolve(promise, *entries);
            } else {
                reject(promise, Error(error));
            }
        },
        failer(promise));
}

} // namespace ssh_detail

using ssh_detail::WorkerState;

void SshWorker::openSftp(int id, PromisePtr<void> promise) {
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
