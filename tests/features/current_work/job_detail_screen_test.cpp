// The job screen against a real sshd with screen and tmux: the road from
// opening a job to typing into the tool, the password prompt, the races of
// one screen's runs, time-outs, the end of the tool and the wake lock.
#include "screen_harness.h"

#include "features/current_work/job_sheets.h"
#include "lib/terminal/view/terminal_view.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/ssh_password_dialog.h"
#include "shared/widgets/text_field.h"

#include "support/fake_screensaver.h"
#include "support/tcp_peers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

class JobScreenTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    static int sshdLogins() {
        return int(sshd->log().count(QRegularExpression(QStringLiteral("Accepted (publickey|password) for"))));
    }

    // An agent that logs in with the client key, and a job for it.
    std::pair<qint64, qint64> keyAgentWithJob(ScreenHarness &h, const QString &name, const QString &manager,
                                              const QString &tool = QStringLiteral("sh")) {
        const qint64 agentId = h.addAgent(sshdAgent(*sshd, name, manager, tool));
        await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
        return {agentId, h.addJob(jobOf(agentId))};
    }

    static bool attached(JobDetailScreen *screen) {
        return screen && screen->isConnected() && screen->terminal() &&
               screen->connectionState() == JobConnectionState::attached;
    }

    // Types into the terminal view as the keyboard would.
    static void typeInto(JobDetailScreen *screen, const QString &text) {
        QWidget *view = reinterpret_cast<QWidget *>(screen->terminal()->view());
        for (QChar ch : text) {
            const int key = ch == QLatin1Char('\r') ? Qt::Key_Return : 0;
            ui::key(view, key, Qt::NoModifier, ch == QLatin1Char('\r') ? QStringLiteral("\r") : QString(ch));
        }
    }

    static inline SshdFixture *sshd = nullptr;
};

SshPasswordDialog *openPrompt(ScreenHarness &h) {
    if (!h.overlays->top()) {
        return nullptr;
    }
    return qobject_cast<SshPasswordDialog *>(h.overlays->top()->content());
}

} // namespace

TEST_F(JobScreenTest, OpeningAJobAttachesTypingReachesTheHostAndReopeningKeepsTheSession) {
    ScreenHarness h;
    const auto [agentId, jobId] = keyAgentWithJob(h, QStringLiteral("Road Box"), QStringLiteral("tmux"),
                                                  QStringLiteral("echo TOOL-READY; exec sh"));
    const int loginsBefore = sshdLogins();
    JobDetailScreen *screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return attached(screen); }, 40s)) << screen->error().value_or(QString()).toStdString();
    EXPECT_EQ(h.window->findChild<QWidget *>(QStringLiteral("appBarTitle"))->property("text").toString().isEmpty(), false);
    // What the tool printed before the attach comes with tmux's redraw.
    runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("TOOL-READY")); }, 5s);

    // The job: running, "Connected to" the agent, and its connection time.
    ASSERT_TRUE(runUntil([&] {
        const auto job = h.job(jobId);
        return job && job->status == u"running" && job->summary == QStringLiteral("Connected to Road Box");
    }, 20s));
    const auto connected = waitFor(h.context->jobRepoProvider().getLastConnectedByAgent());
    EXPECT_TRUE(connected.contains(agentId));

    // Typing reaches the host; the size the host sees is the view's, after
    // the first report forced the redraw.
    typeInto(screen, QStringLiteral("echo $((6*7))x\r"));
    ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("42x")); }, 20s))
        << screenText(screen->terminal()).toStdString();
    const Terminal &term = screen->terminal()->terminal();
    // tmux keeps the last row for its status line.
    const QString size = QStringLiteral("%1 %2").arg(term.rows() - 1).arg(term.cols());
    // (Past the redraw nudge's 150 ms, which puts back the size it began with.)
    runUntil([] { return false; }, 500ms);
    screen->handleTerminalResize(term.cols(), term.rows());
    runUntil([] { return false; }, 300ms);
    typeInto(screen, QStringLiteral("stty size\r"));
    ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(size); }, 20s))
        << size.toStdString() << "\n" << screenText(screen->terminal()).toStdString();

    // Leaving keeps the session; coming back attaches to it, no new login.
    const auto sessions = h.context->sshServiceProvider().sessions();
    ASSERT_EQ(sessions.size(), 1);
    const int logins = sshdLogins();
    EXPECT_EQ(logins, loginsBefore + 1);
    h.go(QStringLiteral("/"));
    ASSERT_TRUE(runUntil([&] { return h.list() != nullptr; }));
    EXPECT_TRUE(h.context->sshServiceProvider().isConnected(QStringLiteral("Road_Box")));
    screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return attached(screen); }, 40s));
    EXPECT_EQ(h.context->sshServiceProvider().sessions().front().second, sessions.front().second);
    EXPECT_EQ(sshdLogins(), logins);
    typeInto(screen, QStringLiteral("echo again$((1+1))\r"));
    EXPECT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("again2")); }, 20s));
}

TEST_F(JobScreenTest, AMissingPasswordIsAskedForStoredAndNeverShownOrLogged) {
    if (!sshd->hasPasswordUser()) {
        GTEST_SKIP() << "password logins need root for the throwaway user";
    }
    static QStringList *captured = new QStringList();
    captured->clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        captured->append(text);
    });
    const QString password = sshd->user().password;
    {
        ScreenHarness h;
        h.context->logTrafficProvider().set(true);
        const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Pw Box"), QStringLiteral("screen")));
        const qint64 jobId = h.addJob(jobOf(agentId));

        // Cancel: the failed view with the service's text, the job in error.
        JobDetailScreen *screen = h.openJob(jobId);
        ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s));
        SshPasswordDialog *dialog = openPrompt(h);
        EXPECT_FALSE(dialog->connectButton()->isEnabled());
        ui::key(dialog->field()->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(openPrompt(h), dialog); // Enter on an empty field does nothing
        dialog->cancelButton()->click();
        ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 20s));
        EXPECT_EQ(screen->error(), QStringLiteral("No credentials saved for this agent."));
        ASSERT_TRUE(runUntil([&] { return h.job(jobId)->status == u"error"; }));
        EXPECT_EQ(h.job(jobId)->summary, QStringLiteral("No credentials saved for this agent."));

        // Retry, type the password: stored (mode 600), then attached.
        screen->reconnect();
        ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s));
        dialog = openPrompt(h);
        dialog->field()->lineEdit()->insert(password);
        EXPECT_TRUE(dialog->connectButton()->isEnabled());
        EXPECT_EQ(dialog->field()->lineEdit()->echoMode(), QLineEdit::Password);
        ui::key(dialog->field()->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return attached(screen); }, 40s)) << screen->error().value_or(QString()).toStdString();
        EXPECT_EQ(await(SecureStorageService().getSshPassword(agentId)), password);
        EXPECT_TRUE(screen->isSessionLogged());
        typeInto(screen, QStringLiteral("echo typed-$((2+3))\r"));
        ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("typed-5")); }, 20s));

        // Nowhere else: no widget text, tooltip or field holds it.
        for (QWidget *widget : QApplication::allWidgets()) {
            QString texts = widget->toolTip() + widget->property("text").toString();
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                texts += label->text();
            }
            if (auto *line = qobject_cast<QLineEdit *>(widget)) {
                texts += line->text();
            }
            EXPECT_FALSE(texts.contains(password)) << widget->metaObject()->className();
        }
        // Files: only the credentials file holds it, with mode 600; the
        // database, the preferences and the session log do not.
        QStringList holders;
        QDirIterator files(h.home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            if (file.readAll().contains(password.toUtf8())) {
                holders << path;
                struct stat st {};
                ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
            }
        }
        EXPECT_EQ(holders.size(), 1) << holders.join(QLatin1Char(' ')).toStdString();
        QDir logs(h.home.file(QStringLiteral(".quorvane/logs")));
        EXPECT_FALSE(logs.entryList({QStringLiteral("*.log")}, QDir::Files).isEmpty());
    }
    qInstallMessageHandler(previous);
    for (const QString &line : std::as_const(*captured)) {
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
    }
}

TEST_F(JobScreenTest, RunsOfOneScreenNeverTreadOnEachOther) {
    struct Case {
        const char *name;
        std::function<void(JobScreenTest &, ScreenHarness &)> run;
    };
    const Case cases[] = {
        {"a second Connect during the attempt joins it: one login, one claim, output read aloud once",
         [](JobScreenTest &t, ScreenHarness &h) {
             await(h.context->ttsEnabledProvider().set(true));
             const auto [agentId, jobId] = t.keyAgentWithJob(h, QStringLiteral("Twice"), QStringLiteral("screen"));
             const int logins = sshdLogins();
             JobDetailScreen *screen = h.openJob(jobId);
             ASSERT_TRUE(runUntil([&] { return screen->isConnecting(); }, 20s));
             screen->toggleConnection();
             ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
             EXPECT_EQ(sshdLogins(), logins + 1);
             EXPECT_EQ(h.context->sshServiceProvider().sessions().size(), 1);
             EXPECT_TRUE(h.context->wakeLockProvider().isEnabled(screen->wakeLockOwner()));
             typeInto(screen, QStringLiteral("echo SPO''KEN\r"));
             ASSERT_TRUE(runUntil([&] {
                 return h.context->ttsServiceProvider().bufferedText().contains(QStringLiteral("SPOKEN"));
             }, 20s));
             EXPECT_EQ(h.context->ttsServiceProvider().bufferedText().count(QStringLiteral("SPOKEN")), 1)
                 << h.context->ttsServiceProvider().bufferedText().toStdString();
         }},
        {"a second Connect while credentials are missing asks once",
         [](JobScreenTest &, ScreenHarness &h) {
             const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("NoCreds"), QStringLiteral("screen")));
             JobDetailScreen *screen = h.openJob(h.addJob(jobOf(agentId)));
             ASSERT_TRUE(screen->isRunInProgress());
             screen->toggleConnection();
             ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s));
             screen->toggleConnection(); // also with the prompt open
             runUntil([] { return false; }, 500ms);
             EXPECT_EQ(h.overlays->count(), 1);
             openPrompt(h)->cancelButton()->click();
             ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 20s));
             EXPECT_EQ(h.overlays->count(), 0);
         }},
        {"a return to the front while the prompt is open starts nothing",
         [](JobScreenTest &, ScreenHarness &h) {
             const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Resume"), QStringLiteral("screen")));
             JobDetailScreen *screen = h.openJob(h.addJob(jobOf(agentId)));
             ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s))
                 << "overlays " << h.overlays->count() << " state " << int(screen->connectionState()) << " run "
                 << screen->isRunInProgress() << " error " << screen->error().value_or(QString()).toStdString();
             SshPasswordDialog *dialog = openPrompt(h);
             h.context->appLifecycleProvider().setState(AppLifecycleState::hidden);
             h.context->appLifecycleProvider().setState(AppLifecycleState::resumed);
             runUntil([] { return false; }, 500ms);
             EXPECT_EQ(h.overlays->count(), 1);
             EXPECT_EQ(openPrompt(h), dialog);
             EXPECT_TRUE(screen->isRunInProgress());
         }},
        {"Disconnect during a Reconnect's end script ends disconnected, without a new session",
         [](JobScreenTest &t, ScreenHarness &h) {
             Agent agent = sshdAgent(*sshd, QStringLiteral("Slow End"), QStringLiteral("tmux"));
             agent.endScript = QStringLiteral("sleep 2");
             const qint64 agentId = h.addAgent(agent);
             await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
             const qint64 jobId = h.addJob(jobOf(agentId));
             JobDetailScreen *screen = h.openJob(jobId);
             ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
             screen->reconnect();
             runUntil([] { return false; }, 300ms);
             screen->disconnectSession();
             ASSERT_TRUE(runUntil([&] { return !screen->isRunInProgress(); }, 40s));
             runUntil([] { return false; }, 1500ms);
             EXPECT_EQ(screen->connectionState(), JobConnectionState::notConnected);
             EXPECT_TRUE(h.context->sshServiceProvider().sessions().isEmpty());
             ASSERT_TRUE(runUntil([&] { return h.job(jobId)->summary == QStringLiteral("Disconnected"); }));
             EXPECT_EQ(h.job(jobId)->status, QStringLiteral("idle"));
             Q_UNUSED(t);
         }},
        {"leaving during the attempt still records the connection",
         [](JobScreenTest &t, ScreenHarness &h) {
             const auto [agentId, jobId] = t.keyAgentWithJob(h, QStringLiteral("Gone Early"), QStringLiteral("screen"));
             JobDetailScreen *screen = h.openJob(jobId);
             ASSERT_TRUE(runUntil([&] { return screen->isConnecting(); }, 20s));
             h.go(QStringLiteral("/"));
             ASSERT_TRUE(runUntil([&] {
                 const auto job = h.job(jobId);
                 return job && job->status == u"running" && job->summary == QStringLiteral("Connected to Gone Early");
             }, 40s));
             EXPECT_TRUE(runUntil([&] {
                 return waitFor(h.context->jobRepoProvider().getLastConnectedByAgent()).contains(agentId);
             }, 20s));
             EXPECT_TRUE(h.context->sshServiceProvider().isConnected(QStringLiteral("Gone_Early")));
         }},
        {"leaving during Disconnect still records it",
         [](JobScreenTest &t, ScreenHarness &h) {
             const auto [agentId, jobId] = t.keyAgentWithJob(h, QStringLiteral("Gone Late"), QStringLiteral("screen"));
             JobDetailScreen *screen = h.openJob(jobId);
             ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
             screen->disconnectSession();
             h.go(QStringLiteral("/"));
             ASSERT_TRUE(runUntil([&] { return h.job(jobId)->summary == QStringLiteral("Disconnected"); }, 40s));
             EXPECT_EQ(h.job(jobId)->status, QStringLiteral("idle"));
             Q_UNUSED(agentId);
         }},
        {"leaving with the prompt open closes it and records the failure",
         [](JobScreenTest &, ScreenHarness &h) {
             const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Prompt Gone"), QStringLiteral("screen")));
             const qint64 jobId = h.addJob(jobOf(agentId));
             h.openJob(jobId);
             ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s));
             h.go(QStringLiteral("/"));
             ASSERT_TRUE(runUntil([&] { return h.overlays->count() == 0; }, 10s));
             ASSERT_TRUE(runUntil([&] { return h.job(jobId)->status == u"error"; }, 20s));
             EXPECT_FALSE(await(SecureStorageService().getSshPassword(agentId)).has_value());
         }},
        {"leaving with the text sheet open closes it; two Enters send once",
         [](JobScreenTest &t, ScreenHarness &h) {
             await(h.context->logTrafficProvider().set(true));
             const auto [agentId, jobId] = t.keyAgentWithJob(h, QStringLiteral("Sheet Box"), QStringLiteral("screen"));
             JobDetailScreen *screen = h.openJob(jobId);
             ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
             screen->showVoiceInput();
             ASSERT_EQ(h.overlays->count(), 1);
             auto *sheet = qobject_cast<VoiceInputSheet *>(h.overlays->top()->content());
             ASSERT_TRUE(sheet);
             sheet->field()->setText(QStringLiteral("echo once-$((3*3))"));
             ui::key(sheet->field(), Qt::Key_Return);
             ui::key(sheet->field(), Qt::Key_Return);
             typeInto(screen, QStringLiteral("\r"));
             ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("once-9")); }, 20s));
             ASSERT_TRUE(runUntil([&] { return h.overlays->count() == 0; }, 10s));
             // The log file holds the sent text once.
             QString log;
             QDirIterator files(h.home.file(QStringLiteral(".quorvane/logs")), {QStringLiteral("*.log")}, QDir::Files);
             while (files.hasNext()) {
                 QFile file(files.next());
                 if (file.open(QIODevice::ReadOnly)) {
                     log += QString::fromUtf8(file.readAll());
                 }
             }
             EXPECT_EQ(log.count(QStringLiteral("[SENT] echo once-$((3*3))")), 1) << log.toStdString();
             screen->showVoiceInput();
             ASSERT_EQ(h.overlays->count(), 1);
             h.go(QStringLiteral("/"));
             EXPECT_TRUE(runUntil([&] { return h.overlays->count() == 0; }, 10s));
             Q_UNUSED(agentId);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScreenHarness h;
        c.run(*this, h);
    }
}

TEST_F(JobScreenTest, AHostThatNeverAnswersTimesOut) {
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    JobScreenOptions options;
    options.connectLimit = 1500ms;
    ScreenHarness h(options);
    Agent agent = sshdAgent(*sshd, QStringLiteral("Silent"), QStringLiteral("screen"));
    agent.port = silent.port();
    const qint64 agentId = h.addAgent(agent);
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    const qint64 jobId = h.addJob(jobOf(agentId));
    JobDetailScreen *screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 20s));
    EXPECT_EQ(screen->error(), QStringLiteral("Connection timed out. Tap Retry to try again."));
    ASSERT_TRUE(runUntil([&] { return h.job(jobId)->status == u"error"; }));
    EXPECT_EQ(h.job(jobId)->summary, QStringLiteral("Connection timed out. Tap Retry to try again."));
    auto *retry = h.window->findChild<Button *>(QStringLiteral("actionRetry"));
    ASSERT_TRUE(retry && retry->isVisible());
}

TEST_F(JobScreenTest, WhenTheToolEndsTheScreenKeepsItsLastOutputAndAReturnToTheFrontReconnects) {
    ScreenHarness h;
    const auto [agentId, jobId] = keyAgentWithJob(h, QStringLiteral("Ends"), QStringLiteral("none"));
    JobDetailScreen *screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
    ASSERT_TRUE(runUntil([&] { return h.job(jobId)->status == u"running"; }));
    typeInto(screen, QStringLiteral("echo last-$((4*4)); exit\r"));
    ASSERT_TRUE(runUntil([&] { return !screen->isConnected(); }, 20s));
    EXPECT_FALSE(h.context->wakeLockProvider().isEnabled(screen->wakeLockOwner()));
    EXPECT_EQ(screen->connectionState(), JobConnectionState::attached); // the terminal stays
    ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("Connection closed")); }, 10s));
    EXPECT_TRUE(screenText(screen->terminal()).contains(QStringLiteral("last-16")));
    EXPECT_EQ(h.job(jobId)->status, QStringLiteral("running")); // no write
    EXPECT_EQ(screen->action("terminalConnectToggle")->toolTip(), QStringLiteral("Connect"));
    EXPECT_TRUE(screen->action("terminalReconnect")->isHidden());

    const int logins = sshdLogins();
    h.context->appLifecycleProvider().setState(AppLifecycleState::inactive);
    h.context->appLifecycleProvider().setState(AppLifecycleState::resumed);
    ASSERT_TRUE(runUntil([&] { return attached(screen) && screen->isConnected() && !screen->isRunInProgress(); }, 40s));
    EXPECT_EQ(sshdLogins(), logins + 1);
    Q_UNUSED(agentId);
}

TEST_F(JobScreenTest, EachScreenHoldsItsOwnWakeLockClaim) {
    ScreenSaverOnBus saver;
    ASSERT_TRUE(saver.ready()) << "dbus-run-session did not start";
    {
        ScreenHarness h({}, saver.address());
        const auto [a1, job1] = keyAgentWithJob(h, QStringLiteral("Lock One"), QStringLiteral("screen"));
        const auto [a2, job2] = keyAgentWithJob(h, QStringLiteral("Lock Two"), QStringLiteral("screen"));
        JobDetailScreen *first = h.openJob(job1);
        ASSERT_TRUE(runUntil([&] { return attached(first) && !first->isRunInProgress(); }, 40s));
        JobDetailScreen *second = h.openJob(job2);
        ASSERT_TRUE(runUntil([&] { return attached(second) && !second->isRunInProgress(); }, 40s));
        ASSERT_TRUE(runUntil([&] { return saver.fake.active.size() == 2; }));
        second->disconnectSession();
        ASSERT_TRUE(runUntil([&] { return saver.fake.active.size() == 1; }, 20s));
        h.pop();
        ASSERT_TRUE(runUntil([&] { return h.jobScreen() == first; }));
        h.go(QStringLiteral("/")); // the first screen goes: its claim too
        ASSERT_TRUE(runUntil([&] { return saver.fake.active.isEmpty(); }, 20s));
        Q_UNUSED(a1);
        Q_UNUSED(a2);
    }
    EXPECT_EQ(saver.fake.calls.count(QStringLiteral("Inhibit")), 2);
}
