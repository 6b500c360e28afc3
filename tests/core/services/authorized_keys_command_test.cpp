#include "core/services/authorized_keys_command.h"
#include "lib/async/errors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <optional>

namespace {

const QString line = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG1vY2sga2V5IGZvciB0ZXN0cw==");

// Runs the command with `shell` in a home of its own; gives the exit status.
int runIn(const QString &shell, const QString &home, const QString &command) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    process.start(shell, {QStringLiteral("-c"), command});
    if (!process.waitForFinished(30000)) {
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

TEST(AuthorizedKeysCommand, AcceptsOnlyPlainKeyLines) {
    const QList<std::pair<QString, bool>> cases = {
        {line, true},
        {QStringLiteral("ecdsa-sha2-nistp256 AAAAE2VjZHNh"), true},
        {line + QStringLiteral(" comment"), false},
        {line + QStringLiteral("\n"), false},
        {QStringLiteral("ssh-rsa AAAA'; rm -rf ~; '"), false},
        {QStringLiteral("ssh-rsa  AAAA"), false},
        {QStringLiteral("ssh-rsa"), false},
        {QString(), false},
    };
    for (const auto &[text, ok] : cases) {
        EXPECT_EQ(isPublicKeyLine(text), ok) << text.toStdString();
        if (!ok) {
            EXPECT_THROW(authorizedKeysCommand(text), AppError) << text.toStdString();
        }
    }
}

// The file each shell leaves behind, byte for byte, for every starting state.
TEST(AuthorizedKeysCommand, ExactBytesUnderShAndDash) {
    const QByteArray ours = line.toLatin1() + '\n';
    struct Case {
        const char *name;
        std::optional<QByteArray> before; // absent: no file
        QByteArray after;
    };
    const QList<Case> cases = {
        {"missing", std::nullopt, ours},
        {"empty", QByteArray(), ours},
        {"ends with LF", "ssh-rsa AAAAother\n", "ssh-rsa AAAAother\n" + ours},
        {"no final LF", "ssh-rsa AAAAother", "ssh-rsa AAAAother\n" + ours},
        {"CRLF", "ssh-rsa AAAAother\r\n", "ssh-rsa AAAAother\r\n" + ours},
        {"already there", "a\n" + ours + "b\n", "a\n" + ours + "b\n"},
        {"already there, last, no LF", "a\n" + line.toLatin1(), "a\n" + line.toLatin1()},
    };
    const QString command = authorizedKeysCommand(line);
    for (const QString &shell : {QStringLiteral("/bin/sh"), QStringLiteral("/bin/dash"), QStringLiteral("/bin/bash")}) {
        if (!QFileInfo::exists(shell)) {
            continue;
        }
        for (const Case &c : cases) {
            QTemporaryDir home;
            const QString file = home.filePath(QStringLiteral(".ssh/authorized_keys"));
            if (c.before) {
                ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".ssh")));
                QFile out(file);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(*c.before);
            }
            ASSERT_EQ(runIn(shell, home.path(), command), 0) << shell.toStdString() << " " << c.name;
            QFile in(file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(in.readAll(), c.after) << shell.toStdString() << " " << c.name;
            EXPECT_EQ(QFileInfo(file).permissions() & 0x7777,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser)
                << c.name;
            const QFileInfo dir(home.filePath(QStringLiteral(".ssh")));
            EXPECT_EQ(dir.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
                      QFileDevice::Permissions()) << c.name;
        }
        // A directory where the file should be: the command fails.
        QTemporaryDir home;
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".ssh/authorized_keys")));
        EXPECT_NE(runIn(shell, home.path(), command), 0) << shell.toStdString();
    }
}
