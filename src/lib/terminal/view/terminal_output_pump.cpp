#include "lib/terminal/view/terminal_output_pump.h"

#include "lib/terminal/terminal.h"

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
    _next.setSingleShot(true);
    _next.setInterval(0);
    connect(&_next, &QTimer::timeout, this, &TerminalOutputPump::drain);
}

void TerminalOutputPump::write(QByteArray bytes) {
    if (bytes.isEmpty()) {
        return;
    }
    _backlog += bytes.size();
    _queue.push_back(std::move(bytes));
    // While a backlog waits for its turn (or the pump is feeding, when a
    // reply handler wrote more output), the new bytes queue behind it.
    if (_feeding || _next.isActive()) {
        return;
    }
    drain();
}

void TerminalOutputPump::drain() {
    QElapsedTimer clock;
    clock.start();
    bool any = false;
    _feeding = true;
    while (!_queue.empty()) {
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
        if (clock.elapsed() >= _budgetMs) {
            break;
        }
    }
    _feeding = false;
    if (!_queue.empty()) {
        _next.start();
    }
    if (any) {
        emit fed();
    }
}
