#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

// Keeps the screen awake while any owner wants it, through the desktop's
// screensaver service on the session bus (org.freedesktop.ScreenSaver
// Inhibit/UnInhibit). Every owner (a terminal session, say) gets its own
// inhibition, so one owner letting go does not wake the screensaver for
// another. Calls are asynchronous and never block the interface. Without a
// session bus or a screensaver service the lock does nothing beyond one
// debug line.
class WakeLock : public QObject {
    Q_OBJECT
public:
    explicit WakeLock(QObject *parent = nullptr);
    WakeLock(const QDBusConnection &bus, QObject *parent = nullptr);
    ~WakeLock() override;

    void enable(const QString &owner);
    void disable(const QString &owner);
    // True from enable() until disable() for this owner (whatever the service
    // answered).
    bool isEnabled(const QString &owner) const;
    // Owners holding an inhibition the service granted.
    int heldCount() const;
    // Calls sent and not yet answered.
    int pendingCalls() const { return _pending; }

signals:
    // Every call sent so far has been answered.
    void settled();

private:
    struct Claim {
        bool wanted = true;
        bool requesting = false;
        bool granted = false;
        uint cookie = 0;
    };
    void requestInhibit(const QString &owner);
    void sendUninhibit(uint cookie);
    void callDone();
    bool usable();

    QDBusConnection _bus;
    QHash<QString, Claim> _claims;
    int _pending = 0;
    bool _warned = false;
};
