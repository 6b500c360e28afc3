// The real application started twice on one home under a real X server
// without a window manager: the second start ends at once, with success, and
// the window of the first comes up from under another window.
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace {

const QString kAppClass = QStringLiteral(R"("quorvane" "quorvane")");
const QString kCoverClass = QStringLiteral(R"("xmessage" "Xmessage")");

class OneCopy : public ApplicationUnderX {
protected:
    void SetUp() override {
        ApplicationUnderX::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        _xmessage = QStandardPaths::findExecutable(QStringLiteral("xmessage"));
        ASSERT_FALSE(_xmessage.isEmpty()) << "x11-utils is missing (scripts/install-deps)";
    }

    // The application on the test's home, on the test's display.
    std::unique_ptr<Child> start() {
        auto app = std::make_unique<Child>();
        app->process.setProcessEnvironment(applicationEnvironment());
        app->process.setProcessChannelMode(QProcess::ForwardedChannels);
        app->process.start(_binary, {});
        EXPECT_TRUE(app->process.waitForStarted(60000));
        return app;
    }

    // The shown top-level window of the class, once there is one (empty when
    // none came, or when `alive` ended first).
    QString waitForWindow(const QString &windowClass, const Child &alive) {
        QString found;
        runUntil(
            [&] {
                if (alive.process.state() == QProcess::NotRunning) {
                    return true;
                }
                for (const QString &id : topLevelWindows(_display, _xwininfo, windowClass)) {
                    if (windowIsViewable(_display, _xwininfo, id)) {
                        found = id;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(120));
        return found;
    }

    // The position of the window in the stack (higher is nearer the top), -1
    // when it is not there.
    int stackPosition(const QString &id) {
        const QStringList all = topLevelWindows(_display, _xwininfo);
        return static_cast<int>(all.indexOf(id));
    }

    // With `running` shown under another window, a second start on the same
    // home exits 0 and the running window comes up over the other one.
    void secondStartRaises(Child &running) {
        const QString window = waitForWindow(kAppClass, running);
        ASSERT_FALSE(window.isEmpty()) << "the running copy shows no window";

        // Another client's window over the whole screen, above ours.
        Child cover;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        cover.process.setProcessEnvironment(env);
        cover.process.start(_xmessage, {QStringLiteral("-geometry"), QStringLiteral("1280x800+0+0"),
                                        QStringLiteral("over the application")});
        ASSERT_TRUE(cover.process.waitForStarted(60000));
        const QString over = waitForWindow(kCoverClass, cover);
        ASSERT_FALSE(over.isEmpty()) << "xmessage shows no window";
        ASSERT_GT(stackPosition(over), stackPosition(window));

        auto second = start();
        ASSERT_TRUE(second->process.waitForFinished(120000)) << "the second start did not end";
        EXPECT_EQ(second->process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->process.exitCode(), 0);

        EXPECT_TRUE(runUntil([&] { return stackPosition(window) > stackPosition(over); }, std::chrono::seconds(60)))
            << "the running window stayed under the other one";
        EXPECT_EQ(running.process.state(), QProcess::Running);
        // The second start made no window of its own.
        int shown = 0;
        for (const QString &id : topLevelWindows(_display, _xwininfo, kAppClass)) {
            shown += windowIsViewable(_display, _xwininfo, id) ? 1 : 0;
        }
        EXPECT_EQ(shown, 1);
    }

    QString _xmessage;
    TempHome _home;
};

} // namespace

TEST_F(OneCopy, ASecondStartOnTheSameHomeRaisesTheRunningWindowAndExits) {
    auto first = start();
    secondStartRaises(*first);
}

TEST_F(OneCopy, TheLockOfAKilledCopyIsTakenOver) {
    auto killed = start();
    ASSERT_FALSE(waitForWindow(kAppClass, *killed).isEmpty());
    killed->process.kill();
    ASSERT_TRUE(killed->process.waitForFinished(60000));
    ASSERT_TRUE(QFile::exists(_home.file(QStringLiteral(".config/quorvane/instance.lock"))));

    // The next start runs in its place, and a start after it hands over to it.
    auto next = start();
    secondStartRaises(*next);
}

TEST_F(OneCopy, CopiesOnDifferentHomesRunSideBySide) {
    auto first = start();
    ASSERT_FALSE(waitForWindow(kAppClass, *first).isEmpty());
    TempHome otherHome;  // HOME and the XDG directories point into it from here on
    auto other = start();
    EXPECT_TRUE(runUntil(
        [&] {
            if (other->process.state() == QProcess::NotRunning) {
                return true;
            }
            int shown = 0;
            for (const QString &id : topLevelWindows(_display, _xwininfo, kAppClass)) {
                shown += windowIsViewable(_display, _xwininfo, id) ? 1 : 0;
            }
            return shown == 2;
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(other->process.state(), QProcess::Running);
    EXPECT_EQ(first->process.state(), QProcess::Running);
}
