/*
 * Holds a global switch for animations and FrameClock, one single-shot precise timer shared by
 * everything that moves. Plain listeners get tick() once per frame. Widgets are kept in a hash
 * with a callback, an interval and a due time. schedule() arms the timer for the earliest due
 * moment; run() emits tick, calls the due callbacks of widgets on screen, pushes back those off
 * screen, and schedules again. An object's entries go when it is destroyed, and the timer stops
 * when none remain.
 */
#include "shared/animations.h"

#include <QWidget>

#include <algorithm>
#include <limits>

namespace animations {
namespace {
// Read by schedule() and elapsedMs() each time they run; changing it does not start or stop the
// timer by itself.
bool g_enabled = true;
}

bool enabled() { return g_enabled; }
void setEnabled(bool on) { g_enabled = on; }
int duration(int ms) { return g_enabled ? ms : 0; }

} // namespace animations

FrameClock &FrameClock::instance() {
    // Made on the first call and never deleted.
    static FrameClock *clock = new FrameClock();
    return *clock;
}

FrameClock::FrameClock() {
    // Single-shot: each run() re-arms the timer with the wait to the next due moment instead of a
    // fixed period.
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &FrameClock::run);
    _elapsed.start();
}

// A listener already present is ignored. `destroyed` is connected once per object, even when the
// object is also subscribed as a widget.
void FrameClock::subscribe(QObject *listener) {
    if (_listeners.contains(listener)) {
        return;
    }
    if (!_widgets.contains(listener)) {
        connect(listener, &QObject::destroyed, this, &FrameClock::forget);
    }
    _listeners.insert(listener);
    schedule();
}

void FrameClock::subscribe(QWidget *widget, std::function<void()> onFrame, int intervalMs) {
    if (!_widgets.contains(widget) && !_listeners.contains(widget)) {
        connect(widget, &QObject::destroyed, this, &FrameClock::forget);
    }
    const qint64 now = _elapsed.elapsed();
    // Subscribing again replaces the callback and interval and restarts the due time. Repeats are
    // at least 1 ms apart, while the first due time uses the raw interval: 0 is due at once.
    _widgets.insert(widget, Subscriber{widget, std::move(onFrame), std::max(1, intervalMs), now + intervalMs});
    schedule();
}

void FrameClock::unsubscribe(QObject *listener) {
    // A bitwise `|`, so an object in both sets is removed from both.
    const bool had = _listeners.remove(listener) | (_widgets.remove(listener) > 0);
    if (!had) {
        return;
    }
    disconnect(listener, &QObject::destroyed, this, &FrameClock::forget);
    if (_listeners.isEmpty() && _widgets.isEmpty()) {
        _timer.stop();
    }
}

// `destroyed` comes from the QObject destructor, so the pointer serves only as a key.
void FrameClock::forget(QObject *listener) {
    // From `destroyed`: the object is no longer a widget, only its address.
    _listeners.remove(listener);
    _widgets.remove(listener);
    if (_listeners.isEmpty() && _widgets.isEmpty()) {
        _timer.stop();
    }
}

bool FrameClock::isSubscribed(const QObject *listener) const {
    auto *key = const_cast<QObject *>(listener);
    return _listeners.contains(key) || _widgets.contains(key);
}

qint64 FrameClock::elapsedMs() const { return animations::enabled() ? _elapsed.elapsed() : 0; }

// Walks up to the window, moving the rectangle into each parent's coordinates and clipping it
// there. A 100 × 20 child at y = 300 in a 200 × 200 parent clips to nothing and counts as off
// screen. A widget with no window above it also counts as off screen.
bool FrameClock::isOnScreen(const QWidget *widget) {
    if (!widget || !widget->isVisible()) {
        return false;
    }
    QRect area = widget->rect();
    const QWidget *at = widget;
    while (!at->isWindow()) {
        area.translate(at->pos());
        at = at->parentWidget();
        if (!at) {
            return false;
        }
        area &= at->rect();
        if (area.isEmpty()) {
            return false;
        }
    }
    return true;
}

void FrameClock::schedule() {
    if (!animations::enabled() || (_listeners.isEmpty() && _widgets.isEmpty())) {
        _timer.stop();
        return;
    }
    qint64 next = std::numeric_limits<qint64>::max();
    if (!_listeners.isEmpty()) {
        next = _nextTickMs;
    }
    for (const Subscriber &subscriber : std::as_const(_widgets)) {
        next = std::min(next, subscriber.dueMs);
    }
    const qint64 now = _elapsed.elapsed();
    // The earliest due moment, 0 to 60 s away. An armed timer that fires no later is kept: with 5
    // ms remaining and a wait of 16, it stays as it is.
    const int wait = int(std::clamp<qint64>(next - now, 0, 60'000));
    if (_timer.isActive() && _timer.remainingTime() <= wait) {
        return;
    }
    _timer.start(wait);
}

void FrameClock::run() {
    const qint64 now = _elapsed.elapsed();
    if (!_listeners.isEmpty() && now >= _nextTickMs) {
        // The next tick counts from now, so a late timer does not catch up with bunched ticks.
        _nextTickMs = now + frameMs;
        emit tick();
    }
    // Callbacks may subscribe or unsubscribe: walk the keys of this moment.
    const QList<QObject *> keys = _widgets.keys();
    for (QObject *key : keys) {
        auto it = _widgets.find(key);
        if (it == _widgets.end() || it->dueMs > now) {
            continue;
        }
        if (!it->widget || !isOnScreen(it->widget)) {
            // A deleted or hidden widget is looked at again after the larger of its interval and
            // 250 ms.
            it->dueMs = now + std::max(it->intervalMs, offScreenRecheckMs);
            continue;
        }
        it->dueMs = now + it->intervalMs;
        // A copy, because the callback may unsubscribe and erase this entry while it runs.
        const std::function<void()> onFrame = it->onFrame;
        if (onFrame) {
            onFrame();
        }
    }
    schedule();
}
