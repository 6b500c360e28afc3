/*
 * Keeps one Claim per owner in _claims and turns enable() and disable() into asynchronous Inhibit
 * and UnInhibit calls. A claim moves from requesting to granted when the Inhibit answer brings a
 * cookie. If the owner let go meanwhile, that cookie is returned at once. Each call sent raises
 * _pending, and each answer lowers it through callDone(), which emits settled() at zero.
 */
#include "lib/platform/wake_lock.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
} // namespace

WakeLock::WakeLock(QObject *parent) : WakeLock(QDBusConnection::sessionBus(), parent) {}

WakeLock::WakeLock(const QDBusConnection &bus, QObject *parent) : QObject(parent), _bus(bus) {}

WakeLock::~WakeLock() {
    // Only granted claims hold a cookie to return; the UnInhibit calls are sent without waiting
    // for their answers.
    for (const Claim &claim : std::as_const(_claims)) {
        if (claim.granted) {
            sendUninhibit(claim.cookie);
        }
    }
}

bool WakeLock::usable() {
    if (_bus.isConnected()) {
        return true;
    }
    // _warned keeps the missing-bus message to one line per WakeLock.
    if (!_warned) {
        _warned = true;
        qDebug() << "WakeLock: no session bus, the screen may go to sleep during sessions";
    }
    return false;
}

void WakeLock::enable(const QString &owner) {
    auto it = _claims.find(owner);
    // A repeated enable() only marks the claim wanted again. A claim whose Inhibit is still in
    // flight is then kept when the answer arrives.
    if (it != _claims.end()) {
        it->wanted = true;
        return;
    }
    // Without a bus the claim is still recorded, so isEnabled() answers true and disable() just
    // erases it.
    _claims.insert(owner, Claim{});
    if (usable()) {
        requestInhibit(owner);
    }
}

void WakeLock::disable(const QString &owner) {
    auto it = _claims.find(owner);
    if (it == _claims.end()) {
        return;
    }
    if (it->granted) {
        sendUninhibit(it->cookie);
        _claims.erase(it);
    } else if (it->requesting) {
        // The answer is still on its way; it is given back when it arrives.
        it->wanted = false;
    } else {
        _claims.erase(it);
    }
}

bool WakeLock::isEnabled(const QString &owner) const {
    const auto it = _claims.constFind(owner);
    return it != _claims.constEnd() && it->wanted;
}

int WakeLock::heldCount() const {
    int n = 0;
    for (const Claim &claim : _claims) {
        n += claim.granted ? 1 : 0;
    }
    return n;
}

void WakeLock::requestInhibit(const QString &owner) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("Quorvane") << QStringLiteral("A terminal session is connected");
    ++_pending;
    // Marking requesting before the answer lets a disable() in between clear wanted instead of
    // erasing the claim.
    _claims[owner].requesting = true;
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    // The owner is captured by value and looked up again on the answer, since its claim may be
    // gone by then.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, owner](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        auto it = _claims.find(owner);
        if (it != _claims.end()) {
            it->requesting = false;
        }
        // A failed Inhibit keeps a still-wanted claim, neither requesting nor granted, so
        // isEnabled() stays true.
        if (reply.isError()) {
            qDebug() << "WakeLock: Inhibit failed:" << reply.error().message();
            if (it != _claims.end() && !it->wanted) {
                _claims.erase(it);
            }
        } else if (it == _claims.end() || !it->wanted) {
            // Let go before the answer came: give the inhibition back at once.
            sendUninhibit(reply.value());
            if (it != _claims.end()) {
                _claims.erase(it);
            }
        } else {
            it->granted = true;
            it->cookie = reply.value();
        }
        callDone();
    });
}

void WakeLock::sendUninhibit(uint cookie) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << cookie;
    ++_pending;
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError()) {
            qDebug() << "WakeLock: UnInhibit failed:" << w->error().message();
        }
        callDone();
    });
}

void WakeLock::callDone() {
    // With an Inhibit and an UnInhibit in flight, _pending is 2. The first answer brings it to 1,
    // and the second to 0, emitting settled().
    if (--_pending == 0) {
        emit settled();
    }
}
