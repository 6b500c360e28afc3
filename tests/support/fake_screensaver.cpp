/*
 * Implements the fake's two D-Bus slots, a throwaway session bus and the pairing of both.
 * PrivateBus starts dbus-run-session with a shell that prints the bus address and then blocks in
 * cat. The address is read as soon as a line arrives. ScreenSaverOnBus opens two named connections
 * to that bus and registers the fake under the screensaver's name and path on one of them. It
 * closes both by name when destroyed.
 */
#include "support/fake_screensaver.h"

#include "support/event_loop.h"

#include <atomic>

uint FakeScreenSaver::Inhibit(const QString &application, const QString &reason) {
    calls << QStringLiteral("Inhibit");
    // A refusal is still logged in calls, but it grants no cookie and adds nothing to active.
    if (refuse) {
        return 0;
    }
    active.insert(next, application + QLatin1Char('|') + reason);
    // Post-increment: with the default next of 100, the first grant returns 100 and the second
    // returns 101.
    return next++;
}

void FakeScreenSaver::UnInhibit(uint cookie) {
    calls << QStringLiteral("UnInhibit %1").arg(cookie);
    active.remove(cookie);
}

PrivateBus::PrivateBus() {
    _process.setProgram(QStringLiteral("dbus-run-session"));
    // exec cat keeps the session alive until its stdin closes, which is how the destructor ends
    // it.
    _process.setArguments({QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat")});
    _process.start();
    // If the start or the address read fails, _address stays empty, and ScreenSaverOnBus checks
    // for that.
    if (_process.waitForStarted(5000) &&
        runUntil([this] { return _process.canReadLine(); }, std::chrono::seconds(10))) {
        _address = QString::fromUtf8(_process.readLine()).trimmed();
    }
}

PrivateBus::~PrivateBus() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(5000)) {
        _process.kill();
        _process.waitForFinished(2000);
    }
}

ScreenSaverOnBus::ScreenSaverOnBus() {
    // Connections are kept by name, so each instance needs names of its own.
    static std::atomic<int> counter{0};
    const int n = counter++;
    _serviceName = QStringLiteral("fake-screensaver-service-%1").arg(n);
    _clientName = QStringLiteral("fake-screensaver-client-%1").arg(n);
    // Without a bus, _service and _client stay null and ready() is false, so client() and
    // service() must not be called.
    if (_bus.address().isEmpty()) {
        return;
    }
    _service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(_bus.address(), _serviceName));
    _client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(_bus.address(), _clientName));
    _ready = _service->isConnected() && _client->isConnected() &&
             _service->registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
             _service->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &fake,
                                      QDBusConnection::ExportAllSlots);
}

ScreenSaverOnBus::~ScreenSaverOnBus() {
    _service.reset();
    _client.reset();
    QDBusConnection::disconnectFromBus(_serviceName);
    QDBusConnection::disconnectFromBus(_clientName);
}
