// The viewer against a real sshd: sessions started by the service under
// screen and tmux, whose tool writes its own page, and the screen that finds
// and shows exactly that page.
#include "core/providers/app_context.h"
#include "features/viewer/viewer_model.h"
#include "features/viewer/viewer_page.h"
#include "features/viewer/viewer_screen.h"
#include "lib/platform/url_opener.h"
#include "lib/router/router.h"
#include "lib/ssh/ssh_connection.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/page_scaffold.h"
#include "shared/widgets/themed.h"

#include "support/event_loop.h"
#include "support/future_wait.h"
#include "support/screen_host.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>

#include <qcoro/qcorofuture.h>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Parameterized on a login shell path, so each test runs once with bash and once with dash as the
// remote user's shell, each against its own shared sshd fixture.
class ViewerScreenTest : public ::testing::TestWithParam<const char *> {
protected:
    // Starts both servers once for the whole suite. They are keyed by the same strings that
    // INSTANTIATE_TEST_SUITE_P passes as parameters, and sshd() looks them up with GetParam(), so
    // the two lists must hold the same strings.
    static void SetUpTestSuite() {
        for (const char *shell : {"/bin/bash", "/bin/dash"}) {
            SshdFixture::Options options;
            options.shell = QString::fromLatin1(shell);
            fixtures()[shell] = std::make_unique<SshdFixture>(options);
        }
    }
    // Stops both servers after the last test of the suite.
    static void TearDownTestSuite() { fixtures().clear(); }
    // A function-local static, so the map exists before SetUpTestSuite fills it and needs no
    // namespace-scope global.
    static std::map<std::string, std::unique_ptr<SshdFixture>> &fixtures() {
        static std::map<std::string, std::unique_ptr<SshdFixture>> all;
        return all;
    }
    SshdFixture &sshd() { return *fixtures()[GetParam()]; }

    // Each test gets a fresh app context whose database and preferences live under the temporary
    // home, so saved agents and keys do not carry over between tests.
    void SetUp() override {
        AppContextOptions options;
        options.databasePath = home.file(QStringLiteral("data/quorvane.db"));
        options.preferencesPath = home.file(QStringLiteral("prefs/preferences.json"));
        context = std::make_unique<AppContext>(options);
        router = std::make_unique<Router>();
    }
    // Sessions are disconnected first, then every tmux server, every screen session and every
    // written page on the host is removed, so the next test or the other shell starts empty. The
    // router goes before the context, and deferred deletes are drained, so widgets that still
    // refer to the context are gone before the context is destroyed.
    void TearDown() override {
        await(context->sshServiceProvider().disconnectAll());
        // screen -ls prints sessions as tab-indented lines; awk takes the second tab-separated
        // field of each, the session id, and that session is told to quit.
        hostRun(QStringLiteral("tmux kill-server 2>/dev/null; for s in $(screen -ls | awk -F '\\t' '/\\t/ {print $2}'); do "
                               "screen -S \"$s\" -X quit; done; rm -rf \"$HOME/.quorvane\" \"$HOME/pages\""));
        router.reset();
        drainDeferredDeletes();
        context.reset();
    }

    // Runs one command on the fixture host over its own short-lived connection, authenticated with
    // the fixture's client key and kept apart from the app's SSH service, and returns the
    // command's output.
    QByteArray hostRun(const QString &command) {
        SshConnection connection;
        await(connection.connectTo(sshd().host(), sshd().port()));
        await(connection.authenticate(sshd().user().name, SshCredentials{sshd().clientKey().privateKey, {}}));
        QByteArray output = await(connection.exec(command)).output;
        await(connection.close());
        return output;
    }

    // An agent whose tool writes the page named by its own VELMAST_VIEWER
    // (or the given environment line's), then waits.
    Agent agent(const QString &name, const QString &manager, const QString &envVars = {}, bool writes = true) {
        Agent a;
        a.name = name;
        a.screenName = name; // the session key as written, dots included
        a.agentType = QStringLiteral("custom");
        a.host = sshd().host();
        a.port = sshd().port();
        a.username = sshd().user().name;
        a.sessionManager = manager;
        // An empty value leaves the agent's envVars as it is, so the tool reads the VELMAST_VIEWER
        // that the session is started with.
        if (!envVars.isEmpty()) {
            a.envVars = envVars;
        }
        // One command, as screen and tmux take the tool.
        a.tool = writes ? QStringLiteral("sh -c 'mkdir -p pages; printf \"PAGE %s\" \"$VELMAST_VIEWER\" > "
                                         "\"$VELMAST_VIEWER.tmp\" && mv \"$VELMAST_VIEWER.tmp\" \"$VELMAST_VIEWER\"; "
                                         "exec sleep 600'")
                        : QStringLiteral("sleep 600");
        // The tool above writes to a .tmp file and renames it, so the page shows up at its final
        // path only when complete and waitForFile never sees a half-written file; exec sleep keeps
        // the session alive.
        a.createdAt = Timestamp::now();
        // The repository assigns the id, and the private key is saved under that id, so the insert
        // must come first.
        a.id = awaitFuture(context->agentRepoProvider().insert(a));
        await(SecureStorageService().saveSshPrivateKey(*a.id, QString::fromUtf8(sshd().clientKey().privateKey)));
        return a;
    }

    // Connects through the app's SSH service, which starts the agent's session; a slug selects a
    // project session. An ASSERT here only returns from this helper, so the caller continues after
    // a failed connect.
    void connect(const Agent &a, const std::optional<QString> &slug = std::nullopt) {
        SshConnectRequest request;
        request.projectSlug = slug;
        const SshConnectionResult result = await(context->sshServiceProvider().connect(a, request));
        ASSERT_TRUE(result.ok) << result.message.value_or(QString()).toStdString();
    }

    // The screen after its first refresh.
    std::unique_ptr<ViewerScreen> open(const Agent &a, const std::optional<QString> &slug = std::nullopt) {
        auto screen = std::make_unique<ViewerScreen>(*context, *router, *a.id, slug);
        screen->resize(800, 600);
        // The flag lives in this frame: the connection must not outlive it
        // (a later refresh would write into whatever then uses the stack).
        bool finished = false;
        const QMetaObject::Connection done =
            QObject::connect(screen.get(), &ViewerScreen::refreshFinished, [&finished] { finished = true; });
        // EXPECT rather than ASSERT, so the screen is still returned after a time-out and the
        // caller's own checks report its state.
        EXPECT_TRUE(user::showWindow(screen.get()));
        EXPECT_TRUE(runUntil([&] { return finished; }, std::chrono::seconds(60)));
        QObject::disconnect(done);
        return screen;
    }

    // Compares the trimmed plain text, so the tool's "PAGE <path>" output matches whatever
    // whitespace the browser adds around it.
    QString shown(ViewerScreen *screen) { return screen->browser()->document()->toPlainText().trimmed(); }

    // Waits until the host file exists (the tool has written it).
    void waitForFile(const QString &path) {
        // The path is checked on this machine's filesystem, because the fixture's user home is
        // readable here as well as over SSH.
        ASSERT_TRUE(runUntil([&] { return QFile::exists(path); }, std::chrono::seconds(30))) << path.toStdString();
    }

    // Declared before context, so members are destroyed in the reverse order and the database
    // files outlive the context that uses them.
    TempHome home;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<Router> router;
};

TEST_P(ViewerScreenTest, ShowsThePageTheSessionWrites) {
    const QString userHome = sshd().user().home;
    // screen, with a dotted key.
    const Agent screenAgent = agent(QStringLiteral("scr.box"), QStringLiteral("screen"));
    connect(screenAgent);
    // The page is named after the session key with its dots kept: scr.box gives
    // ~/.quorvane/scr.box.html.
    const QString screenPage = userHome + QStringLiteral("/.quorvane/scr.box.html");
    waitForFile(screenPage);
    auto screen = open(screenAgent);
    ASSERT_TRUE(screen->isLoaded()) << screen->errorText().value_or(QString()).toStdString();
    // The tool writes its own VELMAST_VIEWER value into the page, so this text proves the screen
    // read exactly this session's page.
    EXPECT_EQ(shown(screen.get()), QStringLiteral("PAGE ") + screenPage);
    EXPECT_EQ(screen->resolvedPath(), screenPage);

    // Two tmux sessions on one server, each with its own value.
    const Agent tmuxAgent = agent(QStringLiteral("tm"), QStringLiteral("tmux"));
    connect(tmuxAgent, QStringLiteral("a"));
    connect(tmuxAgent, QStringLiteral("b.c"));
    // For tmux the file name joins the agent name and the slug with a hyphen: tm with a gives
    // tm-a.html, and tm with b.c gives tm-b.c.html. Each page must show its own path.
    for (const QString &slug : {QStringLiteral("a"), QStringLiteral("b.c")}) {
        const QString page = userHome + QStringLiteral("/.quorvane/tm-") + slug + QStringLiteral(".html");
        waitForFile(page);
        auto view = open(tmuxAgent, slug);
        ASSERT_TRUE(view->isLoaded()) << view->errorText().value_or(QString()).toStdString();
        EXPECT_EQ(shown(view.get()), QStringLiteral("PAGE ") + page);
    }

    // A relative value set by the agent: the session's directory (home).
    const Agent relative = agent(QStringLiteral("rel"), QStringLiteral("screen"), QStringLiteral("VELMAST_VIEWER=pages/v.html"));
    connect(relative);
    waitForFile(userHome + QStringLiteral("/pages/v.html"));
    auto rel = open(relative);
    // The page text keeps the relative value as the tool saw it, while resolvedPath resolves it
    // against the user's home, which is the session's working directory.
    EXPECT_EQ(shown(rel.get()), QStringLiteral("PAGE pages/v.html"));
    EXPECT_EQ(rel->resolvedPath(), userHome + QStringLiteral("/pages/v.html"));
}

TEST_P(ViewerScreenTest, FailuresShowTheirPair) {
    // No session: the not-connected pair, and Retry.
    const Agent idle = agent(QStringLiteral("idle"), QStringLiteral("screen"));
    // No connect: the screen opens an agent that has no running session.
    auto screen = open(idle);
    ASSERT_TRUE(screen->errorText());
    auto *error = screen->findChild<EmptyState *>(QStringLiteral("viewerError"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->titleLabel()->text(), l10n().viewerNotConnectedTitle());
    // Even without a session the screen reports the page path it would read, written in ~ form.
    EXPECT_EQ(screen->resolvedPath(), QStringLiteral("~/.quorvane/idle.html"));

    // A session whose tool wrote nothing: the nothing-yet pair.
    const Agent quiet = agent(QStringLiteral("quiet"), QStringLiteral("none"), {}, false);
    connect(quiet);
    auto empty = open(quiet);
    ASSERT_TRUE(empty->errorText());
    error = empty->findChild<EmptyState *>(QStringLiteral("viewerError"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->titleLabel()->text(), l10n().viewerNothingYetTitle()) << empty->errorText()->toStdString();

    // The tool writes its page later: Retry shows it.
    const QString page = sshd().user().home + QStringLiteral("/.quorvane/quiet.html");
    // Written over a separate connection, as the tool would, while the screen still shows its
    // error.
    hostRun(QStringLiteral("mkdir -p \"$HOME/.quorvane\" && printf 'LATE PAGE' > \"$HOME/.quorvane/quiet.html\""));
    waitForFile(page);
    auto *retry = error->findChild<QAbstractButton *>(QStringLiteral("actionRetry"));
    ASSERT_TRUE(retry);
    // Reused below for the fetch-latest refresh.
    bool finished = false;
    QObject::connect(empty.get(), &ViewerScreen::refreshFinished, [&finished] { finished = true; });
    user::click(retry);
    ASSERT_TRUE(runUntil([&] { return finished; }, std::chrono::seconds(60)));
    ASSERT_TRUE(empty->isLoaded()) << empty->errorText().value_or(QString()).toStdString();
    EXPECT_EQ(shown(empty.get()), QStringLiteral("LATE PAGE"));

    // A page the host never delivers (a FIFO without writer): the fetch's
    // time-out, shown as a failed load.
    hostRun(QStringLiteral("rm -f \"$HOME/.quorvane/quiet.html\"; mkfifo \"$HOME/.quorvane/quiet.html\""));
    // A one-second fetch limit keeps the wait short, while the script limit stays at twenty
    // seconds.
    empty->setTimeouts({.script = std::chrono::seconds(20), .fetch = std::chrono::seconds(1)});
    finished = false;
    // The fetch-latest control starts another refresh, which sets finished again.
    user::click(empty->findChild<QWidget *>(QStringLiteral("viewerFetchLatest")));
    ASSERT_TRUE(runUntil([&] { return finished; }, std::chrono::seconds(60)));
    ASSERT_TRUE(empty->errorText());
    error = empty->findChild<EmptyState *>(QStringLiteral("viewerError"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->titleLabel()->text(), l10n().viewerLoadFailed());
    // The message is the SSH service's own time-out text, shown unchanged.
    EXPECT_EQ(error->messageLabel()->text(), SshService::fileReadTimedOutText());
    const QByteArray fifo = QFile::encodeName(page);
    int fd = -1;
    // A non-blocking open for writing succeeds only while a reader holds the FIFO, so the loop
    // waits for the pending remote read. Opening and closing the writer gives that reader
    // end-of-file, so it does not hang until teardown.
    ASSERT_TRUE(runUntil([&] { return (fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    ::close(fd);
}

// The viewer by keyboard, pushed over another page: Tab reaches the page and
// its link, Enter opens a web link through the desktop, Escape goes back.
TEST_P(ViewerScreenTest, TheKeysWalkThePageOpenItsLinkAndEscapeLeaves) {
    // Set not to write, with a relative VELMAST_VIEWER, so the page is the one hostRun creates in
    // the home before connecting.
    const Agent a = agent(QStringLiteral("keys"), QStringLiteral("screen"),
                          QStringLiteral("VELMAST_VIEWER=pages/keys.html"), false);
    hostRun(QStringLiteral("mkdir -p pages && printf '<p>See <a href=\"https://127.0.0.1:9/report\">the report</a>.</p>' "
                           "> pages/keys.html"));
    connect(a);
    // The URL handler is replaced so Enter records the link instead of opening it; returning true
    // reports that the open succeeded.
    QList<QUrl> opened;
    setUrlHandlerForTesting([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // A routed host with a plain page at "/", so the viewer is pushed over it and Escape has a
    // page to go back to.
    ScreenHost window(ScreenHost::Pages::routed);
    window.router.addRoute(QStringLiteral("/"), [](const RouteState &) { return new PageScaffold(QStringLiteral("Below")); });
    // The route parameter is the agent id as text, converted back to the 64-bit id.
    window.router.addRoute(QStringLiteral("/viewer/:agentId"), [&](const RouteState &state) {
        return new ViewerScreen(*context, window.router, state.param(QStringLiteral("agentId")).toLongLong(), std::nullopt);
    });
    window.router.go(QStringLiteral("/"));
    ASSERT_TRUE(user::showWindow(&window));
    window.router.push(QStringLiteral("/viewer/%1").arg(*a.id));
    auto *screen = qobject_cast<ViewerScreen *>(window.router.currentPage());
    ASSERT_TRUE(screen);
    // Waits for loaded and not loading together, so no refresh is still running when the keys are
    // sent.
    ASSERT_TRUE(runUntil([&] { return screen->isLoaded() && !screen->isLoading(); }, std::chrono::seconds(60)))
        << screen->errorText().value_or(QString()).toStdString();
    ASSERT_TRUE(shown(screen).contains(QStringLiteral("the report")));

    ViewerBrowser *page = screen->browser();
    // At most six Tabs until the page widget takes focus; the bound ends the loop if focus never
    // arrives.
    for (int i = 0; i < 6 && !page->hasFocus(); ++i) {
        user::key(&window, Qt::Key_Tab);
    }
    ASSERT_TRUE(page->hasFocus());
    // Inside the page, one more Tab selects the first link, so the link text becomes the
    // selection.
    user::key(&window, Qt::Key_Tab);
    EXPECT_EQ(page->textCursor().selectedText(), QStringLiteral("the report"));
    user::key(&window, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://127.0.0.1:9/report")));
    // The handler is cleared once the link has been checked.
    setUrlHandlerForTesting({});

    user::key(&window, Qt::Key_Escape);
    // The popped viewer is deleted later, so deferred deletes are drained before the router state
    // is checked.
    drainDeferredDeletes();
    EXPECT_EQ(window.router.location(), QStringLiteral("/"));
    // A depth of 1 means only the "/" page is left.
    EXPECT_EQ(window.router.depth(), 1);
}

// The name generator drops the leading "/bin/" (five characters), so the cases are named bash and
// dash.
INSTANTIATE_TEST_SUITE_P(Shells, ViewerScreenTest, ::testing::Values("/bin/bash", "/bin/dash"),
                         [](const auto &info) { return std::string(info.param).substr(5); });

} // namespace
