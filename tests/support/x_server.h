#pragma once

// What tests that run the application as a process of its own, under an X
// server of their own, stand on.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A process that is killed (and waited for) when it goes.
struct Child {
    QProcess process;
    ~Child() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
    }
};

// Starts `xvfb` in `server` on a free display, reached through its local
// socket only, with one screen of `screen` ("1280x800x24") and the server
// options in `extra`. Returns the display it took (":N"), or an empty string
// when it named none within a minute.
inline QString startXvfb(Child &server, const QString &xvfb, const QString &screen, const QStringList &extra = {}) {
    server.process.start(xvfb, QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                           QStringLiteral("-screen"), QStringLiteral("0"), screen} +
                                   extra);
    QByteArray announced;
    while (!announced.contains('\n')) {
        if (!server.process.waitForReadyRead(60000)) {
            return QString();
        }
        announced += server.process.readAllStandardOutput();
    }
    return QStringLiteral(":") + QString::fromLatin1(announced.trimmed());
}
