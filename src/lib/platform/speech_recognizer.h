#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// Speech recognition for dictation. The application has one recogniser
// (instance()); views use it through these calls, which a test replaces by
// putting a recogniser of its own in place.
//
// This platform has no recogniser: the initialisation answers "not
// available" and listening starts nothing, so views hide their microphone
// after the first try.
class SpeechRecognizer : public QObject {
    Q_OBJECT
public:
    explicit SpeechRecognizer(QObject *parent = nullptr);
    ~SpeechRecognizer() override;

    // The application's recogniser: the one a test put in place, else the
    // platform's, made on first use.
    static SpeechRecognizer &instance();
    // Puts `recognizer` in place of the platform's (the caller keeps it and
    // restores with nullptr before it goes).
    static void setInstanceForTesting(SpeechRecognizer *recognizer);

    // True when a recogniser is ready; here always false.
    virtual QCoro::Task<bool> initialize();
    virtual bool isAvailable() const { return false; }
    // Locale identifiers ("en_US"…) the recogniser knows; none here.
    virtual QCoro::Task<QStringList> locales();
    // Starts listening in `localeId` (the recogniser's default when absent)
    // with partial results: every result, partial or final, arrives through
    // resultReceived() with all the words recognised so far. True once
    // listening has started; false: nothing started.
    virtual QCoro::Task<bool> listen(std::optional<QString> localeId);
    // Ends listening; the last result may still arrive before it resumes.
    virtual QCoro::Task<void> stop();
    // Ends listening at once; no further result arrives.
    virtual void cancel();
    virtual bool isListening() const { return false; }

signals:
    void resultReceived(const QString &words);
};
