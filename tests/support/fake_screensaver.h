#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A stand-in for the desktop's screensaver service: it grants inhibitions
// with cookies from 100 on and records every call.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QHash<uint, QString> active;
    QStringList calls;
    bool refuse = false;
    uint next = 100;

public slots:
    uint Inhibit(const QString &application, const QString &reason);
    void UnInhibit(uint cookie);
};

// A private session bus for the length of one test, run by dbus-run-session.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;
    QString address() const { return _address; }

private:
    QProcess _process;
    QString _address;
};

// A private bus with a FakeScreenSaver registered under the service's name:
//     ScreenSaverOnBus saver;  ASSERT_TRUE(saver.ready());
//     WakeLock lock(saver.client());  ... saver.fake.active ...
class ScreenSaverOnBus {
public:
    ScreenSaverOnBus();
    ~ScreenSaverOnBus();
    // The bus runs and the fake is registered.
    bool ready() const { return _ready; }
    QString address() const { return _bus.address(); }
    // A client connection of the bus, for code under test.
    QDBusConnection &client() { return *_client; }
    // The fake's own connection (to unregister the service, say).
    QDBusConnection &service() { return *_service; }

    FakeScreenSaver fake;

private:
    PrivateBus _bus;
    QString _serviceName;
    QString _clientName;
    std::unique_ptr<QDBusConnection> _service;
    std::unique_ptr<QDBusConnection> _client;
    bool _ready = false;
};
