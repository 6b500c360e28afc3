/*
 * Gives the application one recogniser. instance() returns the one a test put in place, else a
 * platform one made once under the application object. That platform one answers every call at
 * once: not available, no locales, nothing started, and resultReceived() is never emitted.
 */
#include "lib/platform/speech_recognizer.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
QPointer<SpeechRecognizer> &testInstance() {
    // A QPointer, so a test recogniser deleted without being unset reads as null, and instance()
    // falls back to the platform's.
    static QPointer<SpeechRecognizer> recognizer;
    return recognizer;
}
} // namespace

SpeechRecognizer::SpeechRecognizer(QObject *parent) : QObject(parent) {}

SpeechRecognizer::~SpeechRecognizer() = default;

SpeechRecognizer &SpeechRecognizer::instance() {
    if (SpeechRecognizer *replaced = testInstance()) {
        return *replaced;
    }
    // The platform's recogniser lives as long as the application.
    static SpeechRecognizer *platform = new SpeechRecognizer(QCoreApplication::instance());
    return *platform;
}

void SpeechRecognizer::setInstanceForTesting(SpeechRecognizer *recognizer) { testInstance() = recognizer; }

QCoro::Task<bool> SpeechRecognizer::initialize() { co_return false; }

QCoro::Task<QStringList> SpeechRecognizer::locales() { co_return QStringList(); }

QCoro::Task<bool> SpeechRecognizer::listen(std::optional<QString>) { co_return false; }

QCoro::Task<void> SpeechRecognizer::stop() { co_return; }

void SpeechRecognizer::cancel() {}
