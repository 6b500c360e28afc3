#pragma once

// What tests that run the application as a process of its own, under an X
// server of their own, stand on.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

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
//
// The server never resets: by default it starts over each time its last
// client leaves, and a client that connects in that moment is turned away
// ("could not connect to display"). A test that polls with short-lived
// clients (xwininfo) before the application has connected would make that
// happen about once in a hundred starts.
inline QString startXvfb(Child &server, const QString &xvfb, const QString &screen, const QStringList &extra = {}) {
    server.process.start(xvfb, QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                           QStringLiteral("-noreset"),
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

// Runs an X client (of x11-utils) against the display; its standard output,
// empty when it did not end within a minute.
inline QString runX11Tool(const QString &display, const QString &program, const QStringList &arguments) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished(-1);
        return QString();
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The windows right under the root whose class is `windowClass` (as xwininfo
// writes it: "\"quorvane\" \"quorvane\""; empty: every one), in stacking
// order, lowest first.
inline QStringList topLevelWindows(const QString &display, const QString &xwininfo,
                                   const QString &windowClass = QString()) {
    const QString pattern = windowClass.isEmpty()
                                ? QStringLiteral(R"(^\s*(0x[0-9a-f]+) )")
                                : QStringLiteral(R"(^\s*(0x[0-9a-f]+) .*\()") + QRegularExpression::escape(windowClass) +
                                      QStringLiteral(R"(\))");
    const QRegularExpression line(pattern, QRegularExpression::MultilineOption);
    QStringList ids;
    // xwininfo lists the children of the root from the top of the stack down.
    auto matches = line.globalMatch(runX11Tool(display, xwininfo, {QStringLiteral("-root"), QStringLiteral("-children")}));
    while (matches.hasNext()) {
        ids.prepend(matches.next().captured(1));
    }
    return ids;
}

// The window is mapped and shows (xwininfo's "IsViewable").
inline bool windowIsViewable(const QString &display, const QString &xwininfo, const QString &id) {
    return runX11Tool(display, xwininfo, {QStringLiteral("-id"), id}).contains(QStringLiteral("IsViewable"));
}

// A test of the real application (the program built beside the test) under
// an X server of its own, with x11-utils to look at its windows. Skipped
// where Xvfb is not installed.
class ApplicationUnderX : public ::testing::Test {
protected:
    void SetUp() override {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        _xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
        _xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
        ASSERT_FALSE(_xwininfo.isEmpty() || _xprop.isEmpty()) << "x11-utils is missing (scripts/install-deps)";
        _binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/quorvane");
        ASSERT_TRUE(QFile::exists(_binary)) << _binary.toStdString();
        _display = startXvfb(_server, xvfb, QStringLiteral("1280x800x24"));
        ASSERT_FALSE(_display.isEmpty()) << "Xvfb did not start";
    }

    // The environment the application starts in: this process's (its HOME
    // included), on the test's display through xcb. The application is
    // killed rather than closed, so it reports no leaks.
    QProcessEnvironment applicationEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        return env;
    }

    QString _xwininfo;
    QString _xprop;
    QString _binary;
    QString _display;
    Child _server;
};
