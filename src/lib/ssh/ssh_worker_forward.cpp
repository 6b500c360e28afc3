/*
 * Runs local and remote TCP port forwarding on the worker's session. A local forward listens on a
 * socket and, for each accepted connection, opens a forward channel toward the target. A remote
 * forward asks the host to listen through a queued global request, and each forwarded-tcpip open
 * from the host that matches its bound port gets a TCP connection to the target. Every such
 * connection is a Pipe tied to one channel id, kept both in pipes and in its forward's pipe set,
 * and stepPipe moves bytes each way between socket and channel whenever pump runs. Socket
 * notifiers only record readiness and call pump, and closePipe tears down the socket side and
 * releases the channel.
 */
#include "lib/ssh/ssh_worker_state.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <libssh/server.h>

namespace ssh_detail {

void WorkerState::startForward(int id, bool remote, const QString &bindAddress, quint16 bindPort,
                               const QString &targetHost, quint16 targetPort, PromisePtr<quint16> promise) {
    if (phase != Phase::Ready) {
        reject(promise, Error(closeReasonOr(QStringLiteral("Not connected"))));
        return;
    }
    auto forward = std::make_unique<Forward>();
    forward->id = id;
    forward->remote = remote;
    forward->targetHost = targetHost;
    forward->targetPort = targetPort;
    forward->requestedPort = bindPort;
    if (!remote) {
        QString error;
        // An empty bind address listens on loopback only, so a local forward is not reachable from
        // other hosts unless an address is given.
        const QString address = bindAddress.isEmpty() ? QStringLiteral("127.0.0.1") : bindAddress;
        const int listenFd = net::listenOn(address, bindPort, &error);
        if (listenFd < 0) {
            reject(promise, SocketError(error));
            return;
        }
        Forward *f = forward.get();
        f->listenFd = listenFd;
        // Read back from the socket because a bindPort of 0 lets the system pick the port; that
        // picked port is what the promise resolves with.
        f->boundPort = net::localPort(listenFd);
        f->active = true;
        // The notifier is deleted in stopForward before the Forward is freed, so the raw f
        // captured below never outlives its forward.
        f->listenNotifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, q);
        QObject::connect(f->listenNotifier, &QSocketNotifier::activated, q, [this, f] { acceptLocal(f); });
        forwards[id] = std::move(forward);
        resolve(promise, f->boundPort);
        return;
    }
    // A remote forward goes into forwards right away but stays inactive until stepGlobalRequests
    // sees the host accept; onMessage ignores inactive forwards, and the promise moves into the
    // queued request.
    forward->bindAddress = bindAddress.toUtf8();
    auto request = std::make_unique<GlobalRequest>();
    request->address = forward->bindAddress;
    request->port = bindPort;
    request->forwardId = id;
    request->listened = std::move(promise);
    forwards[id] = std::move(forward);
    globalRequests.push_back(std::move(request));
    pump();
}

// Sends queued listen and cancel requests one at a time in queue order; SSH_AGAIN leaves the front
// request in place for the next pump, so a later request never overtakes an unanswered one.
void WorkerState::stepGlobalRequests() {
    while (!globalRequests.empty()) {
        GlobalRequest *request = globalRequests.front().get();
        const char *address = request->address.isEmpty() ? nullptr : request->address.constData();
        int bound = 0;
        const int rc = request->cancel ? ssh_channel_cancel_forward(session, address, request->port)
                                       : ssh_channel_listen_forward(session, address, request->port, &bound);
        if (rc == SSH_AGAIN) {
            return;
        }
        // Ownership moves out before popping, so the request stays alive while its promise is
        // settled below.
        std::unique_ptr<GlobalRequest> finished = std::move(globalRequests.front());
        globalRequests.pop_front();
        if (finished->cancel) {
            resolve(finished->cancelled);
            continue;
        }
        auto found = forwards.find(finished->forwardId);
        if (rc != SSH_OK) {
            // A refusal by the host becomes ForwardRefusedError, any other failure the session's
            // error text; either way the forward entry is dropped so no inactive entry is left
            // behind.
            const bool denied = ssh_get_error_code(session) == SSH_REQUEST_DENIED;
            if (found != forwards.end()) {
                forwards.erase(found);
            }
            if (denied) {
                reject(finished->listened, ForwardRefusedError());
            } else {
                reject(finished->listened, Error(sessionError()));
            }
            continue;
        }
        // With a requested port of 0 the host picks one and libssh reports it in bound: asking for
        // 0 and getting 40022 stores and resolves 40022, while asking for 8080 keeps 8080.
        const quint16 port = finished->port == 0 ? quint16(bound) : quint16(finished->port);
        if (found == forwards.end()) {
            // Stopped while the host was answering: take the forward back.
            auto cancel = std::make_unique<GlobalRequest>();
            cancel->cancel = true;
            cancel->address = finished->address;
            cancel->port = port;
            // Queued at the back and still reached in this same loop, which runs until the queue
            // is empty or libssh answers SSH_AGAIN.
            globalRequests.push_back(std::move(cancel));
            continue;
        }
        // Only from here on can onMessage match incoming forwarded-tcpip opens against this port.
        found->second->boundPort = port;
        found->second->active = true;
        resolve(finished->listened, port);
    }
}

// Stopping an unknown id resolves at once, so a second stop, or a stop after a failed start, just
// succeeds.
void WorkerState::stopForward(int id, PromisePtr<void> promise) {
    auto found = forwards.find(id);
    if (found == forwards.end()) {
        resolve(promise);
        return;
    }
    // The Forward leaves the map but stays alive in this local until the method returns, because
    // closePipe below still erases each pipe from forward->pipes.
    std::unique_ptr<Forward> forward = std::move(found->second);
    forwards.erase(found);
    // Copied because closePipe erases from the set being walked.
    const std::set<Pipe *> open = forward->pipes;
    for (Pipe *pipe : open) {
        closePipe(pipe);
    }
    if (forward->listenNotifier) {
        delete forward->listenNotifier;
        forward->listenNotifier = nullptr;
    }
    net::closeFd(forward->listenFd);
    forward->listenFd = -1;
    // A remote forward whose listen is still unanswered is inactive and gets no cancel here;
    // stepGlobalRequests sends one itself when that listen succeeds and finds the forward gone.
    // When the session is no longer Ready, nothing is sent and the promise resolves at once.
    if (forward->remote && forward->active && phase == Phase::Ready) {
        auto cancel = std::make_unique<GlobalRequest>();
        cancel->cancel = true;
        cancel->address = forward->bindAddress;
        cancel->port = forward->boundPort;
        cancel->cancelled = std::move(promise);
        globalRequests.push_back(std::move(cancel));
        pump();
        return;
    }
    resolve(promise);
}

// Links a pipe to its channel and forward under the channel's id; a negative socketFd leaves the
// socket to be attached later, as onMessage does once its TCP connect finishes.
Pipe *WorkerState::addPipe(Forward *forward, Channel *c, int socketFd) {
    auto owned = std::make_unique<Pipe>();
    Pipe *p = owned.get();
    p->forward = forward;
    p->channelId = c->id;
    c->pipe = p;
    forward->pipes.insert(p);
    pipes[c->id] = std::move(owned);
    if (socketFd >= 0) {
        attachSocket(p, socketFd);
    }
    return p;
}

// Both notifiers start disabled, and stepPipe enables one only while it waits for readiness it has
// not seen; each activation records the readiness, disables its notifier so it does not fire again
// for the same state, and runs pump.
void WorkerState::attachSocket(Pipe *p, int socketFd) {
    p->fd = socketFd;
    p->readNotifier = new QSocketNotifier(socketFd, QSocketNotifier::Read, q);
    p->writeNotifier = new QSocketNotifier(socketFd, QSocketNotifier::Write, q);
    p->readNotifier->setEnabled(false);
    p->writeNotifier->setEnabled(false);
    QObject::connect(p->readNotifier, &QSocketNotifier::activated, q, [this, p] {
        p->readable = true;
        p->readNotifier->setEnabled(false);
        pump();
    });
    QObject::connect(p->writeNotifier, &QSocketNotifier::activated, q, [this, p] {
        p->writable = true;
        p->writeNotifier->setEnabled(false);
        pump();
    });
}

void WorkerState::acceptLocal(Forward *f) {
    for (;;) {
        // Accepts connections in a loop, retrying after EINTR; any other error ends the loop.
        const int accepted = ::accept4(f->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        const int one = 1;
        ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ChannelSpec spec;
        spec.kind = ChannelKind::Forward;
        spec.host = f->targetHost;
        spec.port = f->targetPort;
        // Each accepted connection gets a fresh id from nextInternalId, which counts down, and a
        // channel toward the forward's target, created here without a libssh handle.
        Channel *c = addChannel(nextInternalId--, spec, nullptr);
        addPipe(f, c, accepted);
    }
    pump();
}

// Takes only forwarded-tcpip channel opens from the host; returning 1 leaves every other message
// unhandled.
int WorkerState::onMessage(ssh_message message) {
    if (ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN ||
        ssh_message_subtype(message) != SSH_CHANNEL_FORWARDED_TCPIP) {
        return 1;
    }
    const int destination = ssh_message_channel_request_open_destination_port(message);
    Forward *forward = nullptr;
    for (const auto &entry : forwards) {
        // Matched by the port the host reported at listen time, so a forward requested with port 0
        // is found under its assigned port.
        if (entry.second->remote && entry.second->active && entry.second->boundPort == destination) {
            forward = entry.second.get();
            break;
        }
    }
    if (!forward) {
        return 1; // no remote forward of ours on that port: refused
    }
    ssh_channel accepted = ssh_message_channel_request_open_reply_accept(message);
    if (!accepted) {
        return 0;
    }
    ChannelSpec spec;
    spec.kind = ChannelKind::Forward;
    Channel *c = addChannel(nextInternalId--, spec, accepted);
    // Already open because accepting the request opened it; unlike a local forward, the socket
    // side comes later, so the pipe starts without a socket.
    c->stage = Channel::Stage::Open;
    Pipe *p = addPipe(forward, c, -1);
    const int channelId = c->id;
    p->connector = new TcpConnector(q, forward->targetHost, forward->targetPort,
                                    [this, channelId](int connected, const QString &error) {
                                        // The pipe is looked up by channel id because it may have
                                        // been closed while the connect ran; a socket that arrives
                                        // for a closed pipe is closed straight away.
                                        auto found = pipes.find(channelId);
                                        if (found == pipes.end()) {
                                            net::closeFd(connected);
                                            return;
                                        }
                                        Pipe *pipe = found->second.get();
                                        pipe->connector->deleteLater();
                                        pipe->connector = nullptr;
                                        if (connected < 0) {
                                            // A failed connect is reported to the façade under the
                                            // forward's id, and closePipe then releases the
                                            // channel.
                                            const int forwardId = pipe->forward->id;
                                            toFacade([f = facade, forwardId, error] {
                                                f->_deliverForwardFailure(forwardId, error);
                                            });
                                            closePipe(pipe);
                                            pump();
                                            return;
                                        }
                                        attachSocket(pipe, connected);
                                        // Only reading is armed here; stepPipe enables the write
                                        // notifier once host data waits for a socket not yet known
                                        // to be writable.
                                        pipe->readNotifier->setEnabled(true);
                                        pump();
                                    });
    // Posted to the connector itself: a pipe closed before the call runs
    // (the connection torn down meanwhile) deletes it, and the call with it.
    QMetaObject::invokeMethod(p->connector, [connector = p->connector] { connector->start(); }, Qt::QueuedConnection);
    pumpAgain = true;
    return 0;
}

// Moves bytes between a forward's socket and its channel in both directions, then re-arms the
// notifiers and closes the pipe when both directions are finished.
void WorkerState::stepPipe(Pipe *p) {
    const int channelId = p->channelId; // p is gone once its channel is
    Channel *c = channel(channelId);
    if (!c || c->stage != Channel::Stage::Open || p->fd < 0) {
        return;
    }
    // Each of up to four rounds writes the channel's input queue to the socket, then refills it
    // through drainHeld while there is room; the cap keeps one busy pipe from holding the worker.
    for (int round = 0; round < 4; ++round) {
        // host -> device
        while (!c->in.isEmpty() && p->writable) {
            // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; the send fails
            // instead and the pipe is closed.
            const ssize_t n = ::send(p->fd, c->in.frontData(), size_t(c->in.frontSize()), MSG_NOSIGNAL);
            if (n > 0) {
                c->in.consume(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A full socket buffer clears writable, so the write notifier is re-armed at the
                // end of this method.
                p->writable = false;
                break;
            }
            closePipe(p);
            return;
        }
        if (c->held && c->hasRoom()) {
            drainHeld(c);
            if (!c->in.isEmpty() && p->writable) {
                continue;
            }
        }
        break;
    }
    // Half-closes the socket once the host has sent EOF and every byte from the host is written,
    // so the device sees end of stream while its own direction can still run.
    if (c->in.isEmpty() && !c->held && c->remoteEof && !p->shutdownSent) {
        ::shutdown(p->fd, SHUT_WR);
        p->shutdownSent = true;
    }
    // device -> host
    while (p->readable && !p->socketEof && !c->remoteClosed && c->out.size() < kForwardPending &&
           ssh_channel_window_size(c->handle) > 0) {
        // Read into the worker's one buffer (its pages stay mapped) and,
        // while nothing waits before it, handed to libssh from there: only
        // what libssh does not take yet is copied into the channel's queue.
        if (forwardScratch.size() != kForwardReadChunk) {
            forwardScratch.resize(kForwardReadChunk);
        }
        const ssize_t n = ::recv(p->fd, forwardScratch.data(), size_t(forwardScratch.size()), 0);
        if (n > 0) {
            qint64 taken = 0;
            if (c->out.isEmpty()) {
                taken = writeChannelData(c, forwardScratch.constData(), n);
                if (taken < 0) {
                    finishChannel(c, channelError()); // closes the pipe
                    return;
                }
            }
            // Whatever libssh did not take, or all of it when earlier data still waits in out, is
            // queued behind that data so order holds; for example, 16 bytes read with 10 taken
            // appends the last 6 from offset 10.
            if (taken < n) {
                c->out.append(forwardScratch.constData() + taken, n - taken);
            }
            continue;
        }
        if (n == 0) {
            p->socketEof = true;
            // Socket EOF asks for a channel EOF; eofSent later shows it went out.
            c->eofWanted = true;
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            p->readable = false;
            break;
        }
        closePipe(p);
        return;
    }
    // flushWrites may finish the channel and with it the pipe, so the channel is looked up again
    // before p is used.
    flushWrites(c);
    if (!channel(channelId)) {
        return;
    }
    const bool mayRead = !p->socketEof && !c->remoteClosed && c->out.size() < kForwardPending &&
                         ssh_channel_window_size(c->handle) > 0;
    if (mayRead && p->readable) {
        pumpAgain = true; // more to read, but give the others a turn
    }
    // The read notifier is armed only when reading is allowed but the last read hit EAGAIN; the
    // write notifier is armed only while host data waits for a blocked socket.
    p->readNotifier->setEnabled(mayRead && !p->readable);
    p->writeNotifier->setEnabled(!p->writable && !c->in.isEmpty());

    // The pipe closes once everything from the host is delivered and half-closed, and either the
    // device's EOF has reached the channel or the host closed the channel.
    const bool deviceDone = p->socketEof && c->eofSent;
    const bool hostDone = c->remoteEof && c->in.isEmpty() && !c->held && p->shutdownSent;
    if (hostDone && (deviceDone || c->remoteClosed)) {
        closePipe(p);
    }
}

// Frees the socket side, unlinks the pipe from its forward and channel, and releases the channel;
// erasing from pipes frees p, so nothing may use p afterwards.
void WorkerState::closePipe(Pipe *p) {
    const int channelId = p->channelId;
    delete p->readNotifier;
    delete p->writeNotifier;
    p->readNotifier = p->writeNotifier = nullptr;
    net::closeFd(p->fd);
    p->fd = -1;
    if (p->connector) {
        p->connector->deleteLater();
        p->connector = nullptr;
    }
    p->forward->pipes.erase(p);
    if (Channel *c = channel(channelId)) {
        c->pipe = nullptr;
        releaseChannel(c);
    }
    pipes.erase(channelId);
}

} // namespace ssh_detail

using ssh_detail::WorkerState;

void SshWorker::startForward(int id, bool remote, QString bindAddress, quint16 bindPort, QString targetHost,
                             quint16 targetPort, PromisePtr<quint16> promise) {
    d->startForward(id, remote, bindAddress, bindPort, targetHost, targetPort, std::move(promise));
}
void SshWorker::stopForward(int id, PromisePtr<void> promise) { d->stopForward(id, std::move(promise)); }
