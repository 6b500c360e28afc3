#include "lib/platform/session_bus_warmup.h"

#include <QDBusConnection>
#include <QGuiApplication>

bool SessionBusWarmUp::platformUsesBus(const QString &platformName) {
    return platformName == QLatin1String("xcb") || platformName.startsWith(QLatin1String("wayland"));
}

SessionBusWarmUp::SessionBusWarmUp()
    : SessionBusWarmUp(qGuiApp ? QGuiApplication::platformName() : QString()) {}

SessionBusWarmUp::SessionBusWarmUp(const QString &platformName) {
    if (!qGuiApp || !platformUsesBus(platformName)) {
        return;
    }
    // The connection is the process's one session bus, shared with whoever
    // asks for it next (the bridge waits for this one to finish instead of
    // starting its own).
    _thread = std::thread([] { (void)QDBusConnection::sessionBus().isConnected(); });
}

SessionBusWarmUp::~SessionBusWarmUp() {
    if (_thread.joinable()) {
        _thread.join();
    }
}
