/*
 * Declares the worker that carries out one SSH connection's work on that connection's thread: TCP
 * connect, authentication, channels, SFTP requests and port forwards. Each call takes its inputs
 * by value. Where an answer comes later, it also takes a shared promise that the worker resolves
 * or rejects once the host replies. Channels, SFTP sessions and forwards are named by integer ids
 * that the caller passes in, and the implementations shown pass straight through to the object
 * held in d.
 */
#pragma once

// The worker behind one SshConnection; it lives on the connection's own
// thread and is only ever called there (through queued calls). Internal to
// the SSH layer.

#include "lib/ssh/ssh_connection.h"

#include <QObject>
#include <QPromise>

#include <memory>

// Shared ownership lets a promise be captured by queued calls and reply callbacks and outlive the
// call that created it.
template <typename T>
using PromisePtr = std::shared_ptr<QPromise<T>>;

namespace ssh_detail {
enum class ChannelKind { Shell, Command, Exec, Sftp, Forward };

// Describes a channel to open; the forward code fills host and port for Forward channels, and an
// SFTP channel leaves everything but the kind empty.
struct ChannelSpec {
    ChannelKind kind = ChannelKind::Shell;
    QString command;
    std::optional<SshPty> pty;
    QString host; // direct-tcpip target
    quint16 port = 0;
};

class WorkerState;
} // namespace ssh_detail

class SshWorker : public QObject {
public:
    SshWorker(SshConnection *facade, SshConnectionOptions options);
    ~SshWorker() override;

    void connectTcp(QString host, quint16 port, qint64 timeoutMs, PromisePtr<void> promise);
    void authenticate(QString user, SshCredentials credentials, qint64 timeoutMs, PromisePtr<void> promise);

    void openChannel(int id, ssh_detail::ChannelSpec spec, std::shared_ptr<ssh_detail::ChannelFlow> flow,
                     PromisePtr<void> promise);
    void exec(int id, QString command, qint64 maxOutputBytes, PromisePtr<SshExecResult> promise);
    void writeChannel(int id, QByteArray data);
    void sendEof(int id);
    void resizeChannel(int id, int columns, int rows);
    void closeChannel(int id);
    void resumeChannel(int id);

    void openSftp(int id, PromisePtr<void> promise);
    void sftpRealPath(int id, QString path, PromisePtr<QString> promise);
    void sftpList(int id, QString directory, PromisePtr<QList<SftpEntry>> promise);
    void sftpMkdir(int id, QString path, int mode, PromisePtr<void> promise);
    void sftpOpen(int id, QString path, quint32 flags, int mode, PromisePtr<QByteArray> promise);
    void sftpRead(int id, QByteArray handle, quint64 offset, qint64 length, PromisePtr<QByteArray> promise);
    void sftpWrite(int id, QByteArray handle, quint64 offset, QByteArray data, PromisePtr<void> promise);
    void sftpClose(int id, QByteArray handle, PromisePtr<void> promise);
    void sftpExtensions(int id, PromisePtr<SftpClient::Extensions> promise);
    void sftpStat(int id, QString path, bool follow, PromisePtr<SftpAttributes> promise);
    void sftpFstat(int id, QByteArray handle, PromisePtr<SftpAttributes> promise);
    void sftpFsetstat(int id, QByteArray handle, SftpAttributes attributes, PromisePtr<void> promise);
    void sftpRemove(int id, QString path, PromisePtr<void> promise);
    void sftpRename(int id, QString from, QString to, PromisePtr<void> promise);
    void sftpFsync(int id, QByteArray handle, PromisePtr<void> promise);

    void startForward(int id, bool remote, QString bindAddress, quint16 bindPort, QString targetHost,
                      quint16 targetPort, PromisePtr<quint16> promise);
    void stopForward(int id, PromisePtr<void> promise);

    void disconnect(PromisePtr<void> promise);
    // Ends everything without telling the façade (it is going away).
    void shutdown();

private:
    // Held through a pointer to an incomplete type, which is why the destructor is declared here
    // and defined where WorkerState is complete.
    std::unique_ptr<ssh_detail::WorkerState> d;
};
