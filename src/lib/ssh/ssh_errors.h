#pragma once

#include "lib/async/errors.h"

// A host presented a key other than the one known for it.
class HostKeyError : public Error {
public:
    using Error::Error;
};

// The host refused the credentials offered (a wrong password, a key it does
// not accept); other login failures are plain errors.
class AuthenticationDeniedError : public Error {
public:
    using Error::Error;
};

// The host answered a remote forward request (tcpip-forward) with a refusal.
class ForwardRefusedError : public Error {
public:
    ForwardRefusedError() : Error(QStringLiteral("Remote host refused the port forward request")) {}
};

// A failure of the operating system's sockets; message() is the whole text,
// osMessage() the system's own part (strerror) when there is one.
class SocketError : public Error {
public:
    SocketError(QString message, QString osMessage = {}) : Error(std::move(message)), _osMessage(std::move(osMessage)) {}
    const QString &osMessage() const { return _osMessage; }

private:
    QString _osMessage;
};
