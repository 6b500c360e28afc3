// The real application under a real X server: the title that a window manager
// reads, and start-up's removal of what crashed writes left behind.
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <memory>

TEST(X11Title, TheWindowManagerReadsExactlyTheVersionTitle) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    ASSERT_FALSE(xwininfo.isEmpty() || xprop.isEmpty()) << "x11-utils is missing (scripts/install-deps)";
    const QString binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/quorvane");
    ASSERT_TRUE(QFile::exists(binary)) << binary.toStdString();
    QFile versionFile(QStringLiteral(QUORVANE_SOURCE_DIR "/assets/VERSION.txt"));
    ASSERT_TRUE(versionFile.open(QIODevice::ReadOnly));
    const QString expected = QStringLiteral("Quorvane v") + QString::fromUtf8(versionFile.readAll()).trimmed();

    // A server of our own.
    Child server;
    const QString display = startXvfb(server, xvfb, QStringLiteral("1280x800x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";

    // The application in a home of its own, where a crashed write of the
    // credentials file left a temporary behind.
    TempHome home;
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral(".config/quorvane"))));
    const QString leftover = home.file(QStringLiteral(".config/quorvane/.credentials.json.tmp-5kq2"));
    {
        QFile file(leftover);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"ssh_password_1\":\"secret\"}");
    }
    Child app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));  // it is killed, not closed
    app.process.setProcessEnvironment(env);
    app.process.setProcessChannelMode(QProcess::ForwardedChannels);
    app.process.start(binary, {});
    ASSERT_TRUE(app.process.waitForStarted(60000));

    // The application's top-level window (the one of class "quorvane") once
    // it is shown, with both of its names set.
    static const QRegularExpression window(QStringLiteral(R"(^\s*(0x[0-9a-f]+) .*\("quorvane" "quorvane"\))"),
                                           QRegularExpression::MultilineOption);
    QString properties;
    ASSERT_TRUE(runUntil(
        [&] {
            if (app.process.state() == QProcess::NotRunning) {
                return true;
            }
            const auto match = window.match(runX11Tool(display, xwininfo, {"-root", "-children"}));
            if (!match.hasMatch()) {
                return false;
            }
            const QString id = match.captured(1);
            if (!runX11Tool(display, xwininfo, {"-id", id}).contains(QStringLiteral("IsViewable"))) {
                return false;
            }
            properties = runX11Tool(display, xprop, {"-id", id, "WM_NAME", "_NET_WM_NAME"});
            return properties.contains(QStringLiteral("WM_NAME(")) && properties.contains(QStringLiteral("_NET_WM_NAME("));
        },
        std::chrono::seconds(120)));
    ASSERT_NE(app.process.state(), QProcess::NotRunning) << "the application ended without a window";

    // Both names are exactly the title: no application name appended.
    EXPECT_TRUE(properties.contains(QStringLiteral("WM_NAME(STRING) = \"") + expected + u'"') ||
                properties.contains(QStringLiteral("WM_NAME(UTF8_STRING) = \"") + expected + u'"'))
        << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"") + expected + u'"'))
        << properties.toStdString();

    EXPECT_FALSE(QFile::exists(leftover));
}
