/*
 * Checks that windowTitleFromAsset gives "Quorvane v" followed by the trimmed contents of a
 * version file. For a file that is blank after trimming, a file that is missing or a path that is
 * a directory, it gives the bare "Quorvane".
 */
#include "app/window_title.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(WindowTitle, ComesFromTheCompiledInVersion) {
    // QUORVANE_SOURCE_DIR is a string literal joined at compile time, so this reads the same asset
    // the default call uses.
    QFile source(QStringLiteral(QUORVANE_SOURCE_DIR "/assets/VERSION.txt"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(windowTitleFromAsset(), QStringLiteral("Quorvane v") + QString::fromUtf8(source.readAll()).trimmed());
}

TEST(WindowTitle, TrimsAndFallsBack) {
    QTemporaryDir dir;
    auto write = [&](const char *name, const QByteArray &content) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    };
    // Leading blank lines and a trailing CRLF are both trimmed away.
    EXPECT_EQ(windowTitleFromAsset(write("v", " \n2.3.4\r\n")), QStringLiteral("Quorvane v2.3.4"));
    EXPECT_EQ(windowTitleFromAsset(write("empty", " \n")), QStringLiteral("Quorvane"));
    EXPECT_EQ(windowTitleFromAsset(dir.filePath(QStringLiteral("missing"))), QStringLiteral("Quorvane"));
    // A directory cannot be read as a file, so it falls back like a missing file.
    EXPECT_EQ(windowTitleFromAsset(dir.path()), QStringLiteral("Quorvane"));
}
