// The real application under a real X server: the title and the icon that a
// window manager reads, and start-up's removal of what crashed writes left
// behind.
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdlib>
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

// The icon a window manager reads for the window: the application's icon,
// 256 by 256, pixel for pixel (within the rounding of premultiplied alpha).
TEST(X11Title, TheWindowManagerReadsTheApplicationIcon) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    ASSERT_FALSE(xwininfo.isEmpty() || xprop.isEmpty()) << "x11-utils is missing (scripts/install-deps)";
    const QString binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/quorvane");
    ASSERT_TRUE(QFile::exists(binary)) << binary.toStdString();
    const QImage asset = QImage(QStringLiteral(QUORVANE_SOURCE_DIR "/assets/icons/icon.png"))
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(asset.size(), QSize(256, 256));

    Child server;
    const QString display = startXvfb(server, xvfb, QStringLiteral("1280x800x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    TempHome home;
    Child app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));  // it is killed, not closed
    app.process.setProcessEnvironment(env);
    app.process.setProcessChannelMode(QProcess::ForwardedChannels);
    app.process.start(binary, {});
    ASSERT_TRUE(app.process.waitForStarted(60000));

    static const QRegularExpression window(QStringLiteral(R"(^\s*(0x[0-9a-f]+) .*\("quorvane" "quorvane"\))"),
                                           QRegularExpression::MultilineOption);
    QString property;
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
            property = runX11Tool(display, xprop, {"-id", id, "-len", "1000000", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
            return property.contains(QStringLiteral("_NET_WM_ICON(CARDINAL) = "));
        },
        std::chrono::seconds(120)));
    ASSERT_NE(app.process.state(), QProcess::NotRunning) << "the application ended without a window";

    const QStringList values =
        property.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
    ASSERT_EQ(values.size(), 2 + 256 * 256) << property.left(200).toStdString();
    EXPECT_EQ(values[0].trimmed().toUInt(), 256u);
    EXPECT_EQ(values[1].trimmed().toUInt(), 256u);
    int differing = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const QRgb shown = values[2 + y * 256 + x].trimmed().toUInt();
            const QRgb wanted = asset.pixel(x, y);
            const int tolerance = qAlpha(wanted) == 0 ? 255 : 2;
            if (qAlpha(shown) != qAlpha(wanted) || std::abs(qRed(shown) - qRed(wanted)) > tolerance ||
                std::abs(qGreen(shown) - qGreen(wanted)) > tolerance ||
                std::abs(qBlue(shown) - qBlue(wanted)) > tolerance) {
                ++differing;
            }
        }
    }
    EXPECT_EQ(differing, 0);
}
