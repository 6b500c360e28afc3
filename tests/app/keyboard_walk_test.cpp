// The keyboard walk through whole screens of the application's window, as a
// user without a mouse makes it: Tab and Shift+Tab go through the controls
// in reading order (the sidebar's column first, then the page, then the
// bottom bar of a narrow window), the control that has the focus shows the
// ring in the window's pixels, Enter and Space open what is focused, and
// Escape closes a sheet or a dialog and gives the focus back.
#include "app/quorvane_app.h"
#include "core/providers/app_context.h"
#include "features/current_work/current_work_cards.h"
#include "features/current_work/current_work_screen.h"
#include "shared/animations.h"
#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/navigation.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/project_sidebar.h"
#include "shared/widgets/record_list.h"

#include "support/app_context_home.h"
#include "support/app_window.h"
#include "support/event_loop.h"
#include "support/focus_probe.h"
#include "support/screen_host.h"
#include "support/temp_home.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <string>

namespace {

struct WalkCase {
    QSize window;
    Brightness brightness;
};

std::string caseName(const ::testing::TestParamInfo<WalkCase> &info) {
    return std::to_string(info.param.window.width()) + "x" + std::to_string(info.param.window.height()) +
           (info.param.brightness == Brightness::dark ? "_dark" : "_light");
}

template <typename T>
QCoro::Task<T> toTask(QFuture<T> future) {
    co_return co_await future;
}

class KeyboardWalk : public ::testing::TestWithParam<WalkCase> {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        options = contextOptionsIn(home);
        context = std::make_unique<AppContext>(options);
        await(context->firstRunCompleteProvider().markComplete());
        await(context->darkModeProvider().set(GetParam().brightness == Brightness::dark));

        busyAgent = addAgent(QStringLiteral("Build box"));
        idleAgent = addAgent(QStringLiteral("Spare host"));
        webShop = addProject(QStringLiteral("Web shop"));
        billing = addProject(QStringLiteral("Billing"));
        // The newer job first in its card.
        webShopJob = addJob(busyAgent, webShop, Timestamp::fromParts(2026, 12, 16, 10));
        billingJob = addJob(busyAgent, billing, Timestamp::fromParts(2026, 12, 16, 9));

        app = std::make_unique<QuorvaneApp>(*context, testAppOptions());
        app->resize(GetParam().window);
        ASSERT_TRUE(user::showWindow(app.get()));
        ASSERT_TRUE(runUntil([&] { return currentTheme().brightness() == GetParam().brightness; }));
    }
    void TearDown() override {
        app.reset();
        // A job screen that was opened finishes its connection attempt (and
        // the writes after it) before the context goes.
        runUntil([] { return false; }, std::chrono::milliseconds(300));
        SshService &ssh = context->sshServiceProvider();
        await(ssh.disconnectAll());
        runUntil([&] { return ssh.sessions().isEmpty(); }, std::chrono::seconds(15));
        drainDeferredDeletes();
        ThemeController::instance().setBrightness(Brightness::dark);
    }

    qint64 addAgent(const QString &name) {
        Agent agent;
        agent.name = name;
        agent.agentType = QStringLiteral("claude-code");
        agent.host = QStringLiteral("127.0.0.1");
        agent.port = 1;
        agent.username = QStringLiteral("dev");
        agent.createdAt = Timestamp::now();
        return await(toTask(context->agentRepoProvider().insert(agent)));
    }
    qint64 addProject(const QString &name) {
        Project p;
        p.name = name;
        p.createdAt = Timestamp::now();
        p.updatedAt = Timestamp::now();
        return await(toTask(context->projectRepoProvider().insert(p)));
    }
    qint64 addJob(qint64 agent, qint64 project, const Timestamp &updated) {
        Job job;
        job.agentId = agent;
        job.projectId = project;
        job.status = QStringLiteral("running");
        job.startedAt = updated;
        job.updatedAt = updated;
        return await(toTask(context->jobRepoProvider().insert(job)));
    }

    bool wide() const { return GetParam().window.width() > GetParam().window.height(); }
    ProjectSidebar *sidebar() const { return app->findChild<ProjectSidebar *>(); }
    // The bar the window shows (a page that left keeps its own until it goes).
    QWidget *bottomBar() const {
        for (auto *bar : app->findChildren<NavigationBar *>()) {
            if (bar->isVisible()) {
                return bar;
            }
        }
        return nullptr;
    }
    QWidget *page() const { return app->router().currentPage(); }

    // The focus stops of one full turn of Tab (or Shift+Tab), starting with
    // the first stop after `from`.
    QList<QWidget *> turn(QWidget *from, bool backwards = false) {
        from->setFocus(Qt::OtherFocusReason);
        QList<QWidget *> stops;
        for (int i = 0; i < 40; ++i) {
            QWidget *now = focus::tabWalk(app.get(), 1, backwards).value(0);
            if (!now || now == stops.value(0)) {
                break;
            }
            stops.append(now);
        }
        return stops;
    }

    // Where the ring of a control runs in its own coordinates.
    static QRect ringBox(QWidget *w) {
        if (auto *list = qobject_cast<RecordListView *>(w)) {
            return list->rowRect(list->currentId()).translated(list->viewport()->pos());
        }
        if (auto *bar = qobject_cast<NavigationBar *>(w)) {
            const QRect r = bar->destinationRect(bar->selectedIndex());
            return QRect(r.center().x() - 32, 12, 64, 32);
        }
        if (auto *rail = qobject_cast<NavigationRail *>(w)) {
            const QRect r = rail->destinationRect(rail->selectedIndex());
            return QRect(r.center().x() - 28, r.top(), 56, 32);
        }
        if (qobject_cast<FloatingActionButton *>(w)) {
            return w->rect().adjusted(4, 3, -4, -5);
        }
        return w->rect();
    }

    // Every stop of `stops` shows the ring when Tab brings the focus to it.
    void expectRingsAlong(const QList<QWidget *> &stops) {
        QWidget *start = stops.value(0);
        ASSERT_TRUE(start);
        start->setFocus(Qt::OtherFocusReason);
        user::key(app.get(), Qt::Key_Backtab, Qt::ShiftModifier);
        for (QWidget *expected : stops) {
            user::key(app.get(), Qt::Key_Tab);
            ASSERT_EQ(focus::current(), expected) << focus::describe({focus::current(), expected});
            QCoreApplication::processEvents();
            EXPECT_TRUE(focus::ringShown(expected, ringBox(expected))) << "no ring on" << focus::describe({expected});
        }
    }

    // The stops inside `region`, in the order Tab meets them.
    static QList<QWidget *> inside(const QList<QWidget *> &stops, const QWidget *region) {
        return region ? focus::distinctInside(stops, region) : QList<QWidget *>();
    }

    TempHome home;
    AppContextOptions options;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QuorvaneApp> app;
    qint64 busyAgent = 0, idleAgent = 0, webShop = 0, billing = 0, webShopJob = 0, billingJob = 0;
};

// The window's stops in Tab order: the sidebar's (when it shows) and then
// the page's, each in reading order, and the bottom bar's (when it shows)
// last; Shift+Tab walks the same turn backwards.
// Gives back the turn in the window's reading order.
QList<QWidget *> expectWindowOrder(const QList<QWidget *> &forward, const QList<QWidget *> &backward,
                                   ProjectSidebar *sidebar, QWidget *page, QWidget *bottomBar) {
    // The turn as the window is read: from the sidebar's first row when
    // there is a sidebar, else from the stop that stands first on the page.
    auto rotated = [&](QList<QWidget *> turn) {
        qsizetype first = 0;
        if (sidebar) {
            first = turn.indexOf(sidebar->navRow(0));
        } else {
            for (qsizetype i = 1; i < turn.size(); ++i) {
                if (turn[i] && turn[first] && !focus::follows(turn[first], turn[i])) {
                    first = i;
                }
            }
        }
        return first > 0 ? turn.mid(first) + turn.mid(0, first) : turn;
    };
    const QList<QWidget *> turn = rotated(forward);
    const QList<QWidget *> side = sidebar ? focus::distinctInside(turn, sidebar) : QList<QWidget *>();
    const QList<QWidget *> body = focus::distinctInside(turn, page);
    QList<QWidget *> expected = side + body;
    if (bottomBar) {
        expected.append(bottomBar);
    }
    EXPECT_EQ(turn, expected) << "Tab:" << focus::describe(turn) << "\nexpected:" << focus::describe(expected);
    EXPECT_TRUE(focus::inReadingOrder(side)) << focus::describe(side);
    EXPECT_TRUE(focus::inReadingOrder(body, page)) << focus::describe(body);

    // Shift+Tab from the same anchor meets the same stops the other way.
    QList<QWidget *> reversed(backward.rbegin(), backward.rend());
    // Read backwards, the turn starts with the anchor's own stop: moved last.
    if (!reversed.isEmpty()) {
        reversed.append(reversed.takeFirst());
    }
    EXPECT_EQ(rotated(reversed), expected) << "Shift+Tab, read backwards:" << focus::describe(rotated(reversed));
    return turn;
}

} // namespace

TEST_P(KeyboardWalk, CurrentWorkGoesThroughEveryCardAndRowAndEnterOpensTheFocusedJob) {
    auto *screen = qobject_cast<CurrentWorkScreen *>(page());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(runUntil([&] { return screen->cardFor(busyAgent) && screen->cardFor(idleAgent); }));
    AgentCard *busy = screen->cardFor(busyAgent);
    AgentCard *idle = screen->cardFor(idleAgent);
    ASSERT_TRUE(runUntil([&] { return busy->rowFor(webShopJob) && busy->rowFor(billingJob); }));

    QWidget *anchor = wide() ? sidebar()->navRow(0) : bottomBar();
    ASSERT_TRUE(anchor);
    QList<QWidget *> forward = turn(anchor);
    const QList<QWidget *> backward = turn(anchor, true);
    forward = expectWindowOrder(forward, backward, wide() ? sidebar() : nullptr, screen, wide() ? nullptr : bottomBar());

    // What the eye expects on the page: the busy card's start button, its
    // two rows, the idle card (a tap on it starts a session).
    const QList<QWidget *> body = inside(forward, screen);
    const QList<QWidget *> expected = {busy->plusButton(), busy->rowFor(webShopJob), busy->rowFor(billingJob),
                                       idle->card()};
    EXPECT_EQ(body, expected) << focus::describe(body) << "\nexpected:" << focus::describe(expected);
    expectRingsAlong(forward);

    // Enter on the focused row opens its job.
    busy->plusButton()->setFocus(Qt::OtherFocusReason);
    user::key(app.get(), Qt::Key_Tab);
    ASSERT_EQ(focus::current(), busy->rowFor(webShopJob));
    user::key(app.get(), Qt::Key_Return);
    EXPECT_TRUE(runUntil([&] { return app->router().location() == QStringLiteral("/jobs/%1").arg(webShopJob); }))
        << app->router().location().toStdString();
}

TEST_P(KeyboardWalk, SidebarRowsShowTheRingAndOpenTheirPageOnEnterAndSpace) {
    if (!wide()) {
        GTEST_SKIP() << "no sidebar in a narrow window";
    }
    ProjectSidebar *side = sidebar();
    ASSERT_TRUE(side);
    // The page's cards are in place, so the stops around the sidebar's stay.
    auto *screen = qobject_cast<CurrentWorkScreen *>(page());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(runUntil([&] { return screen->cardFor(busyAgent) && screen->cardFor(idleAgent); }));
    QList<QWidget *> rows;
    for (int i = 0; i < 4; ++i) {
        rows.append(side->navRow(i));
    }
    rows.append(side->projectList());
    rows.append(side->newProjectRow());
    expectRingsAlong(rows);

    side->navRow(2)->setFocus(Qt::OtherFocusReason);
    user::key(app.get(), Qt::Key_Return);
    EXPECT_TRUE(runUntil([&] { return app->router().location() == QStringLiteral("/projects"); }));
    EXPECT_EQ(focus::current(), side->navRow(2));
    user::key(app.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focus::current(), side->navRow(1));
    user::key(app.get(), Qt::Key_Space);
    EXPECT_TRUE(runUntil([&] { return app->router().location() == QStringLiteral("/agents"); }));
    EXPECT_TRUE(focus::ringShown(side->navRow(1)));
}

TEST_P(KeyboardWalk, ProjectsPageWalksInReadingOrderAndItsSheetGivesTheFocusBack) {
    app->router().go(QStringLiteral("/projects"));
    ASSERT_TRUE(runUntil([&] { return page() && page()->objectName() == QStringLiteral("projectsScreen"); }));
    QWidget *screen = page();
    auto *list = screen->findChild<RecordListView *>(QStringLiteral("projectsList"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(runUntil([&] { return list->isVisible() && list->model()->rowCount() == 2; }));

    QWidget *anchor = wide() ? sidebar()->navRow(0) : bottomBar();
    QList<QWidget *> forward = turn(anchor);
    const QList<QWidget *> backward = turn(anchor, true);
    forward = expectWindowOrder(forward, backward, wide() ? sidebar() : nullptr, screen, wide() ? nullptr : bottomBar());

    auto *sort = screen->findChild<QWidget *>(QStringLiteral("sortMenu"));
    auto *add = screen->findChild<QWidget *>(QStringLiteral("newProject"));
    const QList<QWidget *> body = inside(forward, screen);
    EXPECT_EQ(body, (QList<QWidget *>{sort, list, add})) << focus::describe(body);
    expectRingsAlong(forward);

    // Enter on the add button opens the sheet with the focus in its first
    // field; Escape closes it and the focus is on the button again.
    add->setFocus(Qt::OtherFocusReason);
    user::key(app.get(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return app->overlays()->top() != nullptr; }));
    EXPECT_TRUE(qobject_cast<QLineEdit *>(focus::current()) || qobject_cast<QPlainTextEdit *>(focus::current()) ||
                (focus::current() && qobject_cast<QLineEdit *>(focus::current()->focusProxy())))
        << focus::describe({focus::current()});
    EXPECT_TRUE(app->overlays()->top()->isAncestorOf(focus::current()));
    user::key(app.get(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return app->overlays()->top() == nullptr; }));
    EXPECT_EQ(focus::current(), add) << focus::describe({focus::current()});
    EXPECT_TRUE(focus::ringShown(add, ringBox(add)));

    // Enter on the list's current row opens that project (its newest job).
    list->setFocus(Qt::OtherFocusReason);
    const qint64 first = list->currentId();
    ASSERT_TRUE(first == webShop || first == billing);
    user::key(app.get(), Qt::Key_Return);
    const QString job = QStringLiteral("/jobs/%1").arg(first == webShop ? webShopJob : billingJob);
    const QString project = QStringLiteral("/projects/%1").arg(first);
    EXPECT_TRUE(runUntil([&] {
        const QString at = app->router().location();
        return at == job || at == project;
    })) << app->router().location().toStdString();
}

TEST_P(KeyboardWalk, ProjectPageWalksInReadingOrderAndTheDeleteDialogGivesTheFocusBack) {
    app->router().go(QStringLiteral("/projects/%1").arg(webShop));
    ASSERT_TRUE(runUntil([&] { return page() && page()->objectName() == QStringLiteral("projectDetailScreen"); }));
    QWidget *screen = page();
    ASSERT_TRUE(runUntil([&] { return screen->findChild<QWidget *>(QStringLiteral("jobRow%1").arg(webShopJob)); }));
    QWidget *row = screen->findChild<QWidget *>(QStringLiteral("jobRow%1").arg(webShopJob));
    ASSERT_TRUE(runUntil([&] { return row->isVisible(); }));
    auto *back = screen->findChild<QWidget *>(QStringLiteral("backButton"));
    auto *edit = screen->findChild<QWidget *>(QStringLiteral("actionEdit"));
    auto *remove = screen->findChild<QWidget *>(QStringLiteral("actionDelete"));
    auto *start = screen->findChild<QWidget *>(QStringLiteral("projectStartJob"));

    QWidget *anchor = wide() ? static_cast<QWidget *>(sidebar()->navRow(0)) : back;
    QList<QWidget *> forward = turn(anchor);
    const QList<QWidget *> backward = turn(anchor, true);
    // A page laid over the tabs has no bottom bar.
    forward = expectWindowOrder(forward, backward, wide() ? sidebar() : nullptr, screen, nullptr);
    const QList<QWidget *> body = inside(forward, screen);
    QList<QWidget *> expected = {edit, remove, row, start};
    if (back->isVisible()) {
        expected.prepend(back);
    }
    EXPECT_EQ(body, expected) << focus::describe(body) << "\nexpected:" << focus::describe(expected);
    expectRingsAlong(forward);

    // Enter on Delete asks first; Escape closes the question and Delete has
    // the focus again, ring and all.
    remove->setFocus(Qt::OtherFocusReason);
    user::key(app.get(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return app->overlays()->top() != nullptr; }));
    EXPECT_TRUE(app->overlays()->top()->isAncestorOf(focus::current())) << focus::describe({focus::current()});
    user::key(app.get(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return app->overlays()->top() == nullptr; }));
    EXPECT_EQ(focus::current(), remove) << focus::describe({focus::current()});
    EXPECT_TRUE(focus::ringShown(remove));
    EXPECT_EQ(app->router().location(), QStringLiteral("/projects/%1").arg(webShop));

    // Enter on the job's row opens the job.
    row->setFocus(Qt::OtherFocusReason);
    user::key(app.get(), Qt::Key_Return);
    EXPECT_TRUE(runUntil([&] { return app->router().location() == QStringLiteral("/jobs/%1").arg(webShopJob); }))
        << app->router().location().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Windows, KeyboardWalk,
                         ::testing::Values(WalkCase{{1280, 720}, Brightness::dark},
                                           WalkCase{{1280, 720}, Brightness::light},
                                           WalkCase{{700, 800}, Brightness::dark},
                                           WalkCase{{700, 800}, Brightness::light}),
                         caseName);
