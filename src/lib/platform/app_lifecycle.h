#pragma once

#include <QObject>

// Where the application stands with the user: in front and taking input
// (resumed), shown but without input (inactive), not shown (hidden) or
// suspended by the system (paused).
enum class AppLifecycleState { resumed, inactive, hidden, paused };

// The application's lifecycle as one source for screens that act when the
// user comes back (a job screen reconnects). It follows the window system's
// application state and reports every change once; resumed means back to
// the active state. Tests drive it with setState().
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    // Follows the running QGuiApplication, when there is one.
    explicit AppLifecycle(QObject *parent = nullptr);

    AppLifecycleState state() const { return _state; }
    // Moves to `state`; stateChanged() when it differs from the current one.
    void setState(AppLifecycleState state);

signals:
    void stateChanged(AppLifecycleState state);

private:
    AppLifecycleState _state = AppLifecycleState::resumed;
};
