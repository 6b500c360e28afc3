/*
 * Implements the display texts of the exception types and turns any caught exception into the text
 * shown for it.
 */
#include "lib/async/errors.h"

#include <utility>

// Members initialise in declaration order, so _message already holds the moved text when it is
// encoded; what() then returns a pointer into _what, which lives as long as the exception.
Error::Error(QString message) : _message(std::move(message)), _what(_message.toUtf8()) {}

QString Error::displayText() const { return _message; }

const char *Error::what() const noexcept { return _what.constData(); }

QString AppError::displayText() const { return QStringLiteral("Exception: ") + message(); }

QString TimeoutError::displayText() const { return QStringLiteral("TimeoutException: ") + message(); }

QString errorText(const std::exception &error) {
    // The virtual call picks the subclass text, so a TimeoutError with message "x" gives
    // "TimeoutException: x".
    if (auto *own = dynamic_cast<const Error *>(&error)) {
        return own->displayText();
    }
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error) {
    // A null pointer gives an empty text instead of throwing.
    if (!error) {
        return QString();
    }
    try {
        // Rethrowing is the only way to reach the exception a pointer holds.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
