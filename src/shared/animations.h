#pragma once

// One switch for every animation of the interface. Tests turn it off so that
// a state change shows its end state at once; with it off, animated widgets
// jump to their final look and pulsing or spinning indicators stand still.
namespace animations {

bool enabled();
void setEnabled(bool on);

// `ms` while animations are on, 0 while they are off.
int duration(int ms);

} // namespace animations

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

class QWidget;

// One clock for everything that moves continuously (pulsing status dots,
// spinning progress rings, fading badges). It runs only while animations are
// on and something is subscribed, and it calls only the subscribers that are
// on screen:
//
// - A widget subscribed with subscribe(widget, onFrame, interval) has
//   onFrame called every `interval` ms (a frame by default) while some of it
//   is inside its window and its ancestors' rectangles (not scrolled out of
//   a view, not on a page behind another); one that is not is looked at again
//   four times a second and costs nothing else. A hidden widget is best
//   unsubscribed (a widget's hideEvent): with no subscriber the clock stops.
// - subscribe(listener) (without a callback) asks for the tick() signal on
//   every frame, for those that paint many moving things themselves and
//   decide what to repaint.
class FrameClock : public QObject {
    Q_OBJECT
public:
    static constexpr int frameMs = 16;
    static constexpr int offScreenRecheckMs = 250;

    static FrameClock &instance();

    void subscribe(QObject *listener);
    void subscribe(QWidget *widget, std::function<void()> onFrame, int intervalMs = frameMs);
    void unsubscribe(QObject *listener);
    bool isSubscribed(const QObject *listener) const;
    int listeners() const { return static_cast<int>(_listeners.size() + _widgets.size()); }
    bool isRunning() const { return _timer.isActive(); }
    // Milliseconds since the clock was made; 0 while animations are off, so
    // everything shows its resting state.
    qint64 elapsedMs() const;

    // Some of `widget` shows inside its window: it is visible and its
    // rectangle is not clipped away by an ancestor's.
    static bool isOnScreen(const QWidget *widget);

signals:
    // Every frame, while subscribe(listener) listeners exist.
    void tick();

private:
    FrameClock();
    struct Subscriber {
        QPointer<QWidget> widget;
        std::function<void()> onFrame;
        int intervalMs = frameMs;
        qint64 dueMs = 0;
    };
    void forget(QObject *listener);
    void run();
    void schedule();
    QSet<QObject *> _listeners;
    QHash<QObject *, Subscriber> _widgets;
    qint64 _nextTickMs = 0;
    QTimer _timer;
    QElapsedTimer _elapsed;
};
