// The session bus connected on a thread of its own: only on the platforms
// whose accessibility bridge joins it, and the connection it leaves behind is
// the one the UI thread then uses, watching and calling as the bridge does.
#include "lib/platform/session_bus_warmup.h"

#include "support/event_loop.h"
#include "support/fake_screensaver.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

TEST(SessionBusWarmUp, OnlyThePlatformsWhoseBridgeJoinsTheBus) {
    const struct {
        const char *platform;
        bool usesBus;
    } cases[] = {
        {"xcb", true},       {"wayland", true}, {"wayland-egl", true}, {"offscreen", false},
        {"minimal", false},  {"eglfs", false},  {"vnc", false},        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SessionBusWarmUp::platformUsesBus(QString::fromLatin1(c.platform)), c.usesBus) << c.platform;
    }
}

TEST(SessionBusWarmUp, TheTestsPlatformStartsNoBus) {
    const SessionBusWarmUp warmUp;
    EXPECT_FALSE(warmUp.started());
}

TEST(SessionBusWarmUp, TheUiThreadWatchesAndCallsOnTheConnectionMadeOnItsThread) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-run-session did not start";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    {
        const SessionBusWarmUp warmUp(QStringLiteral("xcb"));
        ASSERT_TRUE(warmUp.started());
    }

    // What the bridge does with the session bus: a watch for a service and a
    // call that waits for its answer.
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    const QString service = QStringLiteral("org.quorvane.WarmUpProbe");
    QDBusServiceWatcher watcher(service, session, QDBusServiceWatcher::WatchForRegistration);
    bool registered = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&] { registered = true; });
    EXPECT_FALSE(session.interface()->isServiceRegistered(service).value());

    {
        QDBusConnection other = QDBusConnection::connectToBus(bus.address(), QStringLiteral("warm-up-other"));
        ASSERT_TRUE(other.isConnected());
        ASSERT_TRUE(other.registerService(service));
        EXPECT_TRUE(runUntil([&] { return registered; }, std::chrono::seconds(30)));
        EXPECT_TRUE(session.interface()->isServiceRegistered(service).value());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("warm-up-other"));
}
