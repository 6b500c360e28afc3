#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Failures travel as exceptions. Each one knows the text that is shown for it:
// a plain application failure shows as "Exception: " + message, a time-out as
// "TimeoutException: " + message, and errors of the socket and SSH libraries
// carry their own text.
class Error : public std::exception {
public:
    explicit Error(QString message);

    const QString &message() const { return _message; }
    // The text shown wherever this failure is displayed.
    virtual QString displayText() const;
    const char *what() const noexcept override;

private:
    QString _message;
    QByteArray _what;
};

// A failure raised with a plain message by the application's own code.
class AppError : public Error {
public:
    using Error::Error;
    QString displayText() const override;
};

// A wait that ran out of time.
class TimeoutError : public Error {
public:
    using Error::Error;
    QString displayText() const override;
};

// The display text of any exception: our own types give their display text,
// any other std::exception its what(), anything else a fixed text.
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);
