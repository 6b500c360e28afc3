#include "lib/terminal/view/terminal_output_pump.h"

#include "lib/terminal/terminal.h"

#include <QElapsedTimer>

namespace {

// Bytes fed between two looks at the clock.
constexpr qsizetype kSlice = 16 * 1024;

// A cut at most `limit` bytes into `data` that does not split a character.
qsizetype sliceEnd(const QByteArray &data, qsizetype from, qsizetype limit) {
    qsizetype end = std::min(data.size(), from + limit);
    if (end == data.size()) {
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
    if (bytes.isEmpty()) {
        return;
    }
    _backlog += bytes.size();
    _queue.push_back(std::move(bytes));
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
        QByteArray &front = _queue.front();
        const qsizetype end = sliceEnd(front, _frontOffset, kSlice);
        _terminal->feed(front.constData() + _frontOffset, size_t(end - _frontOffset));
        _backlog -= end - _frontOffset;
        any = true;
        if (end == front.size()) {
            _queue.pop_front();
            _frontOffset = 0;
        } else {
            _frontOffset = end;
        }
    }
    _feeding = false;
    _spentThisTurnNs += clock.nsecsElapsed();
    if (any) {
        emit fed();
    }
}
