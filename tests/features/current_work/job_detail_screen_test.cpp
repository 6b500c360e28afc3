// The job screen against a real sshd with screen and tmux: the road from
// opening a job to typing into the tool, the password prompt, the races of
// one screen's runs, time-outs, the end of the tool and the wake lock.
#include "screen_harness.h"

#include "lib/files/shell_quoting.h"
#include "features/current_work/current_work_cards.h"
#include "features/current_work/job_detail_model.h"
#include "features/current_work/job_sheets.h"
#include "features/projects/project_detail_screen.h"
#include "features/projects/projects_model.h"
#include "shared/format.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/status_indicators.h"
#include "shared/theme_controller.h"
#include "shared/widgets/forward_status_chip.h"
#include "shared/widgets/themed.h"
#include "lib/terminal/view/terminal_view.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/ssh_password_dialog.h"
#include "shared/widgets/text_field.h"

#include "support/fake_screensaver.h"
#include "support/tcp_peers.h"
#include "support/user_input.h"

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

// Fixture shared by every job-screen test here: one sshd serves the whole suite, so its log, its
// user's home and its login count carry over from test to test, and each test works with
// differences and fresh agent names.
class JobScreenTest : public ::testing::Test {
public:
    // Starts the sshd once, before the first test of the suite; every test below reaches it
    // through the static pointer.
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    // Deletes the suite's sshd after the last test and clears the pointer so no later code reaches
    // a deleted fixture.
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    // Counts the successful logins in the sshd log, by key or by password. The log covers the
    // whole suite, so callers read the count before and after an action and compare; for example,
    // 7 before opening a job and 8 after means one new login.
    static int sshdLogins() {
        return int(sshd->log().count(QRegularExpression(QStringLiteral("Accepted (publickey|password) for"))));
    }

    // An agent that logs in with the client key, and a job for it.
    std::pair<qint64, qint64> keyAgentWithJob(ScreenHarness &h, const QString &name, const QString &manager,
                                              const QString &tool = QStringLiteral("sh")) {
        // Adds an sshd agent with the given session manager and tool command, then saves the
        // fixture's client private key under the new agent's id. The job is added last, and the
        // pair comes back as {agentId, jobId}.
        const qint64 agentId = h.addAgent(sshdAgent(*sshd, name, manager, tool));
        // Awaited so that the key is stored before any screen opens the job; the screen's first
        // attempt would otherwise find no credentials and open the password prompt.
        await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
        return {agentId, h.addJob(jobOf(agentId))};
    }

    // True only once the screen exists, reports a connection, has a terminal and is in the
    // attached state; a null screen gives false rather than a crash.
    static bool attached(JobDetailScreen *screen) {
        return screen && screen->isConnected() && screen->terminal() &&
               screen->connectionState() == JobConnectionState::attached;
    }

    // Types on the keyboard of the screen's window (brought to the front
    // first): the keys go to whatever holds the focus, the terminal when
    // the screen is right.
    static void typeInto(JobDetailScreen *screen, const QString &text) {
        // Shows the window only when it is not already the focused window, because key events go
        // to the focused window. The ASSERT inside a void helper ends only this helper on failure.
        if (QGuiApplication::focusWindow() != screen->window()->windowHandle()) {
            ASSERT_TRUE(user::showWindow(screen->window()));
        }
        // Each character is sent on its own. A carriage return is pressed as the Return key and
        // every other character is typed as text.
        for (QChar ch : text) {
            if (ch == QLatin1Char('\r')) {
                user::key(screen, Qt::Key_Return);
            } else {
                user::type(screen, QString(ch));
            }
        }
    }

    // Null outside the suite; it is set in SetUpTestSuite and cleared in TearDownTestSuite.
    static inline SshdFixture *sshd = nullptr;
};

// Gives the password dialog when it is the top overlay. With no overlay, or with another sheet on
// top, the qobject_cast yields null, and callers wait on that to see the prompt open or close.
SshPasswordDialog *openPrompt(ScreenHarness &h) {
    if (!h.overlays->top()) {
        return nullptr;
    }
    return qobject_cast<SshPasswordDialog *>(h.overlays->top()->content());
}

} // namespace

TEST_F(JobScreenTest, OpeningAJobAttachesTypingReachesTheHostAndReopeningKeepsTheSession) {
    ScreenHarness h;
    // The tool prints a marker and then execs sh, so the shell takes the tool's place and the
    // commands typed later run in that shell under tmux.
    const auto [agentId, jobId] = keyAgentWithJob(h, QStringLiteral("Road Box"), QStringLiteral("tmux"),
                                                  QStringLiteral("echo TOOL-READY; exec sh"));
    // Read after the agent is set up, so the single login expected below is the one this open
    // makes.
    const int loginsBefore = sshdLogins();
    JobDetailScreen *screen = h.openJob(jobId);
    // On failure the screen's error text, or an empty string, is printed with the assertion.
    ASSERT_TRUE(runUntil([&] { return attached(screen); }, 40s)) << screen->error().value_or(QString()).toStdString();
    EXPECT_EQ(h.window->findChild<QWidget *>(QStringLiteral("appBarTitle"))->property("text").toString().isEmpty(), false);
    // What the tool printed before the attach comes with tmux's redraw.
    runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("TOOL-READY")); }, 5s);

    // The job: running, "Connected to" the agent, and its connection time.
    ASSERT_TRUE(runUntil([&] {
        // The job is read again on each poll, because the status and summary are written while the
        // loop runs.
        const auto job = h.job(jobId);
        return job && job->status == u"running" && job->summary == QStringLiteral("Connected to Road Box");
    }, 20s));
    // The connection time is its own write, after the status.
    EXPECT_TRUE(runUntil([&] {
        // The last-connected map is keyed by agent id; it only holds this agent after the
        // connection time has been written.
        return waitFor(h.context->jobRepoProvider().getLastConnectedByAgent()).contains(agentId);
    }, 20s));

    // Typing reaches the host; the size the host sees is the view's, after
    // the first report forced the redraw.
    typeInto(screen, QStringLiteral("echo $((6*7))x\r"));
    ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("42x")); }, 20s))
        << screenText(screen->terminal()).toStdString();
    const Terminal &term = screen->terminal()->terminal();
    // tmux keeps the last row for its status line.
    const QString size = QStringLiteral("%1 %2").arg(term.rows() - 1).arg(term.cols());
    // (Past the redraw nudge's 150 ms.)
    runUntil([] { return false; }, 500ms);
    // Reports the view's current size again after the first report's redraw nudge is over, so the
    // host ends up with the plain size and not the nudged one.
    screen->handleTerminalResize(term.cols(), term.rows());
    // Gives the resize time to reach the host before stty is asked.
    runUntil([] { return false; }, 300ms);
    typeInto(screen, QStringLiteral("stty size\r"));
    ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(size); }, 20s))
        << size.toStdString() << "\n" << screenText(screen->terminal()).toStdString();

    // Leaving keeps the session; coming back attaches to it, no new login.
    const auto sessions = h.context->sshServiceProvider().sessions();
    ASSERT_EQ(sessions.size(), 1);
    const int logins = sshdLogins();
    // Opening the job cost exactly one login.
    EXPECT_EQ(logins, loginsBefore + 1);
    // Going to the root route closes the job screen; the wait below ensures the list page has
    // replaced it.
    h.go(QStringLiteral("/"));
    ASSERT_TRUE(runUntil([&] { return h.list() != nullptr; }));
    // The session key follows the agent's name with the space as an underscore, so "Road Box"
    // gives "Road_Box"; it is still connected with no screen open.
    EXPECT_TRUE(h.context->sshServiceProvider().isConnected(QStringLiteral("Road_Box")));
    screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return attached(screen); }, 40s));
    // The session on reopen is the one from the first visit.
    EXPECT_EQ(h.context->sshServiceProvider().sessions().front().second, sessions.front().second);
    // Reattaching used the open session, so the login count stays the same.
    EXPECT_EQ(sshdLogins(), logins);
    typeInto(screen, QStringLiteral("echo again$((1+1))\r"));
    EXPECT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("again2")); }, 20s));
}

TEST_F(JobScreenTest, AMissingPasswordIsAskedForStoredAndNeverShownOrLogged) {
    // The fixture's password user needs root, so without it the test skips rather than fails.
    if (!sshd->hasPasswordUser()) {
        GTEST_SKIP() << "password logins need root for the throwaway user";
    }
    // A captureless lambda is needed to convert to a QtMessageHandler, so the handler reaches the
    // list through a function-local static. The list is cleared in case the test runs more than
    // once in one process.
    static QStringList *captured = new QStringList();
    captured->clear();
    // From here until the restore after the block, every Qt log message is appended to the list;
    // the previous handler is kept so it can be put back.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        captured->append(text);
    });
    const QString password = sshd->user().password;
    {
        ScreenHarness h;
        // Traffic logging is on, so a session log is written. The file scan below then proves that
        // the password is not in that log.
        h.context->logTrafficProvider().set(true);
        const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Pw Box"), QStringLiteral("screen")));
        const qint64 jobId = h.addJob(jobOf(agentId));

        // Cancel: the failed view with the service's text, the job in error.
        JobDetailScreen *screen = h.openJob(jobId);
        // No key or password is stored for this agent, so the attempt stops at the password
        // prompt.
        ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s));
        SshPasswordDialog *dialog = openPrompt(h);
        // The Connect button stays disabled while the field is empty.
        EXPECT_FALSE(dialog->connectButton()->isEnabled());
        ui::key(dialog->field()->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(openPrompt(h), dialog); // Enter on an empty field does nothing
        dialog->cancelButton()->click();
        ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 20s));
        // Cancelling shows the service's missing-credentials text as the screen's error.
        EXPECT_EQ(screen->error(), QStringLiteral("No credentials saved for this agent."));
        // The job is polled until it turns to error, and its summary then carries the same text.
        ASSERT_TRUE(runUntil([&] { return h.job(jobId)->status == u"error"; }));
        EXPECT_EQ(h.job(jobId)->summary, QStringLiteral("No credentials saved for this agent."));

        // Retry, type the password: stored (mode 600), then attached.
        screen->reconnect();
        ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s));
        dialog = openPrompt(h);
        // The password goes straight into the line edit, so the only input event in play is the
        // Return below.
        dialog->field()->lineEdit()->insert(password);
        EXPECT_TRUE(dialog->connectButton()->isEnabled());
        // The field masks what it holds.
        EXPECT_EQ(dialog->field()->lineEdit()->echoMode(), QLineEdit::Password);
        ui::key(dialog->field()->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return attached(screen); }, 40s)) << screen->error().value_or(QString()).toStdString();
        // The password typed at the prompt is now what secure storage returns for this agent.
        EXPECT_EQ(await(SecureStorageService().getSshPassword(agentId)), password);
        EXPECT_TRUE(screen->isSessionLogged());
        typeInto(screen, QStringLiteral("echo typed-$((2+3))\r"));
        ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("typed-5")); }, 20s));

        // Nowhere else: no widget text, tooltip or field holds it.
        for (QWidget *widget : QApplication::allWidgets()) {
            // Tooltip text plus any "text" property covers buttons and other widgets that expose
            // text as a property; labels and line edits add their own text.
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
        // Walks every file under the test's temporary home, hidden ones and subdirectories
        // included.
        QDirIterator files(h.home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            // A file that cannot be opened is skipped rather than failing the test.
            if (!file.open(QIODevice::ReadOnly)) {
                // Gone since the listing: the database's journal comes and
                // goes with each write, and what it held is in the database,
                // which is read here too.
                continue;
            }
            if (file.readAll().contains(password.toUtf8())) {
                holders << path;
                // The stat mode is masked to its permission bits; 0600 means read and write for
                // the owner only.
                struct stat st {};
                ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
            }
        }
        // Exactly one file anywhere under the home may hold the password.
        EXPECT_EQ(holders.size(), 1) << holders.join(QLatin1Char(' ')).toStdString();
        QDir logs(h.home.file(QStringLiteral(".quorvane/logs")));
        // The session log must exist, so the scan above really read a log of this session and did
        // not pass on an empty directory.
        EXPECT_FALSE(logs.entryList({QStringLiteral("*.log")}, QDir::Files).isEmpty());
    }
    // The previous handler is restored only after the harness is gone, so messages from its
    // teardown were captured too.
    qInstallMessageHandler(previous);
    // No captured message may contain the password.
    for (const QString &line : std::as_const(*captured)) {
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
    }
}

TEST_F(JobScreenTest, ARefusedStoredPasswordIsAskedForAgainAndReplaced) {
    if (!sshd->hasPasswordUser()) {
        GTEST_SKIP() << "password logins need root for the throwaway user";
    }
    const QString password = sshd->user().password;
    ScreenHarness h;
    // The window is shown because user::type and user::key deliver real key events to the widget
    // that holds the focus.
    ASSERT_TRUE(user::showWindow(h.window.get()));
    SecureStorageService storage;
    // The prompt as it first asks (for a password never stored), to compare.
    const qint64 missingId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Pw Missing"), QStringLiteral("none")));
    JobDetailScreen *screen = h.openJob(h.addJob(jobOf(missingId)));
    ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s));
    QStringList firstTexts;
    // The label texts are kept in order to compare them with the prompts opened after a refusal.
    for (const QLabel *label : openPrompt(h)->findChildren<QLabel *>()) {
        firstTexts << label->text();
    }
    user::click(openPrompt(h)->cancelButton());
    ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 20s));

    // A mistyped password stored: the host refuses it, the same prompt asks
    // again, and so again after a second mistake typed into it.
    const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Pw Typo"), QStringLiteral("none")));
    // The stored password has an extra character, so the host refuses it and the screen asks
    // again.
    await(storage.saveSshPassword(agentId, password + QStringLiteral("x")));
    const qint64 jobId = h.addJob(jobOf(agentId));
    screen = h.openJob(jobId);
    // Tracks the last prompt so that each round waits for a newer one. QPointer turns null once
    // that dialog is deleted, so a prompt reusing the same address is not mistaken for it.
    QPointer<SshPasswordDialog> previous;
    // Round one types a wrong password, which is refused and asked for again; round two types the
    // right one, which attaches.
    for (const QString &typed : {QStringLiteral("wrong"), password}) {
        ASSERT_TRUE(runUntil([&] { return openPrompt(h) && openPrompt(h) != previous.data(); }, 40s))
            << screen->error().value_or(QString()).toStdString();
        SshPasswordDialog *dialog = openPrompt(h);
        previous = dialog;
        QStringList texts;
        for (const QLabel *label : dialog->findChildren<QLabel *>()) {
            texts << label->text();
        }
        // A prompt after a refusal reads exactly like the prompt for a missing password.
        EXPECT_EQ(texts, firstTexts);
        // Typing waits until the field holds the focus; otherwise the keys would go elsewhere in
        // the window.
        ASSERT_TRUE(runUntil([&] { return dialog->field()->lineEdit()->hasFocus(); }));
        user::type(h.window.get(), typed);
        user::key(h.window.get(), Qt::Key_Return);
        // What was typed replaced what was stored.
        ASSERT_TRUE(runUntil([&] { return await(storage.getSshPassword(agentId)) == typed; }, 20s));
    }
    ASSERT_TRUE(runUntil([&] { return attached(screen); }, 40s)) << screen->error().value_or(QString()).toStdString();
    // After the attach no prompt is left on top.
    EXPECT_FALSE(openPrompt(h));

    // Refused again and cancelled: the failed view with the host's refusal,
    // the job in error, the stored password as it was.
    const qint64 cancelId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Pw Cancel"), QStringLiteral("none")));
    // A stored password the host refuses; cancelling the prompt must leave it unchanged.
    await(storage.saveSshPassword(cancelId, QStringLiteral("not-it")));
    const qint64 cancelJob = h.addJob(jobOf(cancelId));
    screen = h.openJob(cancelJob);
    ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s));
    user::click(openPrompt(h)->cancelButton());
    ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 20s));
    // The error text carries the connection-failure prefix and the host's refusal.
    EXPECT_TRUE(screen->error().value_or(QString()).startsWith(QStringLiteral("Connection failed: ")))
        << screen->error().value_or(QString()).toStdString();
    EXPECT_TRUE(screen->error().value_or(QString()).contains(QStringLiteral("denied"), Qt::CaseInsensitive))
        << screen->error().value_or(QString()).toStdString();
    ASSERT_TRUE(runUntil([&] { return h.job(cancelJob)->status == u"error"; }));
    // The cancelled prompt did not touch what was stored.
    EXPECT_EQ(await(storage.getSshPassword(cancelId)), QStringLiteral("not-it"));

    // A key the host does not accept is no password: no prompt, the
    // failed view at once.
    const qint64 keyId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Key Refused"), QStringLiteral("none")));
    // A fresh key pair under the temporary home, one the sshd has never been told about, so the
    // host refuses it.
    const SshdFixture::KeyPair stranger = SshdFixture::generateKeyPair(h.home.path(), QStringLiteral("stranger"),
                                                                       SshdFixture::KeyType::Ed25519);
    await(storage.saveSshPrivateKey(keyId, QString::fromUtf8(stranger.privateKey)));
    // A password is stored beside the refused key. The checks below show that no prompt opens and
    // the stored value stays as it was.
    await(storage.saveSshPassword(keyId, QStringLiteral("unused")));
    screen = h.openJob(h.addJob(jobOf(keyId)));
    // A refused key goes straight to the failed state.
    ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 40s));
    EXPECT_FALSE(openPrompt(h));
    EXPECT_EQ(await(storage.getSshPassword(keyId)), QStringLiteral("unused"));
}

TEST_F(JobScreenTest, RunsOfOneScreenNeverTreadOnEachOther) {
    // Each case gets a name for the trace and a body; the loop at the end runs every body with a
    // fresh harness.
    struct Case {
        const char *name;
        std::function<void(JobScreenTest &, ScreenHarness &)> run;
    };
    const Case cases[] = {
        {"a second Connect during the attempt joins it: one login, one claim, output read aloud once",
         [](JobScreenTest &t, ScreenHarness &h) {
             // Reading aloud is on, so output from the host is buffered as text for speech and can
             // be counted.
             await(h.context->ttsEnabledProvider().set(true));
             const auto [agentId, jobId] = t.keyAgentWithJob(h, QStringLiteral("Twice"), QStringLiteral("screen"));
             const int logins = sshdLogins();
             JobDetailScreen *screen = h.openJob(jobId);
             // Waits until the first attempt is under way, so the toggle below lands in the middle
             // of it.
             ASSERT_TRUE(runUntil([&] { return screen->isConnecting(); }, 20s));
             // A second Connect while connecting joins the running attempt rather than starting
             // another one.
             screen->toggleConnection();
             ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
             // One login for two Connects.
             EXPECT_EQ(sshdLogins(), logins + 1);
             EXPECT_EQ(h.context->sshServiceProvider().sessions().size(), 1);
             // The attached screen holds its wake-lock claim under its own owner.
             EXPECT_TRUE(h.context->wakeLockProvider().isEnabled(screen->wakeLockOwner()));
             // The shell joins the adjacent quoted pieces, so the host prints SPOKEN while the
             // echoed command line still reads SPO''KEN. The word can only reach the speech buffer
             // through the output.
             typeInto(screen, QStringLiteral("echo SPO''KEN\r"));
             ASSERT_TRUE(runUntil([&] {
                 return h.context->ttsServiceProvider().bufferedText().contains(QStringLiteral("SPOKEN"));
             }, 20s));
             // One occurrence means the output was buffered once, not once per Connect.
             EXPECT_EQ(h.context->ttsServiceProvider().bufferedText().count(QStringLiteral("SPOKEN")), 1)
                 << h.context->ttsServiceProvider().bufferedText().toStdString();
         }},
        {"a second Connect while credentials are missing asks once",
         [](JobScreenTest &, ScreenHarness &h) {
             // No credentials are stored, so the attempt ends at the prompt.
             const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("NoCreds"), QStringLiteral("screen")));
             JobDetailScreen *screen = h.openJob(h.addJob(jobOf(agentId)));
             // The run is already in progress as soon as the screen is opened.
             ASSERT_TRUE(screen->isRunInProgress());
             // Connect while the run is still looking for credentials.
             screen->toggleConnection();
             ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s));
             screen->toggleConnection(); // also with the prompt open
             runUntil([] { return false; }, 500ms);
             // Only one prompt is open after both extra Connects.
             EXPECT_EQ(h.overlays->count(), 1);
             openPrompt(h)->cancelButton()->click();
             ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 20s));
             // Cancelling closes the one prompt and leaves no overlay behind.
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
             // Going to the background and back to the front would normally let the screen
             // reconnect; with the prompt open it must start nothing.
             h.context->appLifecycleProvider().setState(AppLifecycleState::hidden);
             h.context->appLifecycleProvider().setState(AppLifecycleState::resumed);
             runUntil([] { return false; }, 500ms);
             EXPECT_EQ(h.overlays->count(), 1);
             EXPECT_EQ(openPrompt(h), dialog);
             // The run that opened the prompt is still the one in progress.
             EXPECT_TRUE(screen->isRunInProgress());
         }},
        {"Disconnect during a Reconnect's end script ends disconnected, without a new session",
         [](JobScreenTest &t, ScreenHarness &h) {
             Agent agent = sshdAgent(*sshd, QStringLiteral("Slow End"), QStringLiteral("tmux"));
             // The end script sleeps for 2 s, so ending the old session is still running when
             // Disconnect arrives.
             agent.endScript = QStringLiteral("sleep 2");
             const qint64 agentId = h.addAgent(agent);
             await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
             const qint64 jobId = h.addJob(jobOf(agentId));
             JobDetailScreen *screen = h.openJob(jobId);
             ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
             // Reconnect first ends the current session, which runs the end script.
             screen->reconnect();
             // 300 ms lands well inside the 2 s script.
             runUntil([] { return false; }, 300ms);
             screen->disconnectSession();
             ASSERT_TRUE(runUntil([&] { return !screen->isRunInProgress(); }, 40s));
             // Waits past the rest of the script, so a session started late by the Reconnect would
             // show in the checks below.
             runUntil([] { return false; }, 1500ms);
             EXPECT_EQ(screen->connectionState(), JobConnectionState::notConnected);
             // No session is left, not even one opened by the Reconnect.
             EXPECT_TRUE(h.context->sshServiceProvider().sessions().isEmpty());
             ASSERT_TRUE(runUntil([&] { return h.job(jobId)->summary == QStringLiteral("Disconnected"); }));
             // The job is idle with the "Disconnected" summary, as after a plain Disconnect.
             EXPECT_EQ(h.job(jobId)->status, QStringLiteral("idle"));
             Q_UNUSED(t);
         }},
        {"leaving during the attempt still records the connection",
         [](JobScreenTest &t, ScreenHarness &h) {
             const auto [agentId, jobId] = t.keyAgentWithJob(h, QStringLiteral("Gone Early"), QStringLiteral("screen"));
             JobDetailScreen *screen = h.openJob(jobId);
             // Waits for the attempt to start, then leaves before it ends.
             ASSERT_TRUE(runUntil([&] { return screen->isConnecting(); }, 20s));
             h.go(QStringLiteral("/"));
             ASSERT_TRUE(runUntil([&] {
                 const auto job = h.job(jobId);
                 // The attempt goes on after the screen is gone and still records the running
                 // status and summary.
                 return job && job->status == u"running" && job->summary == QStringLiteral("Connected to Gone Early");
             }, 40s));
             EXPECT_TRUE(runUntil([&] {
                 return waitFor(h.context->jobRepoProvider().getLastConnectedByAgent()).contains(agentId);
             }, 20s));
             // The session stays open under the agent's name with an underscore.
             EXPECT_TRUE(h.context->sshServiceProvider().isConnected(QStringLiteral("Gone_Early")));
         }},
        {"leaving during Disconnect still records it",
         [](JobScreenTest &t, ScreenHarness &h) {
             const auto [agentId, jobId] = t.keyAgentWithJob(h, QStringLiteral("Gone Late"), QStringLiteral("screen"));
             JobDetailScreen *screen = h.openJob(jobId);
             ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
             // Disconnect is started and the screen is left at once, without waiting for the run
             // to end.
             screen->disconnectSession();
             h.go(QStringLiteral("/"));
             // The disconnect's writes still land after the screen has closed.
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
             // Leaving while the prompt waits for input.
             h.go(QStringLiteral("/"));
             // The prompt closes with the screen.
             ASSERT_TRUE(runUntil([&] { return h.overlays->count() == 0; }, 10s));
             // The unanswered prompt is recorded as the job's failure.
             ASSERT_TRUE(runUntil([&] { return h.job(jobId)->status == u"error"; }, 20s));
             // Nothing is stored for the agent after the prompt was closed this way.
             EXPECT_FALSE(await(SecureStorageService().getSshPassword(agentId)).has_value());
         }},
        {"leaving with the text sheet open closes it; two Enters send once",
         [](JobScreenTest &t, ScreenHarness &h) {
             // Traffic logging writes each sent line with a "[SENT]" mark, which the count below
             // relies on.
             await(h.context->logTrafficProvider().set(true));
             const auto [agentId, jobId] = t.keyAgentWithJob(h, QStringLiteral("Sheet Box"), QStringLiteral("screen"));
             JobDetailScreen *screen = h.openJob(jobId);
             ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
             ASSERT_TRUE(user::showWindow(h.window.get()));
             // The speak-to-type action opens the text sheet as the only overlay.
             user::click(screen->action("terminalSpeakToType"));
             ASSERT_EQ(h.overlays->count(), 1);
             auto *sheet = qobject_cast<VoiceInputSheet *>(h.overlays->top()->content());
             ASSERT_TRUE(sheet);
             // The field holds the focus, so the window's keys fill it.
             user::type(h.window.get(), QStringLiteral("echo once-$((3*3))"));
             ASSERT_EQ(sheet->field()->text(), QStringLiteral("echo once-$((3*3))"));
             // Two Enters on the field in one turn.
             ui::key(sheet->field(), Qt::Key_Return);
             // A second Return in the same turn must not send the line again.
             ui::key(sheet->field(), Qt::Key_Return);
             // The sheet's send does not run the line; a Return typed into the terminal does, and
             // the host then prints once-9 (3*3).
             typeInto(screen, QStringLiteral("\r"));
             ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("once-9")); }, 20s));
             // The sheet closes after sending.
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
             // The sent text appears once in the logs despite the two Returns.
             EXPECT_EQ(log.count(QStringLiteral("[SENT] echo once-$((3*3))")), 1) << log.toStdString();
             // The sheet is opened again and the screen left, to check that leaving closes it.
             screen->showVoiceInput();
             ASSERT_EQ(h.overlays->count(), 1);
             h.go(QStringLiteral("/"));
             EXPECT_TRUE(runUntil([&] { return h.overlays->count() == 0; }, 10s));
             Q_UNUSED(agentId);
         }},
    };
    // Each case runs under its name in the trace and with its own harness, so its agents, sessions
    // and overlays do not carry over.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScreenHarness h;
        c.run(*this, h);
    }
}

// The primary host is reached but its project directory cannot be made, and
// the alternate host refuses: the failed view shows both failures on their
// own lines, the primary's first; the job's summary holds both on one line.
TEST_F(JobScreenTest, AFailedFallbackShowsThePrimarysFailureToo) {
    ScreenHarness h;
    // A plain file in the sshd user's home, where the project directory's parent would go.
    // Creating "fallback-in-the-way/app" then fails because a file is in the way.
    const QString blocker = sshd->user().home + QStringLiteral("/fallback-in-the-way");
    {
        // The file is created empty and closed at the end of this block.
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Agent agent = sshdAgent(*sshd, QStringLiteral("Twice Box"), QStringLiteral("none"));
    // A port found free, so nothing listens there and the alternate host refuses the connection.
    const quint16 closed = freeTcpPort();
    agent.altHost = QStringLiteral("127.0.0.1");
    agent.altPort = closed;
    const qint64 agentId = h.addAgent(agent);
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    Project project;
    project.name = QStringLiteral("Blocked");
    project.projectSlug = QStringLiteral("blocked");
    // Relative to the user's home, under the blocking file.
    project.projectDirectory = QStringLiteral("fallback-in-the-way/app");
    project.createdAt = project.updatedAt = Timestamp::now();
    Job job = jobOf(agentId);
    job.projectId = waitFor(h.context->projectRepoProvider().insert(project));
    const qint64 jobId = h.addJob(job);

    JobDetailScreen *screen = h.openJob(jobId);
    // The primary host fails at the directory and the alternate host at the connection, so the
    // screen ends in the failed state.
    ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 40s));
    const QString refused = QStringLiteral("Connection failed (alt host): Connection refused (127.0.0.1 port %1)").arg(closed);
    // Exactly two lines: the primary's directory failure first, then the alternate host's refusal.
    const QStringList lines = screen->error().value_or(QString()).split(u'\n');
    ASSERT_EQ(lines.size(), 2) << screen->error().value_or(QString()).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Failed to create directory: mkdir: "))) << lines[0].toStdString();
    EXPECT_EQ(lines[1].toStdString(), refused.toStdString());
    auto *failedView = h.window->findChild<QWidget *>(QStringLiteral("jobFailedView"));
    ASSERT_TRUE(failedView && failedView->isVisible());
    bool shown = false;
    for (auto *label : failedView->findChildren<QLabel *>()) {
        // Shown only if some visible label holds both lines joined by a newline, in that order.
        shown = shown || (label->isVisible() && label->text().contains(lines[0] + u'\n' + lines[1]));
    }
    EXPECT_TRUE(shown);

    ASSERT_TRUE(runUntil([&] { return h.job(jobId) && h.job(jobId)->status == u"error"; }, 20s));
    const QString summary = h.job(jobId)->summary.value_or(QString());
    // The job's summary puts the two failures on one line, joined by "; ".
    EXPECT_EQ(summary.toStdString(), (lines[0] + QStringLiteral("; ") + lines[1]).toStdString());
    // The sshd home is shared by the whole suite, so the blocking file is removed.
    QFile::remove(blocker);
}

// What the project page's row of a job reads: its status chip and summary.
QString projectRowText(ProjectDetailScreen *page, qint64 jobId) {
    // A null page or a row that is not present gives an empty string.
    QWidget *row = page ? page->jobRowFor(jobId) : nullptr;
    if (!row) {
        return QString();
    }
    // The first status chip and the "jobSummary" widget of the row are read, giving "<chip text> |
    // <summary text>"; a part that is not there reads as empty.
    auto *chip = row->findChild<StatusChip *>();
    auto *summary = row->findChild<QWidget *>(QStringLiteral("jobSummary"));
    return (chip ? chip->text() : QString()) + QStringLiteral(" | ") +
           (summary ? summary->property("text").toString() : QString());
}

// The project page under the job screen follows the job's writes: the row
// a job started from reads its connection while the job runs, and its end
// when the user disconnects.
TEST_F(JobScreenTest, TheProjectPageFollowsItsJobsStatus) {
    ScreenHarness h;
    // Registers the project route, so pushing "/projects/<id>" builds a project page for the id
    // parsed from the path.
    h.router->addRoute(QStringLiteral("/projects/:id"), [&h](const RouteState &state) {
        return new ProjectDetailScreen(*h.context, *h.router, state.param(QStringLiteral("id")).toLongLong());
    });
    ASSERT_TRUE(user::showWindow(h.window.get()));
    const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Page Box"), QStringLiteral("none")));
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    Project project;
    project.name = QStringLiteral("Paged");
    project.projectSlug = QStringLiteral("paged");
    project.createdAt = project.updatedAt = Timestamp::now();
    const qint64 projectId = waitFor(h.context->projectRepoProvider().insert(project));
    // A job created for the project through its own constructor, starting idle as the check below
    // expects.
    const qint64 jobId = h.addJob(newProjectJob(agentId, projectId, Timestamp::now()));

    h.router->push(QStringLiteral("/projects/%1").arg(projectId));
    ProjectDetailScreen *page = nullptr;
    // Waits until the router shows the project page and the job's row is visible on it.
    ASSERT_TRUE(runUntil([&] {
        page = qobject_cast<ProjectDetailScreen *>(h.router->currentPage());
        return page && page->jobRowFor(jobId) && page->jobRowFor(jobId)->isVisible();
    }));
    const QString starting = projectRowText(page, jobId);
    // Before the job is opened, the row's chip reads idle.
    EXPECT_TRUE(starting.startsWith(statusLabel(l10n(), u"idle"))) << starting.toStdString();

    // The user opens the job from its row.
    user::click(page->jobRowFor(jobId));
    JobDetailScreen *screen = nullptr;
    // The assignment inside the predicate keeps the job screen once the router shows it.
    ASSERT_TRUE(runUntil([&] { return (screen = h.jobScreen()) != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s))
        << screen->error().value_or(QString()).toStdString();
    const QString running = statusLabel(l10n(), u"running") + QStringLiteral(" | Connected to Page Box");
    // The row under the job screen follows the status and summary the job writes.
    EXPECT_TRUE(runUntil([&] { return projectRowText(page, jobId) == running; }, 10s))
        << projectRowText(page, jobId).toStdString();

    // The user disconnects: the row says so.
    user::click(screen->action("terminalConnectToggle"));
    // The summary after a Disconnect is the shared disconnected text.
    const QString ended = statusLabel(l10n(), u"idle") + QStringLiteral(" | ") + jobtexts::disconnected;
    EXPECT_TRUE(runUntil([&] { return projectRowText(page, jobId) == ended; }, 20s))
        << projectRowText(page, jobId).toStdString();
}

// A job's summary is one line, cut like the failure text.
TEST(JobFailureSummary, IsOneLineWithinTheCut) {
    // Each case pairs a failure message, which may be absent, with the one-line summary expected
    // for it.
    struct Case {
        std::optional<QString> message;
        QString summary;
    };
    // Newlines become "; ", and empty or blank lines and carriage returns are dropped: "a\r\n\n
    // \nb\n" gives "a; b". A missing message gives "Connection failed".
    for (const Case &c : {Case{QStringLiteral("first\nsecond"), QStringLiteral("first; second")},
                          Case{QStringLiteral("a\r\n\n  \nb\n"), QStringLiteral("a; b")},
                          Case{QStringLiteral("one"), QStringLiteral("one")},
                          Case{std::nullopt, QStringLiteral("Connection failed")}}) {
        EXPECT_EQ(failureSummary(c.message).toStdString(), c.summary.toStdString());
    }
    // 3000 p's, a newline and 3000 a's join to 6002 characters, more than the limit, so the result
    // is cut.
    const QString cut = failureSummary(QString(3000, u'p') + u'\n' + QString(3000, u'a'));
    // The cut result is exactly failureTextLimit long, the trailing ellipsis included.
    EXPECT_EQ(cut.size(), failureTextLimit);
    EXPECT_FALSE(cut.contains(u'\n'));
    // The cut comes after the joined "; a", so the limit is greater than 3003.
    EXPECT_TRUE(cut.startsWith(QString(3000, u'p') + QStringLiteral("; a")));
    // A cut summary ends with the Unicode horizontal ellipsis.
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
}

TEST_F(JobScreenTest, AHostThatNeverAnswersTimesOut) {
    // A local TCP server in sink mode takes the agent's port, so the connection opens but the host
    // never answers.
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    JobScreenOptions options;
    // A connect limit of 1.5 s makes the time-out fire within the 20 s wait below.
    options.connectLimit = 1500ms;
    ScreenHarness h(options);
    Agent agent = sshdAgent(*sshd, QStringLiteral("Silent"), QStringLiteral("screen"));
    agent.port = silent.port();
    const qint64 agentId = h.addAgent(agent);
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    const qint64 jobId = h.addJob(jobOf(agentId));
    JobDetailScreen *screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 20s));
    // A time-out shows its own text, which tells the user to retry.
    EXPECT_EQ(screen->error(), QStringLiteral("Connection timed out. Tap Retry to try again."));
    ASSERT_TRUE(runUntil([&] { return h.job(jobId)->status == u"error"; }));
    EXPECT_EQ(h.job(jobId)->summary, QStringLiteral("Connection timed out. Tap Retry to try again."));
    // The failed view offers a visible Retry button.
    auto *retry = h.window->findChild<Button *>(QStringLiteral("actionRetry"));
    ASSERT_TRUE(retry && retry->isVisible());
}

// The window and then the context go while a job is still connecting (the
// application closing during a slow login): the run ends without touching
// the context it outlived.
TEST_F(JobScreenTest, AConnectionThatOutlivesItsContextLeavesItAlone) {
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    JobScreenOptions options;
    options.connectLimit = 1500ms;
    // Held through a pointer so that the whole harness, window and context included, can be
    // destroyed in the middle of the test.
    auto h = std::make_unique<ScreenHarness>(options);
    Agent agent = sshdAgent(*sshd, QStringLiteral("Outlived"), QStringLiteral("screen"));
    agent.port = silent.port();
    const qint64 agentId = h->addAgent(agent);
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    JobDetailScreen *screen = h->openJob(h->addJob(jobOf(agentId)));
    // Waits until the attempt is blocked on the silent server.
    ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::connecting; }, 20s));
    // The window and the context go while the run still waits on the connection.
    h.reset();
    // Past the connection's limit: the run wakes, with nothing left to write to.
    runUntil([] { return false; }, 2500ms);
}

TEST_F(JobScreenTest, WhenTheToolEndsTheScreenKeepsItsLastOutputAndAReturnToTheFrontReconnects) {
    ScreenHarness h;
    // No session manager and the default tool, sh, so exiting the shell ends the session itself.
    const auto [agentId, jobId] = keyAgentWithJob(h, QStringLiteral("Ends"), QStringLiteral("none"));
    JobDetailScreen *screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
    ASSERT_TRUE(runUntil([&] { return h.job(jobId)->status == u"running"; }));
    // The shell prints last-16 (4*4) and then exits, which closes the connection.
    typeInto(screen, QStringLiteral("echo last-$((4*4)); exit\r"));
    ASSERT_TRUE(runUntil([&] { return !screen->isConnected(); }, 20s));
    // The wake-lock claim is released once the connection is gone.
    EXPECT_FALSE(h.context->wakeLockProvider().isEnabled(screen->wakeLockOwner()));
    EXPECT_EQ(screen->connectionState(), JobConnectionState::attached); // the terminal stays
    // The terminal shows a closing line below the tool's last output.
    ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("Connection closed")); }, 10s));
    EXPECT_TRUE(screenText(screen->terminal()).contains(QStringLiteral("last-16")));
    // Without a session manager nothing of the session is left: the job is
    // idle, as after a disconnect.
    ASSERT_TRUE(runUntil([&] { return h.job(jobId)->status == u"idle"; }, 20s));
    EXPECT_EQ(h.job(jobId)->summary, QStringLiteral("Disconnected"));
    // The toggle offers Connect again and Reconnect is hidden.
    EXPECT_EQ(screen->action("terminalConnectToggle")->toolTip(), QStringLiteral("Connect"));
    EXPECT_TRUE(screen->action("terminalReconnect")->isHidden());

    const int logins = sshdLogins();
    // Going inactive and coming back to the front reconnects a screen whose connection ended.
    h.context->appLifecycleProvider().setState(AppLifecycleState::inactive);
    h.context->appLifecycleProvider().setState(AppLifecycleState::resumed);
    ASSERT_TRUE(runUntil([&] { return attached(screen) && screen->isConnected() && !screen->isRunInProgress(); }, 40s));
    // The reconnect made exactly one new login.
    EXPECT_EQ(sshdLogins(), logins + 1);
    Q_UNUSED(agentId);
}

TEST_F(JobScreenTest, ASessionEndingOnItsOwnLeavesItsJobRunningOnlyInAMultiplexer) {
    struct Case {
        const char *manager;
        bool screenOpen;
        bool staysRunning;
    };
    // Without a session manager the job turns idle; under tmux it stays running, whether or not
    // the job screen is open.
    const Case cases[] = {{"none", false, false}, {"tmux", false, true}, {"tmux", true, true}};
    // The round number gives each case its own agent name and so its own session key: "Alone 1",
    // "Alone 2", and so on.
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.manager) + (c.screenOpen ? " screen open" : " screen closed"));
        ScreenHarness h;
        const QString name = QStringLiteral("Alone %1").arg(++round);
        const auto [agentId, jobId] = keyAgentWithJob(h, name, QString::fromLatin1(c.manager),
                                                      QStringLiteral("echo TOOL-READY; exec sh"));
        JobDetailScreen *screen = h.openJob(jobId);
        ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
        ASSERT_TRUE(runUntil([&] { return h.job(jobId)->status == u"running"; }));
        // The tool has started (tmux takes its input only once it draws).
        ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("TOOL-READY")); },
                             20s));
        SshService &ssh = h.context->sshServiceProvider();
        ASSERT_EQ(ssh.sessions().size(), 1);
        // The key of the only session, used to write to it directly below.
        const QString key = ssh.sessions().first().first;
        // In the closed-screen cases the list is shown, and the wait ensures the agent's card has
        // the job's row before the session ends.
        if (!c.screenOpen) {
            h.go(QStringLiteral("/"));
            ASSERT_TRUE(runUntil([&] { return h.list() && h.list()->cardFor(agentId) &&
                                              h.list()->cardFor(agentId)->rowCount() == 1; }, 20s));
        }
        // The tool exits on the host; in tmux that ends the tmux session too.
        ssh.write(key, QStringLiteral("exit\n"));
        ASSERT_TRUE(runUntil([&] { return ssh.sessions().isEmpty(); }, 20s));
        // Read after whatever the end wrote (one database thread, in order).
        const std::optional<Job> job = h.job(jobId);
        if (c.staysRunning) {
            EXPECT_EQ(job->status, QStringLiteral("running"));
            EXPECT_NE(job->summary, QStringLiteral("Disconnected"));
        } else {
            EXPECT_EQ(job->status, QStringLiteral("idle"));
            EXPECT_EQ(job->summary, QStringLiteral("Disconnected"));
        }
        if (!c.screenOpen) {
            // The list shows it without being touched.
            const int rows = c.staysRunning ? 1 : 0;
            // With the job running the card keeps its row; with the job idle the row goes.
            EXPECT_TRUE(runUntil([&] { return h.list()->cardFor(agentId)->rowCount() == rows; }, 20s));
        }
    }
}

TEST_F(JobScreenTest, EachScreenHoldsItsOwnWakeLockClaim) {
    // A fake screensaver on a private bus that records the inhibit calls and holds the active
    // claims.
    ScreenSaverOnBus saver;
    ASSERT_TRUE(saver.ready()) << "dbus-run-session did not start";
    {
        // The harness talks to the fake's bus, so wake-lock claims land there.
        ScreenHarness h({}, saver.address());
        const auto [a1, job1] = keyAgentWithJob(h, QStringLiteral("Lock One"), QStringLiteral("screen"));
        const auto [a2, job2] = keyAgentWithJob(h, QStringLiteral("Lock Two"), QStringLiteral("screen"));
        JobDetailScreen *first = h.openJob(job1);
        ASSERT_TRUE(runUntil([&] { return attached(first) && !first->isRunInProgress(); }, 40s));
        JobDetailScreen *second = h.openJob(job2);
        ASSERT_TRUE(runUntil([&] { return attached(second) && !second->isRunInProgress(); }, 40s));
        // Two attached screens hold two separate claims.
        ASSERT_TRUE(runUntil([&] { return saver.fake.active.size() == 2; }));
        // Disconnecting the second screen releases only its own claim.
        second->disconnectSession();
        ASSERT_TRUE(runUntil([&] { return saver.fake.active.size() == 1; }, 20s));
        // Going back shows the first screen again, which still holds its claim.
        h.pop();
        ASSERT_TRUE(runUntil([&] { return h.jobScreen() == first; }));
        h.go(QStringLiteral("/")); // the first screen goes: its claim too
        ASSERT_TRUE(runUntil([&] { return saver.fake.active.isEmpty(); }, 20s));
        Q_UNUSED(a1);
        Q_UNUSED(a2);
    }
    // Two inhibit calls in all, one per screen, so no screen claimed again after the first claim.
    EXPECT_EQ(saver.fake.calls.count(QStringLiteral("Inhibit")), 2);
}

namespace {

// Everything the session logs under the temporary HOME hold.
QString sessionLogs(ScreenHarness &h) {
    // Joins the text of every .log file in the logs folder under the temporary home; a file that
    // cannot be opened adds nothing, and an empty folder gives an empty string.
    QString log;
    QDirIterator files(h.home.file(QStringLiteral(".quorvane/logs")), {QStringLiteral("*.log")}, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            log += QString::fromUtf8(file.readAll());
        }
    }
    return log;
}

// True when the widget paints some pixel close to `colour`.
bool paintsColour(QWidget *widget, const QColor &colour) {
    // Grabs the widget as an image and checks pixels one by one. A pixel matches when the sum of
    // its red, green and blue differences is below 30: (200,100,0) against (210,110,5) gives 25
    // and matches. Alpha is not compared.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) < 30) {
                return true;
            }
        }
    }
    return false;
}

// A file that cannot be opened gives an empty list; lines are split on newlines and empty lines
// are dropped.
QStringList readLines(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Object names of the three window-control actions, checked together for visibility.
const char *const windowButtons[] = {"terminalPreviousWindow", "terminalNextWindow", "terminalNewWindow"};

} // namespace

// The three window buttons exist only while connected to a session manager;
// they send its prefix and a letter as typed input.
TEST_F(JobScreenTest, WindowKeysGoToTheSessionManagerAsTypedInput) {
    struct Case {
        QString manager;
        QString prefix;
        QString newWindowTip;
    };
    // Each manager with the prefix its buttons send and the New tooltip; "none" has neither, which
    // marks the case without buttons at the check below.
    const Case cases[] = {
        {QStringLiteral("tmux"), QStringLiteral("\x02"), QStringLiteral("New tmux window")},
        {QStringLiteral("screen"), QStringLiteral("\x01"), QStringLiteral("New screen window")},
        {QStringLiteral("none"), QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.manager.toStdString());
        ScreenHarness h;
        // Traffic logging is on, so each sent key sequence appears in the session log with its
        // "[SENT]" mark.
        await(h.context->logTrafficProvider().set(true));
        const auto [agentId, jobId] = keyAgentWithJob(h, QStringLiteral("Keys ") + c.manager, c.manager);
        JobDetailScreen *screen = h.openJob(jobId);
        // Before the attach the buttons are hidden for every manager.
        for (const char *name : windowButtons) {
            EXPECT_FALSE(screen->action(name)->isVisible()) << name << " before the attach";
        }
        ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
        // The session is logged: the banner says so in full.
        auto *banner = screen->findChild<SessionLoggedBanner *>();
        ASSERT_TRUE(banner);
        // Waits until the banner's label has a width, so the check of its full text below happens
        // after layout.
        ASSERT_TRUE(runUntil([&] { return banner->isVisible() && banner->label()->width() > 0; }));
        EXPECT_EQ(banner->label()->text(), QStringLiteral("Session Logged"));
        // The shown text equals the full text, so the label is not cut.
        EXPECT_EQ(banner->label()->text(), banner->label()->fullText());
        if (c.prefix.isEmpty()) {
            for (const char *name : windowButtons) {
                EXPECT_FALSE(screen->action(name)->isVisible()) << name;
            }
            continue;
        }
        for (const char *name : windowButtons) {
            EXPECT_TRUE(screen->action(name)->isVisible()) << name;
        }
        // Under tmux the shell's prompt marks the point after which the clicks below are kept.
        if (c.manager == u"tmux") {
            // The shell's prompt: tmux has set its terminal up (what came
            // before that it may have thrown away).
            ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("$ ")); }, 20s))
                << screenText(screen->terminal()).toStdString();
        }
        EXPECT_EQ(screen->action("terminalNewWindow")->toolTip(), c.newWindowTip);
        // New, Next and Previous are clicked in that order; each sends the prefix followed by c, n
        // and p, as the log order below shows.
        screen->action("terminalNewWindow")->click();
        screen->action("terminalNextWindow")->click();
        screen->action("terminalPreviousWindow")->click();
        // The screen's session key, present while attached.
        const QString key = *screen->sessionKey();
        if (c.manager == u"tmux") {
            // The host has the second window.
            const QString count = QStringLiteral("tmux list-windows -t %1 | wc -l").arg(shellQuote(key));
            EXPECT_TRUE(runUntil([&] {
                // After New the session has two windows.
                return await(h.context->sshServiceProvider().runCommand(key, count)) == u"2";
            }, 20s));
        }
        // Waits for the last sequence in the log before reading it, so all three are there.
        ASSERT_TRUE(runUntil([&] { return sessionLogs(h).contains(QStringLiteral("[SENT] ") + c.prefix + u'p'); }, 20s))
            << sessionLogs(h).toStdString();
        const QString log = sessionLogs(h);
        const qsizetype created = log.indexOf(QStringLiteral("[SENT] ") + c.prefix + u'c');
        const qsizetype next = log.indexOf(QStringLiteral("[SENT] ") + c.prefix + u'n');
        EXPECT_GE(created, 0);
        // In the log, c comes before n and n before p, the order of the clicks.
        EXPECT_LT(created, next);
        EXPECT_LT(next, log.indexOf(QStringLiteral("[SENT] ") + c.prefix + u'p'));

        // The toggle disconnects; the buttons must hide again afterwards.
        screen->action("terminalConnectToggle")->click(); // Disconnect
        ASSERT_TRUE(runUntil([&] { return !screen->isConnected() && !screen->isRunInProgress(); }, 40s));
        for (const char *name : windowButtons) {
            EXPECT_FALSE(screen->action(name)->isVisible()) << name << " after Disconnect";
        }
        Q_UNUSED(agentId);
    }
}

// The forwards button stands for the agent's parsed rules, disabled ones
// included, and warns once a rule of this session did not start; the sheet
// shows each rule with its direction, its text and its live state.
TEST_F(JobScreenTest, ForwardsButtonAndSheetShowTheSessionsForwards) {
    // An echo server holds a port, so the rule that asks to listen on it cannot start.
    TcpTestServer busy(TcpTestServer::Mode::Echo);
    const quint16 freeLocal = freeTcpPort();
    const quint16 freeRemote = freeTcpPort();
    ScreenHarness h;
    Agent agent = sshdAgent(*sshd, QStringLiteral("Fwd Box"), QStringLiteral("none"));
    // A local rule to the sshd port, a line that is not a rule, a remote rule, a local rule on the
    // busy port, and a commented-out rule.
    agent.portForwards = QStringLiteral("L 127.0.0.1:%1:127.0.0.1:%2\n"
                                        "not a rule\n"
                                        "R 127.0.0.1:%3:127.0.0.1:%2\n"
                                        "L 127.0.0.1:%4:127.0.0.1:%2\n"
                                        "# L 127.0.0.1:%5:127.0.0.1:%2")
                             .arg(freeLocal)
                             .arg(sshd->port())
                             .arg(freeRemote)
                             .arg(busy.port())
                             .arg(freeTcpPort());
    const qint64 agentId = h.addAgent(agent);
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    const QList<PortForward> rules = PortForward::parseList(agent.portForwards);
    // Parsing drops the line that is not a rule and keeps the commented one, so four rules remain.
    ASSERT_EQ(rules.size(), 4);
    const QColor warning = currentTheme().status.warning;

    JobDetailScreen *screen = h.openJob(h.addJob(jobOf(agentId)));
    IconButton *button = screen->action("forwardsTooltip");
    ASSERT_TRUE(runUntil([&] { return button->isVisible(); }, 20s));
    // The absence of warning is checked only while no status has arrived, since the attempt may
    // already have reported by now.
    if (h.context->forwardStatusProvider().statuses().isEmpty()) {
        EXPECT_FALSE(paintsColour(button, warning)) << "no status yet";
    }
    ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
    // Three statuses for this session: the three enabled rules; the commented rule starts nothing.
    ASSERT_TRUE(runUntil([&] {
        return statusesOfSession(h.context->forwardStatusProvider().statuses(), *screen->sessionKey()).size() == 3;
    }, 20s));
    // The button paints the warning colour once the busy port's rule has failed.
    ASSERT_TRUE(runUntil([&] { return paintsColour(button, warning); }, 10s)) << "the busy port's rule failed";

    button->click();
    ASSERT_EQ(h.overlays->count(), 1);
    auto *sheet = qobject_cast<ForwardSheet *>(h.overlays->top()->content());
    ASSERT_TRUE(sheet);
    const QList<QWidget *> rows = sheet->findChildren<QWidget *>(QStringLiteral("forwardSheetRow"));
    // One sheet row per parsed rule, the disabled one included.
    ASSERT_EQ(rows.size(), rules.size());
    // Per row, in rule order: the icon of the rule's direction, the live state if any, and the
    // chip's leading text.
    const struct {
        MaterialIcon icon;
        std::optional<ForwardState> state;
        QString chip;
    } expected[] = {
        {MaterialIcon::south_west, ForwardState::active, QStringLiteral("Active")},
        {MaterialIcon::north_east, ForwardState::active, QStringLiteral("Active")},
        {MaterialIcon::south_west, ForwardState::failed, QStringLiteral("Failed")},
        {MaterialIcon::south_west, std::nullopt, QStringLiteral("Disabled")},
    };
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rules[i].format().toStdString());
        const auto icons = rows[i]->findChildren<IconView *>();
        ASSERT_EQ(icons.size(), 1);
        EXPECT_EQ(icons.front()->icon(), expected[i].icon);
        const auto texts = rows[i]->findChildren<TextLabel *>();
        ASSERT_FALSE(texts.isEmpty());
        // Each row's text is the rule's own description.
        EXPECT_EQ(texts.front()->fullText(), rules[i].describe());
        auto *chip = rows[i]->findChild<ForwardStatusChip *>();
        ASSERT_TRUE(chip);
        // Only the disabled rule has no live state.
        EXPECT_EQ(chip->status().has_value(), expected[i].state.has_value());
        if (chip->status() && expected[i].state) {
            EXPECT_EQ(chip->status()->state, *expected[i].state);
        }
        // The chip's text begins with its label and may carry more after it.
        EXPECT_TRUE(chip->text().startsWith(expected[i].chip)) << chip->text().toStdString();
    }
}

TEST_F(JobScreenTest, AgentWithoutValidForwardLinesHasNoForwardsButton) {
    ScreenHarness h;
    Agent agent = sshdAgent(*sshd, QStringLiteral("No Fwd"), QStringLiteral("screen"));
    // A free port where nothing listens; the attempt fails, but the agent is still loaded into the
    // screen.
    agent.port = freeTcpPort(); // the attempt fails; the agent is loaded all the same
    // Both lines fail to parse, so the agent has no rules and no forwards button.
    agent.portForwards = QStringLiteral("L nonsense\nR 0:x:1\n");
    const qint64 agentId = h.addAgent(agent);
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    JobDetailScreen *screen = h.openJob(h.addJob(jobOf(agentId)));
    ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 40s));
    ASSERT_TRUE(screen->agent().has_value());
    EXPECT_FALSE(screen->action("forwardsTooltip")->isVisible());
    // The connect toggle stays visible after the failure, unlike the forwards button.
    EXPECT_TRUE(screen->action("terminalConnectToggle")->isVisible());
}

// The volume keys change the font size from anywhere in the window, on
// press and auto-repeat, within 8 to 32; not while reading aloud is on.
// The viewer opens with the project's slug only when it has one.
TEST_F(JobScreenTest, VolumeKeysAndTheViewerButton) {
    struct Case {
        std::optional<QString> slug;
        QString query;
    };
    const Case cases[] = {
        {QStringLiteral("web-app"), QStringLiteral("?projectSlug=web-app")},
        {QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slug.value_or(QStringLiteral("(none)")).toStdString());
        ScreenHarness h;
        const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Vol Box"), QStringLiteral("none")));
        await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
        Project project;
        project.name = QStringLiteral("Web App");
        project.projectSlug = c.slug;
        project.createdAt = project.updatedAt = Timestamp::now();
        Job job = jobOf(agentId);
        job.projectId = waitFor(h.context->projectRepoProvider().insert(project));
        const qint64 jobId = h.addJob(job);
        JobDetailScreen *screen = h.openJob(jobId);
        ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));

        // Sent to a widget far from the terminal: the title of the app bar.
        QWidget *elsewhere = h.window->findChild<QWidget *>(QStringLiteral("appBarTitle"));
        ASSERT_TRUE(elsewhere);
        // Counts key presses that reach the app bar's title through the filter below.
        int reached = 0;
        // Counts each key press and returns false, so every event goes on to the title unchanged.
        struct Counter : QObject {
            int *count;
            explicit Counter(int *n) : count(n) {}
            bool eventFilter(QObject *, QEvent *event) override {
                *count += event->type() == QEvent::KeyPress ? 1 : 0;
                return false;
            }
        } counter(&reached);
        elsewhere->installEventFilter(&counter);
        // Sends a key press straight to the title; the repeat flag marks an auto-repeat press.
        const auto press = [&](int key, bool repeat = false) {
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(elsewhere, &down);
        };
        EXPECT_EQ(screen->fontSize(), 14);
        press(Qt::Key_VolumeUp);
        // A press and its auto-repeat each add one point: 14 becomes 16, and the release changes
        // nothing.
        press(Qt::Key_VolumeUp, true);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_VolumeUp, Qt::NoModifier);
        QApplication::sendEvent(elsewhere, &up);
        EXPECT_EQ(screen->fontSize(), 16);
        EXPECT_EQ(screen->terminal()->fontSize(), 16);
        // The screen handles a volume key before the title's filter sees it.
        EXPECT_EQ(reached, 0) << "a handled volume key goes no further";
        // From 16, thirty steps down would pass below 8, so the size stops at 8.
        for (int i = 0; i < 30; ++i) {
            press(Qt::Key_VolumeDown, i > 0);
        }
        EXPECT_EQ(screen->fontSize(), 8);
        // Thirty steps up from 8 stop at 32.
        for (int i = 0; i < 30; ++i) {
            press(Qt::Key_VolumeUp);
        }
        EXPECT_EQ(screen->fontSize(), 32);
        EXPECT_EQ(screen->terminal()->fontSize(), 32);
        // Any other key goes on to the title as usual.
        press(Qt::Key_A);
        EXPECT_EQ(reached, 1);
        // With reading aloud on, volume keys are left alone: the size stays the same and the key
        // reaches the title.
        await(h.context->ttsEnabledProvider().set(true));
        press(Qt::Key_VolumeDown);
        EXPECT_EQ(screen->fontSize(), 32);
        EXPECT_EQ(reached, 2) << "with reading aloud on the key goes on unchanged";
        await(h.context->ttsEnabledProvider().set(false));
        elsewhere->removeEventFilter(&counter);

        // The viewer opens at "/viewer/<agentId>", with "?projectSlug=web-app" added for the
        // project that has a slug.
        screen->action("terminalViewOutput")->click();
        ASSERT_TRUE(runUntil([&] { return h.router->location().startsWith(QStringLiteral("/viewer/")); }));
        EXPECT_EQ(h.router->location(), QStringLiteral("/viewer/%1").arg(agentId) + c.query);

        // A new screen starts at 14 again.
        h.go(QStringLiteral("/"));
        // A new screen opens at 14, whatever size the previous one was left at.
        screen = h.openJob(jobId);
        EXPECT_EQ(screen->fontSize(), 14);
    }
}

// A text sheet whose session went meanwhile keeps its text and says so.
// The terminal holds the keyboard whenever its screen shows: after the text
// sheet and the forwards sheet close and after the viewer, what the user
// types next reaches the host.
TEST_F(JobScreenTest, TheTerminalTakesTheKeysBackAfterSheetsAndTheViewer) {
    ScreenHarness h;
    ASSERT_TRUE(user::showWindow(h.window.get()));
    Agent agent = sshdAgent(*sshd, QStringLiteral("Keys Back"), QStringLiteral("none"));
    agent.portForwards = QStringLiteral("L 127.0.0.1:%1:127.0.0.1:%2").arg(freeTcpPort()).arg(sshd->port());
    const qint64 agentId = h.addAgent(agent);
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    JobDetailScreen *screen = h.openJob(h.addJob(jobOf(agentId)));
    ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));

    // True when the focus is on the terminal or on one of its descendants.
    const auto terminalHasFocus = [&] {
        QWidget *focus = QApplication::focusWidget();
        return focus && screen->terminal() && (focus == screen->terminal() || screen->terminal()->isAncestorOf(focus));
    };
    // Turns null if the screen is deleted, which shows that the typed keys led away from it.
    QPointer<JobDetailScreen> alive(screen);
    int round = 0;
    // Each round types an echo of round*11: round 1 expects "back 11z" and round 3 "back 33z", so
    // a line left over from an earlier round cannot pass.
    const auto typingReachesTheHost = [&](const char *after) {
        SCOPED_TRACE(after);
        EXPECT_TRUE(terminalHasFocus()) << "focus on "
                                        << (QApplication::focusWidget()
                                                ? QApplication::focusWidget()->objectName().toStdString()
                                                : std::string("nothing"));
        ++round;
        user::type(h.window.get(), QStringLiteral("echo back $((%1*11))z\n").arg(round));
        // Deferred deletions run now, so a screen that the typed keys caused to be closed is
        // already gone when it is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The keys must not have moved the router away from the job screen.
        if (!alive || h.router->currentPage() != screen) {
            ADD_FAILURE() << "the keys left the job screen: the router is at "
                          << h.router->location().toStdString();
            return false;
        }
        const QString echoed = QStringLiteral("back %1z").arg(round * 11);
        const bool reached = runUntil([&] { return screenText(screen->terminal()).contains(echoed); }, 20s);
        EXPECT_TRUE(reached) << screenText(screen->terminal()).toStdString();
        return reached;
    };
    // A click on the scrim above a sheet closes it.
    const auto closeSheetWithAClick = [&] {
        ASSERT_EQ(h.overlays->count(), 1);
        QWidget *content = h.overlays->top()->content();
        ASSERT_TRUE(runUntil([&] { return content->isVisible() && content->height() > 0; }));
        user::click(h.overlays, QPoint(h.overlays->width() / 2, 8));
        ASSERT_TRUE(runUntil([&] { return h.overlays->count() == 0; }));
        runUntil([] { return false; }, 100ms);
    };

    ASSERT_TRUE(typingReachesTheHost("attached"));

    user::click(screen->action("terminalSpeakToType"));
    ASSERT_TRUE(qobject_cast<VoiceInputSheet *>(h.overlays->top() ? h.overlays->top()->content() : nullptr));
    closeSheetWithAClick();
    ASSERT_TRUE(typingReachesTheHost("text sheet"));

    user::click(screen->action("forwardsTooltip"));
    ASSERT_TRUE(qobject_cast<ForwardSheet *>(h.overlays->top() ? h.overlays->top()->content() : nullptr));
    closeSheetWithAClick();
    ASSERT_TRUE(typingReachesTheHost("forwards sheet"));

    user::click(screen->action("terminalViewOutput"));
    QWidget *viewer = nullptr;
    // Waits until the viewer's page is current and visible, then goes back through its back
    // button.
    ASSERT_TRUE(runUntil([&] {
        viewer = h.router->currentPage();
        return viewer && viewer->objectName() == u"otherPage" && viewer->isVisible();
    }));
    user::click(viewer->findChild<QWidget *>(QStringLiteral("backButton")));
    // Back on the job screen, visible again, before typing.
    ASSERT_TRUE(runUntil([&] { return h.router->currentPage() == screen && screen->isVisible(); }));
    runUntil([] { return false; }, 100ms);
    ASSERT_TRUE(typingReachesTheHost("viewer"));
}

// The password prompt hands the keys on to what follows it: Escape leaves
// them on the failed view's Retry, Enter there asks again, and once the
// typed password logs in, typing reaches the host.
TEST_F(JobScreenTest, ThePasswordPromptGivesTheKeysToWhatFollowsIt) {
    if (!sshd->hasPasswordUser()) {
        GTEST_SKIP() << "password logins need root for the throwaway user";
    }
    ScreenHarness h;
    ASSERT_TRUE(user::showWindow(h.window.get()));
    const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Prompt Keys"), QStringLiteral("none")));
    JobDetailScreen *screen = h.openJob(h.addJob(jobOf(agentId)));
    // Describes the focused widget by class and object name for failure messages.
    const auto focused = [] {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus->metaObject()->className() + std::string(" '") + focus->objectName().toStdString() + "'"
                     : std::string("nothing");
    };

    ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s));
    SshPasswordDialog *dialog = openPrompt(h);
    ASSERT_TRUE(runUntil([&] { return dialog->field()->lineEdit()->hasFocus(); }));
    // Escape on the prompt cancels it, and the screen fails.
    user::key(h.window.get(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::failed; }, 20s));
    auto *retry = screen->findChild<QWidget *>(QStringLiteral("actionRetry"));
    ASSERT_NE(retry, nullptr);
    // The focus lands on the failed view's Retry.
    EXPECT_TRUE(runUntil([&] { return retry->hasFocus(); })) << focused();

    // Return on Retry asks again.
    user::key(h.window.get(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return openPrompt(h) != nullptr; }, 40s)) << focused();
    dialog = openPrompt(h);
    ASSERT_TRUE(runUntil([&] { return dialog->field()->lineEdit()->hasFocus(); }));
    // The real password is typed into the new prompt's field, and Return logs in with it.
    user::type(h.window.get(), sshd->user().password);
    user::key(h.window.get(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return attached(screen); }, 40s)) << screen->error().value_or(QString()).toStdString();
    // After the login the focus moves to the terminal.
    EXPECT_TRUE(runUntil([&] {
        QWidget *focus = QApplication::focusWidget();
        return focus && (focus == screen->terminal() || screen->terminal()->isAncestorOf(focus));
    })) << focused();
    user::type(h.window.get(), QStringLiteral("echo keys $((6*7))z\n"));
    EXPECT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("keys 42z")); }, 20s))
        << screenText(screen->terminal()).toStdString();
}

// Return in the text sheet sends its line and the sheet slides away; what
// the user types on at once, while it slides, goes to the terminal.
TEST_F(JobScreenTest, TypingWhileTheTextSheetSlidesAwayReachesTheTerminal) {
    ScreenHarness h;
    ASSERT_TRUE(user::showWindow(h.window.get()));
    const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Quick Typist"), QStringLiteral("none")));
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    JobDetailScreen *screen = h.openJob(h.addJob(jobOf(agentId)));
    ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));

    // Animations are on for this test only, so the sheet slides out rather than vanishing at once;
    // they are switched off below.
    animations::setEnabled(true);
    user::click(screen->action("terminalSpeakToType"));
    ASSERT_EQ(h.overlays->count(), 1);
    auto *sheet = qobject_cast<VoiceInputSheet *>(h.overlays->top()->content());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(runUntil([&] { return sheet->field()->hasFocus(); }));
    // The final newline sends the line, and the sheet starts to slide away.
    user::type(h.window.get(), QStringLiteral("echo one $((6*7))q\n"));
    // The sheet is on its way out, not gone yet.
    EXPECT_EQ(h.overlays->count(), 0);
    ASSERT_FALSE(h.overlays->findChildren<OverlayEntry *>().isEmpty());
    QWidget *focused = QApplication::focusWidget();
    EXPECT_TRUE(focused && (focused == screen->terminal() || screen->terminal()->isAncestorOf(focused)))
        << "the keys go to " << (focused ? focused->metaObject()->className() : "nothing") << " '"
        << (focused ? focused->objectName().toStdString() : std::string()) << "'";
    // Return runs the sent line; the next one follows.
    user::type(h.window.get(), QStringLiteral("\necho two $((3*11))q\n"));
    const bool bothReached = runUntil(
        [&] {
            const QString text = screenText(screen->terminal());
            return text.contains(QStringLiteral("one 42q")) && text.contains(QStringLiteral("two 33q"));
        },
        20s);
    animations::setEnabled(false);
    EXPECT_TRUE(bothReached) << screenText(screen->terminal()).toStdString();
    // No sheet opened again from the keys typed while the last one slid away.
    EXPECT_EQ(h.overlays->count(), 0) << "a sheet opened again";
}

TEST_F(JobScreenTest, TextSheetWithoutAConnectionKeepsItsText) {
    ScreenHarness h;
    const auto [agentId, jobId] = keyAgentWithJob(h, QStringLiteral("Sheet Gone"), QStringLiteral("none"));
    JobDetailScreen *screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
    ASSERT_TRUE(user::showWindow(h.window.get()));
    user::click(screen->action("terminalSpeakToType"));
    ASSERT_EQ(h.overlays->count(), 1);
    auto *sheet = qobject_cast<VoiceInputSheet *>(h.overlays->top()->content());
    ASSERT_TRUE(sheet);
    // Dark to its edges: no strip of the frame's own colour above it.
    ASSERT_TRUE(runUntil([&] { return sheet->isVisible() && sheet->height() > 0; }));
    // The sheet fills its parent's whole rectangle.
    EXPECT_EQ(sheet->geometry(), sheet->parentWidget()->rect());
    // The session ends while the sheet is still open.
    screen->disconnectSession();
    ASSERT_TRUE(runUntil([&] { return screen->connectionState() == JobConnectionState::notConnected; }, 40s));
    // Keys go to the sheet's field, and Return tries to send with no connection.
    user::type(h.window.get(), QStringLiteral("ls -la"));
    user::key(h.window.get(), Qt::Key_Return);
    EXPECT_EQ(h.overlays->count(), 1);
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("ls -la"));
    // The sheet stays with its text, and a notice tells the user that there is no connection.
    EXPECT_TRUE(runUntil([&] { return h.notices->currentText() == QStringLiteral("Not Connected"); }));
    Q_UNUSED(agentId);
}

TEST_F(JobScreenTest, AMissingJobOrAgentConnectsNothing) {
    ScreenHarness h;
    // No such job: its title and text, no actions.
    JobDetailScreen *screen = h.openJob(4242);
    auto *message = screen->findChild<TextLabel *>(QStringLiteral("jobMessage"));
    ASSERT_TRUE(runUntil([&] { return message->isVisible(); }));
    EXPECT_EQ(message->text(), QStringLiteral("Job not found"));
    EXPECT_EQ(h.window->findChild<QLabel *>(QStringLiteral("appBarTitle"))->text(), QStringLiteral("Job"));
    // With no job, all the screen's actions are hidden.
    for (const char *name : {"terminalPreviousWindow", "terminalNextWindow", "terminalNewWindow", "terminalViewOutput",
                             "forwardsTooltip", "terminalSpeakToType", "terminalReconnect", "terminalConnectToggle"}) {
        EXPECT_FALSE(screen->action(name)->isVisible()) << name;
    }

    // The agent went after its job was read: not connected, no error, and
    // Connect stops at the missing agent again.
    const auto [agentId, jobId] = keyAgentWithJob(h, QStringLiteral("Agent Gone"), QStringLiteral("screen"));
    // Holding a watch on the job's detail and waiting for its value ensures the job was read
    // before the agent is removed.
    Watch<std::optional<Job>> held = h.context->jobDetailProvider().watch(jobId);
    ASSERT_TRUE(runUntil([&] { return held.state().hasValue(); }));
    // The agent is removed while the job remains.
    waitFor(h.context->agentRepoProvider().remove(agentId));
    const int logins = sshdLogins();
    screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return !screen->isRunInProgress(); }, 20s));
    EXPECT_EQ(screen->connectionState(), JobConnectionState::notConnected);
    EXPECT_FALSE(screen->error().has_value());
    // The Connect button is shown for a job whose agent is gone.
    auto *connect = screen->findChild<Button *>(QStringLiteral("terminalConnectButton"));
    ASSERT_TRUE(connect && connect->isVisible());
    // Connect stops at the missing agent: no error, no session, no login.
    connect->click();
    ASSERT_TRUE(runUntil([&] { return !screen->isRunInProgress(); }, 20s));
    EXPECT_EQ(screen->connectionState(), JobConnectionState::notConnected);
    EXPECT_FALSE(screen->error().has_value());
    EXPECT_TRUE(h.context->sshServiceProvider().sessions().isEmpty());
    EXPECT_EQ(sshdLogins(), logins);
}

// rawSsh=true: a plain login shell, neither the tool nor the session manager.
TEST_F(JobScreenTest, RawShellOpensAPlainShell) {
    ScreenHarness h;
    const auto [agentId, jobId] = keyAgentWithJob(h, QStringLiteral("Raw Box"), QStringLiteral("tmux"),
                                                  QStringLiteral("echo TOOL-STARTED; exec sh"));
    // The rawSsh query opens the job as a plain shell.
    h.router->push(QStringLiteral("/jobs/%1?rawSsh=true").arg(jobId));
    ASSERT_TRUE(runUntil([&] { return h.jobScreen() != nullptr; }));
    JobDetailScreen *screen = h.jobScreen();
    ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
    // ${TMUX:-plain} expands to "plain" when TMUX is unset, so raw-plain-4 shows a shell outside
    // tmux.
    typeInto(screen, QStringLiteral("echo raw-${TMUX:-plain}-$((2+2))\r"));
    ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("raw-plain-4")); }, 20s))
        << screenText(screen->terminal()).toStdString();
    // The tool's marker never appears, because the tool did not run.
    EXPECT_FALSE(screenText(screen->terminal()).contains(QStringLiteral("TOOL-STARTED")));
    Q_UNUSED(agentId);
}

// The first size report of each attach nudges the host's programs to
// redraw (one column less, then the size); later reports only resize. The
// tool notes every size change it is told of in a file on the host.
TEST_F(JobScreenTest, FirstSizeOfEachAttachForcesARedrawLaterOnesResize) {
    // A nudge long enough for the host to note its narrower size under load.
    SshServiceLimits limits;
    // The nudge is held for 1.5 s, so the host can note the narrower size before the real size
    // follows.
    limits.redrawDelay = 1500ms;
    ScreenHarness h({}, {}, limits);
    // The file name carries the process id, so runs sharing the sshd user's home do not write to
    // the same file.
    const QString file = sshd->user().home + QStringLiteral("/sizes-%1").arg(QCoreApplication::applicationPid());
    QFile::remove(file);
    // Only plain path characters are allowed, so the path can go into the host's command unquoted.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9/_.-]+$")).match(file).hasMatch()) << file.toStdString();
    // dash, since bash drops a signal that comes while the trap of the same
    // signal runs.
    const auto [agentId, jobId] = keyAgentWithJob(
        h, QStringLiteral("Sizes"), QStringLiteral("none"),
        QStringLiteral("exec dash -c \"trap 'stty size >> %1' WINCH; echo ready >> %1; sleep 100000 & "
                       "while :; do wait; done\"")
            .arg(file));
    JobDetailScreen *screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
    // The first attach's nudge may come before the tool listens, and its
    // lines have the old size; from here on the tool listens.
    ASSERT_TRUE(runUntil([&] { return readLines(file).contains(QStringLiteral("ready")); }, 20s));

    // Gives "rows cols", or one column less for the nudge: 24 rows and 80 columns give "24 80",
    // and "24 79" with less set to 1.
    const auto size = [](const Terminal &t, int less = 0) { return QStringLiteral("%1 %2").arg(t.rows()).arg(t.cols() - less); };
    const QSize before = h.window->size();
    QStringList reports;
    // Each size report of the view is kept, only for the failure message.
    QObject::connect(screen->terminal()->view(), &TerminalView::sizeChanged, screen,
                     [&](int c, int r) { reports << QStringLiteral("%1x%2").arg(c).arg(r); });
    // Shrinking the window makes the view report a new size, a later report of this attach.
    h.window->resize(before.width() - 120, before.height() - 90);
    const Terminal *term = &screen->terminal()->terminal();
    ASSERT_TRUE(runUntil([&] { return readLines(file).contains(size(*term)); }, 20s)) << readLines(file).join(u'|').toStdString() << " want " << size(*term).toStdString() << " reports " << reports.join(u' ').toStdString();
    // A later report resizes only: no line one column narrower than the new size.
    EXPECT_FALSE(readLines(file).contains(size(*term, 1))) << "a later report only resizes";

    // Leave and come back: the same session, a fresh terminal, a new nudge.
    h.go(QStringLiteral("/"));
    // The file is removed, so the lines read next come only from the new attach.
    QFile::remove(file);
    screen = h.openJob(jobId);
    ASSERT_TRUE(runUntil([&] { return attached(screen) && !screen->isRunInProgress(); }, 40s));
    term = &screen->terminal()->terminal();
    ASSERT_TRUE(runUntil([&] { return readLines(file).contains(size(*term)); }, 20s)) << readLines(file).join(u'|').toStdString();
    const QStringList lines = readLines(file);
    // The nudge's one-column-less line must be there, and the full size must come after it.
    const qsizetype nudged = lines.indexOf(size(*term, 1));
    EXPECT_GE(nudged, 0) << lines.join(u'|').toStdString();
    EXPECT_GT(lines.indexOf(size(*term), nudged), nudged) << lines.join(u'|').toStdString();
    QFile::remove(file);
    Q_UNUSED(agentId);
}
