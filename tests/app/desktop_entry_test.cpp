// `cmake --install` into a prefix of the test's own: the application, its
// Markdown converter where the installed application finds it, the icon in the
// hicolor theme and a desktop entry that the desktop's own validator accepts.
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <map>

namespace {

struct ProcessRun {
    int exitCode = -1;
    QString output;
};

ProcessRun run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProcessRun result;
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// The keys of the entry's main group.
std::map<QString, QString> desktopEntry(const QString &path) {
    std::map<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return keys;
    }
    bool inMain = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[')) {
            inMain = line == QStringLiteral("[Desktop Entry]");
        } else if (inMain && line.contains(u'=')) {
            keys[line.section(u'=', 0, 0)] = line.section(u'=', 1);
        }
    }
    return keys;
}

} // namespace

TEST(DesktopEntry, InstallingPutsTheApplicationInTheDesktopsMenu) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-utils is missing (scripts/install-deps)";
    TempHome home;
    const QString prefix = home.file(QStringLiteral("prefix"));

    const ProcessRun install = run(QStringLiteral(QUORVANE_CMAKE),
                            {QStringLiteral("--install"), QStringLiteral(QUORVANE_BINARY_DIR), QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

    const QFileInfo application(prefix + QStringLiteral("/bin/quorvane"));
    EXPECT_TRUE(application.isFile() && application.isExecutable());
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/libexec/quorvane/quorvane-markdown")).isExecutable());
    const QImage icon(prefix + QStringLiteral("/share/icons/hicolor/256x256/apps/quorvane.png"));
    EXPECT_EQ(icon.size(), QSize(256, 256));

    const QString entryPath = prefix + QStringLiteral("/share/applications/quorvane.desktop");
    const ProcessRun validated = run(validator, {entryPath});
    EXPECT_EQ(validated.exitCode, 0) << validated.output.toStdString();
    EXPECT_FALSE(validated.output.contains(QStringLiteral("error"), Qt::CaseInsensitive)) << validated.output.toStdString();

    const std::map<QString, QString> keys = desktopEntry(entryPath);
    const auto value = [&](const char *key) {
        const auto it = keys.find(QString::fromLatin1(key));
        return it == keys.end() ? QString() : it->second;
    };
    EXPECT_EQ(value("Type"), QStringLiteral("Application"));
    EXPECT_EQ(value("Name"), QStringLiteral("Quorvane"));
    EXPECT_FALSE(value("Comment").isEmpty());
    EXPECT_FALSE(value("Categories").isEmpty());
    // The prefix given when installing, not the one configured.
    EXPECT_EQ(value("Exec"), application.absoluteFilePath());
    EXPECT_EQ(value("Icon"), QStringLiteral("quorvane"));
    // The class of the application's window (the X11 title test finds the
    // window by it), so the desktop matches the running window to its entry.
    EXPECT_EQ(value("StartupWMClass"), QStringLiteral("quorvane"));
}
