#pragma once

// Two or more processes that write to the same files at the same moment: each
// is this test program again, running one writer test (which a plain run
// skips), told its share of the work through the environment.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace racing_writers {

// The variable that names a writer's share; unset in a plain run.
inline const char *const kShare = "RACING_WRITER_SHARE";

// In a writer test: its share, or -1 when the test runs on its own.
inline int share() {
    bool ok = false;
    const int value = qEnvironmentVariable(kShare).toInt(&ok);
    return ok ? value : -1;
}

// In a writer test: says it is ready and waits for the word to go, so that all
// writers start together.
inline void waitForTheStart() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
}

// Runs `test` (a gtest filter naming the writer test) in one process per
// share, all at once; fails the calling test when one does not end well.
inline void run(const QString &test, int shares) {
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int n = 0; n < shares; ++n) {
        auto writer = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kShare), QString::number(n));
        writer->setProcessEnvironment(env);
        writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
        ASSERT_TRUE(writer->waitForStarted(60000));
        writers.push_back(std::move(writer));
    }
    for (auto &writer : writers) {
        QByteArray said;
        while (!said.contains("ready\n")) {
            ASSERT_TRUE(writer->waitForReadyRead(120000)) << "a writer ended before it was ready";
            said += writer->readAllStandardOutput();
        }
    }
    for (auto &writer : writers) {
        writer->write("go\n");
        writer->waitForBytesWritten(60000);
    }
    for (auto &writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(240000)) << "a writer did not end";
        const QByteArray output = writer->readAllStandardOutput();
        EXPECT_EQ(writer->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer->exitCode(), 0) << output.toStdString();
        // A skipped writer test would prove nothing.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

} // namespace racing_writers
