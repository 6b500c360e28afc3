#pragma once

#include <QString>

#include <thread>

// The desktop session's message bus, connected on a thread of its own while
// the window is being made. On X11 and Wayland the accessibility bridge joins
// that bus at the first widget that tells of a change and waits for the
// connection; where no bus runs, the connection first starts one
// (dbus-launch), which takes tens of milliseconds. Begun early, the wait
// overlaps the making of the window instead of adding to it; the bus and
// the bridge are the same as without.
//
// Started only on the platforms whose bridge uses the bus (none under the
// offscreen platform of the tests, which then starts no bus). Made after
// the QGuiApplication; the constructor returns once the connection has
// forked to start a bus (where none runs) or is made, so that no fork finds
// the caller inside the memory allocator; the destructor waits for the
// thread.
class SessionBusWarmUp {
public:
    // On the platform of this QGuiApplication.
    SessionBusWarmUp();
    explicit SessionBusWarmUp(const QString &platformName);
    ~SessionBusWarmUp();
    SessionBusWarmUp(const SessionBusWarmUp &) = delete;
    SessionBusWarmUp &operator=(const SessionBusWarmUp &) = delete;

    // The platform (QGuiApplication::platformName()) joins the session bus
    // for its accessibility bridge.
    static bool platformUsesBus(const QString &platformName);

    bool started() const { return _thread.joinable(); }

private:
    std::thread _thread;
};
