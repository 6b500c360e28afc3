#include "core/providers/app_context.h"
#include "core/services/session_log.h"
#include "features/logs/log_agent_picker_screen.h"
#include "features/logs/log_viewer_screen.h"
#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/themed.h"

#include "support/event_loop.h"
#include "support/focus_probe.h"
#include "support/future_wait.h"
#include "support/screen_host.h"
#include "support/temp_home.h"
#include "support/ui_events.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTextBlock>
#include <QTextLayout>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace {

// The log screens over a real context (SQLite in a temporary HOME) with the
// dialog and notice hosts the application gives them.
class LogHarness {
public:
    LogHarness() {
        AppContextOptions options;
        options.databasePath = home.file(QStringLiteral("data/quorvane.db"));
        options.preferencesPath = home.file(QStringLiteral("prefs/preferences.json"));
        context = std::make_unique<AppContext>(options);
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        router = std::make_unique<Router>();
        layout->addWidget(router->view(window.get()));
        overlays = new OverlayHost(window.get());
        notices = new NoticeHost(window.get(), overlays);
        AppContext *ctx = context.get();
        Router *r = router.get();
        router->addRoute(QStringLiteral("/"), [](const RouteState &) { return new QWidget(); });
        router->addRoute(QStringLiteral("/logs"), [ctx, r](const RouteState &) { return new LogAgentPickerScreen(*ctx, *r); });
        router->addRoute(QStringLiteral("/logs/:agentId"), [ctx, r](const RouteState &state) {
            return new LogViewerScreen(*ctx, *r, state.param(QStringLiteral("agentId")).toLongLong());
        });
        router->go(QStringLiteral("/"));
        ui::showAndWait(window.get());
        logs = SessionLog::ensureDirectory();
    }
    ~LogHarness() {
        router.reset();
        window.reset();
        drainDeferredDeletes();
        context.reset();
    }

    qint64 agent(const QString &name) {
        Agent a;
        a.name = name;
        a.agentType = QStringLiteral("custom");
        a.host = QStringLiteral("h.example");
        a.username = QStringLiteral("u");
        a.createdAt = Timestamp::now();
        return awaitFuture(context->agentRepoProvider().insert(a));
    }
    void project(const QString &name, const QString &slug) {
        Project p;
        p.name = name;
        p.projectSlug = slug;
        p.createdAt = Timestamp::now();
        p.updatedAt = p.createdAt;
        awaitFuture(context->projectRepoProvider().insert(p));
    }
    void write(const QString &name, const QByteArray &content) {
        QFile file(logs + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QByteArray read(const QString &name) {
        QFile file(logs + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    LogViewerScreen *openViewer(qint64 id) {
        router->push(QStringLiteral("/logs/%1").arg(id));
        LogViewerScreen *screen = nullptr;
        EXPECT_TRUE(runUntil([&] { return (screen = qobject_cast<LogViewerScreen *>(router->currentPage())); }));
        EXPECT_TRUE(runUntil([&] { return screen && !screen->isLoading() && !screen->isBodyLoading(); },
                             std::chrono::seconds(60)));
        return screen;
    }
    QAbstractButton *dialogButton(const QString &text) { return overlayButton(overlays, text); }
    // Runs the delete action and answers the dialog.
    void deleteShown(LogViewerScreen *screen, bool yes = true) {
        auto *action = screen->findChild<QAbstractButton *>(QStringLiteral("logViewerDeleteSession"));
        ASSERT_TRUE(action && action->isVisible());
        user::click(action);
        // The dialog covers the window now; a click that still reaches the
        // action (queued before the dialog showed) opens no second dialog.
        ui::click(action);
        QAbstractButton *answer = nullptr;
        ASSERT_TRUE(runUntil([&] { return (answer = dialogButton(yes ? l10n().actionDelete() : l10n().actionCancel())); }));
        user::click(answer);
        ASSERT_TRUE(runUntil([&] {
            return !overlays->top() && !screen->isDeleting() && !screen->isLoading() && !screen->isBodyLoading();
        },
                             std::chrono::seconds(60)));
    }

    TempHome home;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<Router> router;
    OverlayHost *overlays = nullptr;
    NoticeHost *notices = nullptr;
    QString logs;
};

// A live session of the agent "Box" that prints the next number, a line
// each, every millisecond: from a timer of this thread's event loop, or from
// a thread of its own, as a session's connection writes what it reads.
class CountingSession {
public:
    enum class Writer { thisThread, ownThread };

    explicit CountingSession(const QString &logs, Writer writer = Writer::thisThread)
        : _log(SessionLog::open(logs, QStringLiteral("Box"), QStringLiteral("Box"), QStringLiteral("h"), 22)) {
        if (writer == Writer::ownThread) {
            _thread = std::thread([this] {
                while (!_stop.load()) {
                    printNext();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            return;
        }
        QObject::connect(&_tick, &QTimer::timeout, [this] { printNext(); });
        _tick.start(1);
    }
    ~CountingSession() { stop(); }
    // How many numbers it printed.
    int count() const { return _count.load(); }
    // Stops printing and ends the session.
    void end() {
        stop();
        _log->close();
    }
    // The lines it printed from the number `first` on.
    QStringList printedFrom(int first) const {
        QStringList lines;
        for (int i = first; i < _count.load(); ++i) {
            lines << QString::number(i);
        }
        return lines;
    }

private:
    void printNext() {
        const int next = _count.load();
        _log->writeOutput(QByteArray::number(next) + "\n");
        _count.store(next + 1);
    }
    void stop() {
        _tick.stop();
        _stop.store(true);
        if (_thread.joinable()) {
            _thread.join();
        }
    }

    std::unique_ptr<SessionLog> _log;
    std::atomic<int> _count{0};
    QTimer _tick;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

QByteArray stamp(int minute) { return Timestamp::fromParts(2025, 3, 7, 9, minute, 5).toString().toUtf8(); }
QByteArray block(int start, std::optional<int> end, const QByteArray &body) {
    QByteArray text = "=== Session started: " + stamp(start) + " ===\nAgent: Box  |  Host: h:22\nLog file: x\n\n" + body;
    if (end) {
        text += "\n=== Session ended: " + stamp(*end) + " ===\n";
    } else {
        text += '\n';
    }
    return text;
}

QString label(LogViewerScreen *screen, const char *name) {
    auto *l = screen->findChild<TextLabel *>(QString::fromLatin1(name));
    return l ? l->fullText() : QString();
}

} // namespace

TEST(LogViewerScreen, SessionsOfTheAgentsFilesInOrder) {
    LogHarness h;
    const qint64 box = h.agent(QStringLiteral("Box"));
    h.agent(QStringLiteral("Box-web")); // its base key is longer: its files are not Box's
    h.project(QStringLiteral("Api Project"), QStringLiteral("api"));
    h.write(QStringLiteral("Box.log"),
            "noise before\n" + block(1, std::nullopt, "open session\x1b[31m red\x1b[0m\r\n") +
                block(5, 6, "\x1b]0;title\x07[SENT] ls\n\n\n\n\nend"));
    h.write(QStringLiteral("Box-api.log"), block(3, 4, ""));
    h.write(QStringLiteral("Box-zzz.log"), block(7, 8, "<b>bold</b> <img src=/dev/zero>"));
    h.write(QStringLiteral("Box-web.log"), block(9, 10, "web"));
    h.write(QStringLiteral("Box-web-api.log"), block(11, 12, "web api"));
    h.write(QStringLiteral("Box-bad.log"), "=== Session started: not a time ===\nhidden\n=== Session ended: " + stamp(2) + " ===\n");
    // Not regular files: skipped without a word (and nothing waits on the FIFO).
    QDir(h.logs).mkdir(QStringLiteral("Box-dir.log"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(h.logs + QStringLiteral("/Box-fifo.log")).constData(), 0600), 0);
    h.write(QStringLiteral("elsewhere.txt"), block(13, 14, "linked"));
    ASSERT_EQ(::symlink("elsewhere.txt", QFile::encodeName(h.logs + QStringLiteral("/Box-link.log")).constData()), 0);

    LogViewerScreen *screen = h.openViewer(box);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->errorText(), std::nullopt);
    ASSERT_EQ(screen->sessions().size(), 4);
    EXPECT_EQ(screen->shownIndex(), 3); // the latest start

    struct Row {
        int index;
        QString project;
        QString times;
        QString body;
        bool placeholder;
    };
    const auto time = [](int minute) { return formatLogDateTime(Timestamp::fromParts(2025, 3, 7, 9, minute, 5)); };
    const QString arrow = QStringLiteral("  \u2192  ");
    const QList<Row> rows{
        {3, l10n().logViewerUnknownProject(QStringLiteral("zzz")), time(7) + arrow + time(8),
         QStringLiteral("<b>bold</b> <img src=/dev/zero>"), false},
        {2, l10n().noProject(), time(5) + arrow + time(6), QStringLiteral("title\n[SENT] ls\n\nend"), false},
        {1, QStringLiteral("Api Project"), time(3) + arrow + time(4), emptyLogBodyText(), true},
        {0, l10n().noProject(), time(1) + arrow + l10n().logViewerSessionOpen(), QStringLiteral("open session red"), false},
    };
    auto *previous = screen->findChild<QAbstractButton *>(QStringLiteral("logViewerPreviousSession"));
    auto *next = screen->findChild<QAbstractButton *>(QStringLiteral("logViewerNextSession"));
    for (const Row &row : rows) {
        if (screen->shownIndex() != row.index) {
            ui::click(previous);
            ASSERT_TRUE(runUntil([&] { return screen->shownIndex() == row.index && !screen->isBodyLoading(); }));
        }
        EXPECT_EQ(label(screen, "logViewerSessionOf"), l10n().logViewerSessionOf(row.index + 1, 4));
        EXPECT_EQ(label(screen, "logViewerProject"), row.project) << row.index;
        EXPECT_EQ(label(screen, "logViewerTimes"), row.times) << row.index;
        EXPECT_EQ(screen->bodyView()->toPlainText(), row.body) << row.index;
        EXPECT_EQ(screen->bodyView()->showsPlaceholder(), row.placeholder);
        EXPECT_EQ(previous->isEnabled(), row.index > 0);
        EXPECT_EQ(next->isEnabled(), row.index < 3);
    }
    // The sent line is drawn bold in the primary colour.
    ui::click(next);
    ui::click(next);
    ASSERT_TRUE(runUntil([&] { return screen->shownIndex() == 2 && !screen->isBodyLoading(); }));
    const QTextBlock sent = screen->bodyView()->document()->findBlockByLineNumber(1);
    ASSERT_EQ(sent.text(), QStringLiteral("[SENT] ls"));
    const QTextLayout::FormatRange range = sent.layout()->formats().value(0);
    EXPECT_EQ(range.format.fontWeight(), 600);
    EXPECT_EQ(range.format.foreground().color(), currentTheme().colors.primary);

    // The other agent sees only its own file.
    h.router->pop();
    LogViewerScreen *web = h.openViewer(box + 1);
    ASSERT_EQ(web->sessions().size(), 2);
    EXPECT_EQ(web->sessions()[0].fileName, QStringLiteral("Box-web.log"));
}

// Tab reaches the session's text, which shows the ring along its edges (and
// its caret, for selecting with the keys); Tab on leaves it without.
TEST(LogViewerScreen, TheTextShowsTheRingWhenTabReachesIt) {
    LogHarness h;
    ASSERT_TRUE(user::showWindow(h.window.get()));
    const qint64 box = h.agent(QStringLiteral("Box"));
    h.write(QStringLiteral("Box.log"), block(1, 2, "make\nok\n"));
    LogViewerScreen *screen = h.openViewer(box);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(runUntil([&] { return !screen->isBodyLoading(); }));
    LogBodyView *body = screen->bodyView();
    for (int i = 0; i < 12 && QApplication::focusWidget() != body; ++i) {
        user::key(h.window.get(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), body);
    EXPECT_TRUE(runUntil([&] { return focus::ringShown(body->viewport()); }));
    user::key(h.window.get(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), body);
    EXPECT_TRUE(runUntil([&] { return !focus::ringShown(body->viewport()); }));
}

// A long project line takes the header's width between the two arrows and
// shows whole, wrapped over as many lines as it needs, in a wide window and
// in a narrow one.
TEST(LogViewerScreen, ALongProjectLineShowsWholeAcrossTheHeader) {
    LogHarness h;
    const qint64 box = h.agent(QStringLiteral("Box"));
    const QString name = QStringLiteral("Customer billing, invoicing and payment reconciliation platform for the northern and western region offices");
    h.project(name, QStringLiteral("billing"));
    h.write(QStringLiteral("Box-billing.log"), block(1, 2, "body"));
    LogViewerScreen *screen = h.openViewer(box);
    ASSERT_TRUE(screen);
    auto *project = screen->findChild<QLabel *>(QStringLiteral("logViewerProject"));
    auto *previous = screen->findChild<QWidget *>(QStringLiteral("logViewerPreviousSession"));
    auto *next = screen->findChild<QWidget *>(QStringLiteral("logViewerNextSession"));
    ASSERT_TRUE(project && previous && next);
    ASSERT_EQ(project->text(), name);
    for (const int width : {900, 520, 360}) {
        SCOPED_TRACE(width);
        h.window->resize(width, 800);
        const auto laidOut = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const int between = next->mapTo(screen, QPoint(0, 0)).x() -
                                previous->mapTo(screen, QPoint(previous->width(), 0)).x();
            const QRect needed = project->fontMetrics().boundingRect(
                QRect(0, 0, project->contentsRect().width(), 100000), Qt::TextWordWrap | Qt::AlignHCenter, name);
            return project->isVisible() && project->width() >= between - 16 &&
                   project->contentsRect().height() >= needed.height();
        };
        EXPECT_TRUE(runUntil(laidOut)) << "label " << project->width() << "x" << project->height() << ", between "
                                       << next->mapTo(screen, QPoint(0, 0)).x() -
                                              previous->mapTo(screen, QPoint(previous->width(), 0)).x();
        // More than one line: it wraps rather than being cut or elided.
        EXPECT_GT(project->height(), 2 * project->fontMetrics().height() - 2);
    }
}

TEST(LogViewerScreen, DeletingSessions) {
    LogHarness h;
    const qint64 box = h.agent(QStringLiteral("Box"));
    const QByteArray first = block(1, 2, "first");
    const QByteArray second = block(3, std::nullopt, "second, open");
    const QByteArray third = block(5, 6, "third");
    h.write(QStringLiteral("Box.log"), first + second + third);
    h.write(QStringLiteral("Box-x.log"), block(4, 4, "only"));
    LogViewerScreen *screen = h.openViewer(box);
    ASSERT_EQ(screen->sessions().size(), 4);

    // Cancel changes nothing.
    h.deleteShown(screen, false);
    EXPECT_EQ(h.read(QStringLiteral("Box.log")), first + second + third);

    // The latest goes; the list is read again.
    h.deleteShown(screen);
    EXPECT_EQ(h.read(QStringLiteral("Box.log")), first + second);
    ASSERT_EQ(screen->sessions().size(), 3);
    EXPECT_EQ(screen->shownIndex(), 2);

    // The only session of a file deletes the file.
    EXPECT_EQ(screen->sessions()[2].fileName, QStringLiteral("Box-x.log"));
    h.deleteShown(screen);
    EXPECT_FALSE(QFile::exists(h.logs + QStringLiteral("/Box-x.log")));
    ASSERT_EQ(screen->sessions().size(), 2);

    // A session that is gone from its file meanwhile: nothing written, reloaded.
    h.write(QStringLiteral("Box.log"), first);
    h.deleteShown(screen);
    EXPECT_EQ(h.read(QStringLiteral("Box.log")), first);
    ASSERT_EQ(screen->sessions().size(), 1);

    // A write that fails leaves the file as it was and no new file beside it.
    h.write(QStringLiteral("Box.log"), first + QByteArray(64 * 1024, 'x') + "\n" + third);
    h.router->pop();
    screen = h.openViewer(box);
    ASSERT_EQ(screen->sessions().size(), 2);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto *oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const QByteArray before = h.read(QStringLiteral("Box.log"));
    h.deleteShown(screen);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(runUntil([&] { return h.notices->currentText() == l10n().logViewerDeleteFailed(); }));
    EXPECT_EQ(h.read(QStringLiteral("Box.log")), before);
    EXPECT_EQ(QDir(h.logs).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Box.log")});
    EXPECT_EQ(screen->sessions().size(), 2); // not reloaded
}

TEST(LogViewerScreen, DeletionKeepsWhatALiveSessionWritesMeanwhile) {
    for (const auto writer : {CountingSession::Writer::thisThread, CountingSession::Writer::ownThread}) {
        SCOPED_TRACE(writer == CountingSession::Writer::ownThread ? "written on a thread of its own" : "written here");
        LogHarness h;
        const qint64 box = h.agent(QStringLiteral("Box"));
        // An older session, then a live one that prints a counter.
        h.write(QStringLiteral("Box.log"), block(1, 2, QByteArray(4 << 20, 'o')));
        CountingSession live(h.logs, writer);
        LogViewerScreen *screen = h.openViewer(box);
        ASSERT_EQ(screen->sessions().size(), 2);
        ui::click(screen->findChild<QAbstractButton *>(QStringLiteral("logViewerPreviousSession")));
        ASSERT_TRUE(runUntil([&] { return screen->shownIndex() == 0 && !screen->isBodyLoading(); }));
        h.deleteShown(screen);
        const int deletedAt = live.count();
        ASSERT_TRUE(runUntil([&] { return live.count() > deletedAt + 200; }));
        live.end();
        const QList<LogSession> sessions = parseLogSessions(QString::fromUtf8(h.read(QStringLiteral("Box.log"))),
                                                            QStringLiteral("Box.log"), std::nullopt, std::nullopt);
        ASSERT_EQ(sessions.size(), 1);
        EXPECT_EQ(sessions[0].body, live.printedFrom(0).join(QLatin1Char('\n')));
    }
}

TEST(LogViewerScreen, DeletingTheLiveSessionKeepsWhatItWritesAfterwards) {
    struct Case {
        const char *name;
        QByteArray before; // the file's content before the live session
    };
    for (const Case &c : {Case{"alone in its file", {}}, Case{"after an older session", block(1, 2, "older")}}) {
        SCOPED_TRACE(c.name);
        LogHarness h;
        const qint64 box = h.agent(QStringLiteral("Box"));
        if (!c.before.isEmpty()) {
            h.write(QStringLiteral("Box.log"), c.before);
        }
        const int older = c.before.isEmpty() ? 0 : 1;
        // The live session, printing a counter.
        CountingSession live(h.logs);
        LogViewerScreen *screen = h.openViewer(box);
        ASSERT_EQ(screen->sessions().size(), older + 1);
        ASSERT_EQ(screen->shownIndex(), older); // the live one, the latest
        h.deleteShown(screen);
        const int deletedAt = live.count();
        ASSERT_TRUE(runUntil([&] { return live.count() > deletedAt + 100; }));
        live.end();

        // The rest of the session is in the log file as a session of its own
        // (in a new file with the rules of any log file when it had to be made).
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(h.logs + QStringLiteral("/Box.log")).constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        const QList<LogSession> sessions = parseLogSessions(QString::fromUtf8(h.read(QStringLiteral("Box.log"))),
                                                            QStringLiteral("Box.log"), std::nullopt, std::nullopt);
        ASSERT_EQ(sessions.size(), older + 1);
        if (older) {
            EXPECT_EQ(sessions[0].body, QStringLiteral("older"));
        }
        const LogSession &rest = sessions.last();
        EXPECT_TRUE(rest.end.has_value());
        const QStringList lines = rest.body.split(QLatin1Char('\n'));
        ASSERT_FALSE(lines.isEmpty());
        const int first = lines.first().toInt();
        EXPECT_LE(first, deletedAt + 1); // nothing printed after the deletion went missing
        const QStringList expected = live.printedFrom(first);
        EXPECT_EQ(lines, expected);

        // And the viewer shows it.
        h.router->pop();
        screen = h.openViewer(box);
        ASSERT_EQ(screen->sessions().size(), older + 1);
        EXPECT_EQ(screen->bodyView()->toPlainText(), expected.join(QLatin1Char('\n')));
    }
}

TEST(LogViewerScreen, LargeLogShowsItsTail) {
    LogHarness h;
    const qint64 box = h.agent(QStringLiteral("Box"));
    {
        QFile file(h.logs + QStringLiteral("/Box.log"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(block(1, std::nullopt, ""));
        QByteArray line(99, 'y');
        line += '\n';
        QByteArray chunk;
        for (int i = 0; i < 10000; ++i) {
            chunk += line;
        }
        for (int i = 0; i < 256 * 1024 * 1024 / chunk.size(); ++i) {
            file.write(chunk);
        }
        file.write("last line\n");
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    LogViewerScreen *screen = h.openViewer(box);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(screen->sessions().size(), 1);
    const QString body = screen->bodyView()->toPlainText();
    EXPECT_TRUE(body.startsWith(QStringLiteral("(252 MiB of earlier output not shown)\nyyy"))) << body.left(80).toStdString();
    EXPECT_TRUE(body.endsWith(QStringLiteral("\nlast line")));
#if !defined(__SANITIZE_ADDRESS__)
    // Far below the file's size: the file is streamed, the body cut. (Under
    // AddressSanitizer freed buffers stay in its quarantine, up to 256 MiB, so
    // the peak says nothing about streaming there.)
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "KiB";
#else
    (void)before;
    (void)after;
#endif
}

// The line before the tail of a long log is in the interface's language,
// with its plural form.
TEST(LogViewerScreen, TheNoteOnEarlierOutputIsInTheInterfaceLanguage) {
    for (const char *language : {"de", "ru", "ja"}) {
        SCOPED_TRACE(language);
        L10nScope::instance().setLocale(LocaleTag(QString::fromLatin1(language)));
        {
            LogHarness h;
            const qint64 box = h.agent(QStringLiteral("Box"));
            QByteArray body;
            const QByteArray line = QByteArray(99, 'z') + '\n';
            while (body.size() < 6 * 1024 * 1024 + 512 * 1024) {
                body += line;
            }
            h.write(QStringLiteral("Box.log"), block(1, 2, body));
            LogViewerScreen *screen = h.openViewer(box);
            ASSERT_TRUE(screen);
            const QString shown = screen->bodyView()->toPlainText();
            const QString first = shown.section(u'\n', 0, 0);
            // 2.5 MiB and a part of a line left out: 3 MiB, rounded up.
            EXPECT_EQ(first, l10n().logViewerEarlierOutputNotShown(3)) << first.toStdString();
            EXPECT_FALSE(first.contains(QStringLiteral("earlier output"))) << first.toStdString();
            EXPECT_TRUE(shown.section(u'\n', 1, 1).startsWith(QStringLiteral("zzz")));
        }
        L10nScope::instance().setLocale(LocaleTag(u"en"));
    }
}

namespace {

// The picker pushed on the harness's router, with its list view.
LogAgentPickerScreen *openPicker(LogHarness &h) {
    h.router->push(QStringLiteral("/logs"));
    LogAgentPickerScreen *picker = nullptr;
    EXPECT_TRUE(runUntil([&] { return (picker = qobject_cast<LogAgentPickerScreen *>(h.router->currentPage())); }));
    return picker;
}

// The centre of an agent's card, in the view's viewport, once it is shown.
QPoint cardCentre(LogAgentPickerScreen *picker, qint64 id) {
    RecordListView *view = picker->listView();
    QRect rect;
    EXPECT_TRUE(runUntil([&] {
        rect = view->rowRect(id);
        return view->isVisible() && !rect.isEmpty();
    }));
    return rect.center();
}

// Lets the loop run for a moment (paints that follow settle).
void settle() { runUntil([] { return false; }, std::chrono::milliseconds(50)); }

} // namespace

TEST(LogAgentPickerScreen, CardsLeadToTheLogs) {
    LogHarness h;
    LogAgentPickerScreen *picker = openPicker(h);
    ASSERT_TRUE(picker);
    auto *empty = picker->findChild<QWidget *>(QStringLiteral("logAgentPickerEmpty"));
    ASSERT_TRUE(runUntil([&] { return empty->isVisible(); }));
    const qint64 id = h.agent(QStringLiteral("<b>Box</b>"));
    h.context->agentListProvider().invalidate();
    const QPoint centre = cardCentre(picker, id);
    // The name as typed, never read as markup, and the destination.
    const LogAgentRow *row = picker->rows().find(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, QStringLiteral("<b>Box</b>"));
    EXPECT_EQ(row->destination, QStringLiteral("u@h.example"));
    QWidget *viewport = picker->listView()->viewport();
    user::click(viewport, centre);
    user::click(viewport, centre);
    ASSERT_TRUE(runUntil([&] { return qobject_cast<LogViewerScreen *>(h.router->currentPage()); }));
    EXPECT_EQ(h.router->location(), QStringLiteral("/logs/%1").arg(id));
    h.router->pop();
    EXPECT_EQ(h.router->currentPage(), picker);
}

TEST(LogAgentPickerScreen, KeyboardFocusShowsTheRingAndEnterOpens) {
    LogHarness h;
    ASSERT_TRUE(user::showWindow(h.window.get()));
    const qint64 first = h.agent(QStringLiteral("First"));
    const qint64 second = h.agent(QStringLiteral("Second"));
    LogAgentPickerScreen *picker = openPicker(h);
    ASSERT_TRUE(picker);
    RecordListView *view = picker->listView();
    const QPoint secondCentre = cardCentre(picker, second);
    cardCentre(picker, first);

    // A click gives the list the focus without the ring.
    user::press(view->viewport(), secondCentre);
    EXPECT_TRUE(view->hasFocus());
    EXPECT_FALSE(view->showsFocusRing());
    user::moveTo(view->viewport(), QPoint(secondCentre.x(), view->viewport()->height() - 2));
    user::release(view->viewport(), QPoint(secondCentre.x(), view->viewport()->height() - 2));
    EXPECT_EQ(h.router->currentPage(), picker); // released away from the card: nothing opened

    // Keys move the current card and show the ring of the primary colour.
    user::key(h.window.get(), Qt::Key_Up);
    EXPECT_EQ(view->currentId(), first);
    EXPECT_TRUE(view->showsFocusRing());
    QApplication::processEvents();
    const QImage grab = view->viewport()->grab().toImage();
    const QRect card = view->rowRect(first);
    const QColor ring = grab.pixelColor(card.center().x(), card.top());
    EXPECT_EQ(ring, currentTheme().colors.primary) << ring.name().toStdString();

    user::key(h.window.get(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return qobject_cast<LogViewerScreen *>(h.router->currentPage()); }));
    EXPECT_EQ(h.router->location(), QStringLiteral("/logs/%1").arg(first));
}

TEST(LogAgentPickerScreen, AChangedAgentRepaintsOnlyItsCard) {
    LogHarness h;
    QList<qint64> ids;
    for (int i = 0; i < 5; ++i) {
        ids.append(h.agent(QStringLiteral("Agent %1").arg(i)));
    }
    LogAgentPickerScreen *picker = openPicker(h);
    ASSERT_TRUE(picker);
    RecordListView *view = picker->listView();
    for (qint64 id : std::as_const(ids)) {
        cardCentre(picker, id);
    }
    RecordRowDelegate *delegate = view->recordDelegate();
    // Once the page has come in (its crossfade over: on a loaded machine its
    // frames can be further apart than the quiet spell) and nothing paints
    // any more.
    ASSERT_TRUE(runUntil([&] { return h.window->findChild<QWidget *>(QStringLiteral("routerTransition")) == nullptr; }));
    ASSERT_TRUE(runUntil([&] {
        delegate->resetPaintCount();
        settle();
        return delegate->paintCount() == 0;
    }));

    Agent changed = awaitFuture(h.context->agentRepoProvider().getById(ids[2])).value();
    changed.host = QStringLiteral("other.example");
    awaitFuture(h.context->agentRepoProvider().update(changed));
    h.context->agentListProvider().invalidate();
    ASSERT_TRUE(runUntil([&] { return picker->rows().find(ids[2])->destination == QStringLiteral("u@other.example"); }));
    ASSERT_TRUE(runUntil([&] { return delegate->paintCount() > 0; }));
    settle();
    EXPECT_EQ(delegate->paintedIds(), QList<qint64>{ids[2]});
    EXPECT_EQ(picker->rows().ids(), ids); // nothing else moved
}
