#include "lib/terminal/view/terminal_output_pump.h"

#include "lib/terminal/terminal.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// Bytes fed between two looks at the clock: the first slice of a turn is
// small, later ones are sized from what the bytes before them cost, so that
// output whose sequences do much work per byte (a repeat, an erase of the
// screen) cannot run far past the budget within one slice.
constexpr qsizetype kFirstSlice = 1024;
constexpr qsizetype kMinSlice = 256;
constexpr qsizetype kMaxSlice = 16 * 1024;

// A cut at most `limit` bytes into `data` (which ends at `last`) that does
// not split a character.
qsizetype sliceEnd(const QByteArray &data, qsizetype from, qsizetype last, qsizetype limit) {
    qsizetype end = std::min(last, from + limit);
    if (end == last) {
        return end;
    }
    qsizetype cut = end;
    while (cut > from && cut > end - 4 && (uint8_t(data[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut > from ? cut : end;
}

} // namespace

TerminalOutputPump::TerminalOutputPump(Terminal *terminal, QObject *parent) : QObject(parent), _terminal(terminal) {
    _nextTurn.setSingleShot(true);
    _nextTurn.setInterval(0);
    connect(&_nextTurn, &QTimer::timeout, this, [this] {
        _spentThisTurnNs = 0;
        if (!_queue.empty()) {
            drain();
        }
    });
}

void TerminalOutputPump::write(QByteArray bytes) {
    const qsizetype size = bytes.size();
    write(std::move(bytes), 0, size);
}

void TerminalOutputPump::write(QByteArray bytes, qsizetype from, qsizetype to) {
    from = std::clamp<qsizetype>(from, 0, bytes.size());
    to = std::clamp<qsizetype>(to, from, bytes.size());
    if (to == from) {
        return;
    }
    _backlog += to - from;
    _queue.push_back(Piece{std::move(bytes), from, to});
    // While the pump is feeding (a reply handler wrote more output), the
    // loop below takes the new bytes in turn.
    if (!_feeding) {
        drain();
    }
}

void TerminalOutputPump::drain() {
    // The budget counts for one turn of the event loop: output that arrives
    // in many small writes during one turn shares it.
    if (!_nextTurn.isActive()) {
        _nextTurn.start();
    }
    const qint64 budgetNs = qint64(_budgetMs) * 1000000;
    QElapsedTimer clock;
    clock.start();
    bool any = false;
    _feeding = true;
    qsizetype slice = kFirstSlice;
    qint64 spent = 0;
    while (!_queue.empty() && _spentThisTurnNs + spent < budgetNs) {
        Piece &front = _queue.front();
        const qsizetype end = sliceEnd(front.bytes, front.begin, front.end, slice);
        const qsizetype fed = end - front.begin;
        _terminal->feed(front.bytes.constData() + front.begin, size_t(fed));
        _backlog -= fed;
        any = true;
        const qint64 now = clock.nsecsElapsed();
        const qint64 cost = std::max<qint64>(now - spent, 1);
        spent = now;
        // Half of what is left of the budget, at the pace of this slice.
        const qint64 left = budgetNs - _spentThisTurnNs - spent;
        if (left > 0 && fed > 0) {
            const double perByte = double(cost) / double(fed);
            slice = qsizetype(std::clamp(double(left) / 2 / perByte, double(kMinSlice), double(kMaxSlice)));
        }
        if (end == front.end) {
            _queue.pop_front();
        } else {
            front.begin = end;
        }
    }
    _feeding = false;
    _spentThisTurnNs += clock.nsecsElapsed();
    if (any) {
        emit fed();
    }
}
