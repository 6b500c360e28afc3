#include "lib/terminal/view/terminal_output_pump.h"

#include "lib/terminal/terminal.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// Bytes fed between two looks at the clock.
constexpr qsizetype kSlice = 16 * 1024;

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
    while (!_queue.empty() && _spentThisTurnNs + clock.nsecsElapsed() < budgetNs) {
        Piece &front = _queue.front();
        const qsizetype end = sliceEnd(front.bytes, front.begin, front.end, kSlice);
        _terminal->feed(front.bytes.constData() + front.begin, size_t(end - front.begin));
        _backlog -= end - front.begin;
        any = true;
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
