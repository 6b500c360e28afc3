#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Speech recognition for dictation. This platform has no recogniser: the
// initialisation answers "not available" and listening starts nothing, so
// views hide their microphone after the first try.
class SpeechRecognizer : public QObject {
    Q_OBJECT
public:
    explicit SpeechRecognizer(QObject *parent = nullptr);

    // True when a recogniser is ready; here always false.
    QCoro::Task<bool> initialize();
    bool isAvailable() const { return false; }
    // Locale identifiers ("en_US"…) the recogniser knows; none here.
    QCoro::Task<QStringList> locales();
    // Starts listening; every result (partial or final) arrives through
    // onResult with the words recognised so far. False: nothing started.
    bool listen(const std::optional<QString> &localeId, std::function<void(const QString &words)> onResult);
    void stop();
    void cancel();
    bool isListening() const { return false; }
};
