#include "core/services/tts_service.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

// The escapes removed before reading aloud: operating-system commands,
// control sequences and two-character escapes from "@" to "_" except "[".
// Device-control strings keep their content.
const QRegularExpression &ansiRe() {
    static const QRegularExpression re(QStringLiteral(
        "\\x1B(?:\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)|\\[[0-?]*[ -/]*[@-~]|[@-Z\\\\-_])"));
    return re;
}

constexpr qsizetype kPruneFloor = 16 * 1024;

bool isBlank(QStringView line) { return line.trimmed().isEmpty(); }

} // namespace

TtsService::TtsService(std::chrono::milliseconds flushDelay, QObject *parent) : QObject(parent) {
    _flushTimer.setSingleShot(true);
    _flushTimer.setInterval(flushDelay);
    connect(&_flushTimer, &QTimer::timeout, this, &TtsService::_flush);
}

void TtsService::addText(const QString &text) {
    QString cleaned = text;
    cleaned.remove(ansiRe());
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty()) {
        return;
    }
    _buffer.append(QLatin1Char(' '));
    _buffer.append(cleaned);
    _bound();
    _flushTimer.start();
}

void TtsService::stop() {
    _flushTimer.stop();
    _buffer.clear();
    _pruneAt = 0;
    // Silencing the engine: there is none on this platform.
}

void TtsService::_flush() {
    const QString text = std::exchange(_buffer, QString());
    _pruneAt = 0;
    QStringList lines;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (!isBlank(line)) {
            lines.append(line.toString());
        }
    }
    if (lines.size() > spokenLines) {
        lines = lines.mid(lines.size() - spokenLines);
    }
    const QString spoken = lines.join(QLatin1Char(' '));
    if (!spoken.trimmed().isEmpty()) {
        _speak(spoken);
    }
}

// Keeps what the next flush can still use: the last eight non-blank complete
// lines and the line still being written (text only ever goes on at the end).
void TtsService::_bound() {
    if (_buffer.size() <= std::max(_pruneAt, kPruneFloor)) {
        return;
    }
    const QStringView all(_buffer);
    const qsizetype lastBreak = all.lastIndexOf(u'\n');
    QStringView open = lastBreak < 0 ? all : all.sliced(lastBreak + 1);
    if (open.size() > maxLineLength) {
        open = open.last(maxLineLength);
    }
    QList<QStringView> kept;
    if (lastBreak >= 0) {
        qsizetype end = lastBreak;
        while (end >= 0 && kept.size() < spokenLines) {
            // (lastIndexOf with a negative start would search from the end)
            const qsizetype start = end == 0 ? 0 : all.lastIndexOf(u'\n', end - 1) + 1;
            QStringView line = all.sliced(start, end - start);
            if (!isBlank(line)) {
                if (line.size() > maxLineLength) {
                    line = line.last(maxLineLength);
                }
                kept.append(line);
            }
            if (start == 0) {
                break;
            }
            end = start - 1;
        }
    }
    QString next;
    for (auto line = kept.crbegin(); line != kept.crend(); ++line) {
        next.append(*line);
        next.append(QLatin1Char('\n'));
    }
    next.append(open);
    _buffer = std::move(next);
    _pruneAt = 2 * _buffer.size();
}

void TtsService::_speak(const QString &text) {
    // Handing the text to a speech engine, after silencing any speech in
    // progress: there is none on this platform.
    emit speakRequested(text);
}
