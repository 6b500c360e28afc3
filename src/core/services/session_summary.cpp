#include "core/services/session_summary.h"

#include "core/services/strip_ansi.h"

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

void SessionSummary::add(QByteArrayView chunk) {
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
                _summary = line;
                return;
            }
        }
    }
    _buffer.append(_decoder.decode(chunk));
    const QString line = summarize(stripAnsi(_buffer));
    if (!line.isEmpty()) {
        _summary = line;
    }
    if (_buffer.size() > bufferLimit) {
        _buffer.clear();
    }
}
