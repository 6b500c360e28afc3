#pragma once

// What the benchmarks that push output through the UI thread share: text
// made of repeated lines, and a probe of how long the event loop stalls.
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <vector>

namespace bench {

// `lines` repeated in turn until `size` bytes are reached (the last line
// may run past it).
inline QByteArray repeatedLines(std::initializer_list<QByteArray> lines, qsizetype size) {
    const std::vector<QByteArray> all(lines);
    QByteArray out;
    out.reserve(size + 256);
    size_t i = 0;
    while (out.size() < size) {
        out += all[i++ % all.size()];
    }
    return out;
}

inline qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Fires every millisecond and keeps the longest gap between two firings,
// with the UI thread's processor time in it (a gap with little of it is
// the machine's load: the thread was not running).
class StallProbe {
public:
    StallProbe() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            _busiestNs = std::max(_busiestNs, cpu - _lastCpuNs);
            if (now - _lastNs > _longestNs) {
                _longestNs = now - _lastNs;
                _longestCpuNs = cpu - _lastCpuNs;
                _longestAtNs = _lastNs;
            }
            _lastNs = now;
            _lastCpuNs = cpu;
        });
        _clock.start();
        _lastCpuNs = threadCpuNs();
        _timer.start();
    }
    double longestMs() const { return double(_longestNs) / 1e6; }
    double longestCpuMs() const { return double(_longestCpuNs) / 1e6; }
    // The most processor time between two firings.
    double busiestMs() const { return double(_busiestNs) / 1e6; }
    // When the longest gap began, after the start.
    double longestAtMs() const { return double(_longestAtNs) / 1e6; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _lastNs = 0;
    qint64 _lastCpuNs = 0;
    qint64 _longestNs = 0;
    qint64 _longestCpuNs = 0;
    qint64 _longestAtNs = 0;
    qint64 _busiestNs = 0;
};

} // namespace bench
