#include "shared/animations.h"

namespace animations {
namespace {
bool g_enabled = true;
}

bool enabled() { return g_enabled; }
void setEnabled(bool on) { g_enabled = on; }
int duration(int ms) { return g_enabled ? ms : 0; }

} // namespace animations

FrameClock &FrameClock::instance() {
    static FrameClock *clock = new FrameClock();
    return *clock;
}

FrameClock::FrameClock() {
    _timer.setInterval(16);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &FrameClock::tick);
    _elapsed.start();
}

void FrameClock::subscribe(QObject *listener) {
    if (_listeners.contains(listener)) {
        return;
    }
    _listeners.insert(listener);
    connect(listener, &QObject::destroyed, this, [this, listener] { unsubscribe(listener); });
    if (animations::enabled() && !_timer.isActive()) {
        _timer.start();
    }
}

void FrameClock::unsubscribe(QObject *listener) {
    if (!_listeners.remove(listener)) {
        return;
    }
    disconnect(listener, &QObject::destroyed, this, nullptr);
    if (_listeners.isEmpty()) {
        _timer.stop();
    }
}

qint64 FrameClock::elapsedMs() const { return animations::enabled() ? _elapsed.elapsed() : 0; }
