/*
 * Maps Qt's application states onto AppLifecycleState and passes every change through setState,
 * which drops repeats.
 */
#include "lib/platform/app_lifecycle.h"

#include <QGuiApplication>

namespace {

AppLifecycleState fromQt(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    // Reached only for a value outside the four handled cases; it counts as inactive.
    return AppLifecycleState::inactive;
}

} // namespace

AppLifecycle::AppLifecycle(QObject *parent) : QObject(parent) {
    // Without a QGuiApplication the state stays resumed and nothing is connected, so only setState
    // changes it.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        _state = fromQt(QGuiApplication::applicationState());
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { setState(fromQt(state)); });
    }
}

void AppLifecycle::setState(AppLifecycleState state) {
    if (state == _state) {
        return;
    }
    _state = state;
    emit stateChanged(state);
}
