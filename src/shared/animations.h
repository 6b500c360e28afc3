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
#include <QObject>
#include <QSet>
#include <QTimer>

// One clock for everything that moves continuously (pulsing status dots,
// spinning progress rings): it ticks at the display rate while anything
// listens and animations are on, and stands still otherwise.
class FrameClock : public QObject {
    Q_OBJECT
public:
    static FrameClock &instance();

    void subscribe(QObject *listener);
    void unsubscribe(QObject *listener);
    int listeners() const { return static_cast<int>(_listeners.size()); }
    bool isRunning() const { return _timer.isActive(); }
    // Milliseconds since the clock was made; 0 while animations are off, so
    // everything shows its resting state.
    qint64 elapsedMs() const;

signals:
    void tick();

private:
    FrameClock();
    QSet<QObject *> _listeners;
    QTimer _timer;
    QElapsedTimer _elapsed;
};
