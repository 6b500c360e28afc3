#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// Prepares terminal output for reading aloud. Each chunk of output (as text)
// loses its escape sequences and is gathered; once the output has been quiet
// for the flush delay (1.5 s), the last eight non-blank lines, joined by
// blanks, are the text to speak. This platform has no speech engine: the
// steps that would speak or silence it do nothing, and speakRequested()
// reports what would have been spoken.
//
// The gathered text is kept short: only as much as can still be among the
// last eight non-blank lines at the next flush, and of a single line without
// line breaks its last 64 Ki characters.
class TtsService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultFlushDelay{1500};
    static constexpr int spokenLines = 8;
    static constexpr qsizetype maxLineLength = 64 * 1024;

    explicit TtsService(std::chrono::milliseconds flushDelay = defaultFlushDelay, QObject *parent = nullptr);

    // Prepares the speech engine (nothing to do here).
    void init() {}
    // Selects the engine's language, e.g. "de-DE" (nothing to do here).
    void setLanguage(const QString &languageTag) { Q_UNUSED(languageTag); }
    void addText(const QString &text);
    // Cancels a pending flush, forgets the gathered text and silences the
    // engine.
    void stop();

    bool isFlushPending() const { return _flushTimer.isActive(); }
    // The text gathered since the last flush.
    const QString &bufferedText() const { return _buffer; }

signals:
    // A flush produced this text to speak.
    void speakRequested(const QString &text);

private:
    void _flush();
    void _bound();
    void _speak(const QString &text);

    QString _buffer;
    qsizetype _pruneAt = 0;
    QTimer _flushTimer;
};
