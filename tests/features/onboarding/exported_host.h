#pragma once

// A first start against a real host that holds an exported configuration:
// the test sshd, whose throwaway user's home takes the exported files, and a
// real context (SQLite file, preferences) in a temporary HOME.
#include "core/providers/app_context.h"
#include "shared/animations.h"

#include "support/app_context_home.h"
#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// Whether the preferences file at `path` holds the mark of a finished first
// start.
inline bool firstRunMarked(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("first_run_complete")).toBool();
}

class ExportedHostTest : public ::testing::Test {
protected:
    // A fixture that adds to this returns when IsSkipped() or
    // HasFatalFailure() after calling it.
    void SetUp() override {
        if (!SshdFixture::runningAsRoot()) {
            GTEST_SKIP() << "needs the throwaway user (root)";
        }
        animations::setEnabled(false);
        sshd = std::make_unique<SshdFixture>();
        options = contextOptionsIn(home);
        context = std::make_unique<AppContext>(options);
    }

    // Writes a file into the remote user's home, owned by that user.
    void writeRemote(const QString &relative, const QByteArray &data) {
        const QString path = sshd->user().home + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        chownTree();
    }

    // Hands the exported tree in the remote home to the remote user.
    void chownTree() {
        runProgram(QStringLiteral("chown"),
                   {QStringLiteral("-R"), sshd->user().name, sshd->user().home + QStringLiteral("/.quorvane")});
    }

    // An exported agent file for `host`:`port`, logging in as "dev".
    static QByteArray agentFile(const QString &host, int port) {
        return QStringLiteral(R"({"name": null, "agent_type": "claude", "host": "%1", "port": %2, "username": "dev"})")
            .arg(host)
            .arg(port)
            .toUtf8();
    }

    bool firstRunComplete() const { return firstRunMarked(options.preferencesPath); }

    TempHome home;
    std::unique_ptr<SshdFixture> sshd;
    AppContextOptions options;
    std::unique_ptr<AppContext> context;
};
