#include "lib/platform/speech_recognizer.h"

SpeechRecognizer::SpeechRecognizer(QObject *parent) : QObject(parent) {}

QCoro::Task<bool> SpeechRecognizer::initialize() { co_return false; }

QCoro::Task<QStringList> SpeechRecognizer::locales() { co_return QStringList(); }

bool SpeechRecognizer::listen(const std::optional<QString> &, std::function<void(const QString &)>) { return false; }

void SpeechRecognizer::stop() {}

void SpeechRecognizer::cancel() {}
