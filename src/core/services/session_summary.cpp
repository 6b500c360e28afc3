#include "core/services/session_summary.h"

#include "core/services/strip_ansi.h"
#include "lib/terminal/terminal.h"

#include <algorithm>

namespace {

bool isLineBreak(QChar c) { return c == u'\r' || c == u'\n'; }

} // namespace

QString SessionSummary::summarize(QStringView text) {
    // Trimming first: line breaks are white space, so the trimmed text
    // begins and ends with characters that survive the joining of lines.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].isSpace()) {
        ++begin;
    }
    while (end > begin && text[end - 1].isSpace()) {
        --end;
    }
    if (begin == end) {
        return {};
    }
    // Walk back from the end, a run of line breaks counting as one blank,
    // until one unit more than fits has been seen.
    QString reversed;
    reversed.reserve(maxLength + 1);
    qsizetype i = end - 1;
    while (i >= begin && reversed.size() <= maxLength) {
        if (isLineBreak(text[i])) {
            while (i >= begin && isLineBreak(text[i])) {
                --i;
            }
            reversed.append(QLatin1Char(' '));
        } else {
            reversed.append(text[i]);
            --i;
        }
    }
    std::reverse(reversed.begin(), reversed.end());
    if (reversed.size() <= maxLength) {
        return reversed;
    }
    QStringView tail = QStringView(reversed).last(maxLength - 1);
    if (tail.front().isLowSurrogate()) {
        tail = tail.sliced(1);
    }
    return QStringLiteral("\u2026") + tail.toString();
}

SessionSummary::SessionSummary() = default;
SessionSummary::~SessionSummary() = default;

void SessionSummary::followScreen(int columns, int rows) {
    _screen = std::make_unique<Terminal>(std::max(columns, 1), std::max(rows, 1), 0);
    _screenChanged = false;
}

void SessionSummary::resizeScreen(int columns, int rows) {
    if (_screen) {
        _screen->resize(std::max(columns, 1), std::max(rows, 1));
    }
}

void SessionSummary::add(QByteArrayView chunk) {
    if (_screen) {
        _screen->feed(chunk);
        _screenChanged = true;
        return;
    }
    // A large chunk: only its last lines can make the summary. The tail
    // starts after a line feed, which no escape sequence or character is cut
    // by; the decoder starts afresh there.
    constexpr qsizetype kTail = 4 * bufferLimit;
    if (chunk.size() > 2 * kTail) {
        const qsizetype from = chunk.size() - kTail;
        const qsizetype lf = QByteArrayView(chunk.data() + from, kTail).indexOf('\n');
        if (lf >= 0) {
            QByteArrayView tail = chunk.sliced(from + lf + 1);
            Utf8StreamDecoder fresh;
            const QString text = fresh.decode(tail);
            const QString line = summarize(stripAnsi(text));
            if (!line.isEmpty()) {
                _decoder = fresh;
                _buffer.clear();
                _unsettled.clear();
                _summary = line;
                return;
            }
        }
    }
    _buffer.append(_decoder.decode(chunk));
    if (_unsettled.empty() || _unsettled.back() != _buffer.size()) {
        _unsettled.push_back(_buffer.size());
    }
    if (_buffer.size() > bufferLimit) {
        _settle();
        _buffer.clear();
    }
}

const std::optional<QString> &SessionSummary::summary() const {
    if (_screen) {
        if (_screenChanged) {
            _screenChanged = false;
            // The screen's text up to the cursor (a character on the cursor's
            // cell only when the next one wraps).
            const TermCursor cursor = _screen->cursor();
            const int top = _screen->historySize();
            std::optional<TermPos> last;
            if (cursor.pendingWrap) {
                last = TermPos{top + cursor.row, cursor.col};
            } else if (cursor.col > 0) {
                last = TermPos{top + cursor.row, cursor.col - 1};
            } else if (cursor.row > 0) {
                last = TermPos{top + cursor.row - 1, _screen->cols() - 1};
            }
            if (last) {
                const QString line = summarize(_screen->textRange(TermPos{top, 0}, *last));
                if (!line.isEmpty()) {
                    _summary = line;
                }
            }
        }
        return _summary;
    }
    _settle();
    return _summary;
}

void SessionSummary::_settle() const {
    if (_unsettled.empty()) {
        return;
    }
    // The newest chunk's summary is the summary, unless it is empty.
    QString line = _buffer.contains(QChar(0x1B)) ? summarize(stripAnsi(_buffer)) : summarize(_buffer);
    if (line.isEmpty() && _unsettled.size() > 1) {
        // Then all the buffer shows is blank, and an earlier chunk can only
        // have shown more where it ended inside an escape sequence that a
        // later chunk completed: cut short, the sequence is no escape
        // sequence (or a shorter one), and what it leaves stands after the
        // blanks before it. The newest such chunk that shows something wins.
        std::vector<std::pair<qsizetype, qsizetype>> sequences; // start, end
        for (qsizetype at = _buffer.indexOf(QChar(0x1B)); at >= 0;) {
            const qsizetype length = escapeSequenceLength(_buffer, at);
            if (length > 0) {
                sequences.emplace_back(at, at + length);
            }
            at = _buffer.indexOf(QChar(0x1B), at + std::max<qsizetype>(length, 1));
        }
        auto sequence = sequences.rbegin();
        for (auto end = _unsettled.rbegin() + 1; end != _unsettled.rend() && line.isEmpty(); ++end) {
            while (sequence != sequences.rend() && sequence->first >= *end) {
                ++sequence;
            }
            if (sequence != sequences.rend() && sequence->second > *end) {
                line = summarize(stripAnsi(QStringView(_buffer).sliced(sequence->first, *end - sequence->first)));
            }
        }
    }
    if (!line.isEmpty()) {
        _summary = line;
    }
    _unsettled.clear();
}
