#include "lib/platform/session_bus_warmup.h"

#include <QDBusConnection>
#include <QGuiApplication>

#include <condition_variable>
#include <mutex>

#include <pthread.h>

namespace {

// Whether the connection has started a bus (forked) or is made, while the
// constructor waits for either.
std::mutex stateMutex;
std::condition_variable stateChanged;
bool watching = false;
bool forked = false;
bool connected = false;

void afterForkInParent() {
    const std::lock_guard<std::mutex> lock(stateMutex);
    if (watching) {
        forked = true;
        stateChanged.notify_all();
    }
}

} // namespace

bool SessionBusWarmUp::platformUsesBus(const QString &platformName) {
    return platformName == QLatin1String("xcb") || platformName.startsWith(QLatin1String("wayland"));
}

SessionBusWarmUp::SessionBusWarmUp()
    : SessionBusWarmUp(qGuiApp ? QGuiApplication::platformName() : QString()) {}

SessionBusWarmUp::SessionBusWarmUp(const QString &platformName) {
    if (!qGuiApp || !platformUsesBus(platformName)) {
        return;
    }
    static const int registered = pthread_atfork(nullptr, afterForkInParent, nullptr);
    Q_UNUSED(registered);
    std::unique_lock<std::mutex> lock(stateMutex);
    watching = true;
    forked = false;
    connected = false;
    // The connection is the process's one session bus, shared with whoever
    // asks for it next (the bridge waits for this one to finish instead of
    // starting its own).
    _thread = std::thread([] {
        (void)QDBusConnection::sessionBus().isConnected();
        const std::lock_guard<std::mutex> done(stateMutex);
        connected = true;
        stateChanged.notify_all();
    });
    // Where no bus runs, the connection forks the process to start one. The
    // caller goes on once that fork is behind it (or the connection made): a
    // fork while this thread is inside the memory allocator would hand the
    // child its lock held where the allocator does not guard fork (the
    // sanitizers'), and the child would wait on it for ever.
    stateChanged.wait(lock, [] { return forked || connected; });
    watching = false;
}

SessionBusWarmUp::~SessionBusWarmUp() {
    if (_thread.joinable()) {
        _thread.join();
    }
}
