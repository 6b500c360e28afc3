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
#include <functional>
#include <memory>

namespace {

const QRegularExpression &appWindow() {
    static const QRegularExpression window(QStringLiteral(R"(^\s*(0x[0-9a-f]+) .*\("quorvane" "quorvane"\))"),
                                           QRegularExpression::MultilineOption);
    return window;
}

class X11Title : public ApplicationUnderX {
protected:
    // Starts the application on the test's display and in its home, and waits until its top-level window (of class "quorvane")
    // shows and xprop's `arguments` on it give an output that `ready`
    // accepts; that output.
    QString startAndRead(const QStringList &arguments, const std::function<bool(const QString &)> &ready) {
        _app.process.setProcessEnvironment(applicationEnvironment());
        _app.process.setProcessChannelMode(QProcess::ForwardedChannels);
        _app.process.start(_binary, {});
        EXPECT_TRUE(_app.process.waitForStarted(60000));
        QString read;
        EXPECT_TRUE(runUntil(
            [&] {
                if (_app.process.state() == QProcess::NotRunning) {
                    return true;
                }
                const auto match = appWindow().match(runX11Tool(_display, _xwininfo, {"-root", "-children"}));
                if (!match.hasMatch()) {
                    return false;
                }
                const QString id = match.captured(1);
                if (!runX11Tool(_display, _xwininfo, {"-id", id}).contains(QStringLiteral("IsViewable"))) {
                    return false;
                }
                read = runX11Tool(_display, _xprop, QStringList{QStringLiteral("-id"), id} + arguments);
                return ready(read);
            },
            std::chrono::seconds(120)));
        EXPECT_NE(_app.process.state(), QProcess::NotRunning) << "the application ended without a window";
        return read;
    }

    TempHome _home;
    Child _app;
};

} // namespace

TEST_F(X11Title, TheWindowManagerReadsExactlyTheVersionTitle) {
    QFile versionFile(QStringLiteral(QUORVANE_SOURCE_DIR "/assets/VERSION.txt"));
    ASSERT_TRUE(versionFile.open(QIODevice::ReadOnly));
    const QString expected = QStringLiteral("Quorvane v") + QString::fromUtf8(versionFile.readAll()).trimmed();

    // The application in a home of its own, where a crashed write of the
    // credentials file left a temporary behind.
    ASSERT_TRUE(QDir().mkpath(_home.file(QStringLiteral(".config/quorvane"))));
    const QString leftover = _home.file(QStringLiteral(".config/quorvane/.credentials.json.tmp-5kq2"));
    {
        QFile file(leftover);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"ssh_password_1\":\"secret\"}");
    }
    // Once the window shows with both of its names set.
    const QString properties =
        startAndRead({QStringLiteral("WM_NAME"), QStringLiteral("_NET_WM_NAME")}, [](const QString &read) {
            return read.contains(QStringLiteral("WM_NAME(")) && read.contains(QStringLiteral("_NET_WM_NAME("));
        });
    ASSERT_FALSE(HasFailure());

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
TEST_F(X11Title, TheWindowManagerReadsTheApplicationIcon) {
    const QImage asset = QImage(QStringLiteral(QUORVANE_SOURCE_DIR "/assets/icons/icon.png"))
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(asset.size(), QSize(256, 256));
    const QString property = startAndRead(
        {QStringLiteral("-len"), QStringLiteral("1000000"), QStringLiteral("-f"), QStringLiteral("_NET_WM_ICON"),
         QStringLiteral("32c"), QStringLiteral("_NET_WM_ICON")},
        [](const QString &read) { return read.contains(QStringLiteral("_NET_WM_ICON(CARDINAL) = ")); });
    ASSERT_FALSE(HasFailure());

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
