/*
 * Tests the application shell through its real window and through the functions behind it: route
 * matching and built locations, the tab chosen for a location, the navigation frame chosen for a
 * window size, keyboard walks over the tabs, focus-ring repaints, the device-key dialog, the
 * notice for an unreadable credentials file, theme and locale following their providers,
 * scroll-bar policy, and saving and restoring window geometry. The AppShell fixture turns
 * animations off and points each context at a temporary home, so stored files and preferences stay
 * within one test. Each test builds a context with makeContext, then the window with makeApp,
 * whose default key operations report keys present so no dialog opens. PendingGeneration replaces
 * key generation with a promise that the test resolves through end.
 */
#include "app/app_routes.h"
#include "app/app_scroll_behavior.h"
#include "app/quorvane_app.h"
#include "app/window_geometry.h"
#include "core/providers/app_context.h"
#include "core/services/device_key_service.h"
#include "core/services/secure_storage_service.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/navigation.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/project_sidebar_layout.h"
#include "shared/widgets/scaffold_with_nav.h"

#include "support/app_context_home.h"
#include "support/app_window.h"
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QLabel>
#include <QPromise>
#include <QScrollArea>

#include <qcoro/qcorofuture.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <memory>

namespace {

// Device keys that are missing; generation ends when the test says so.
struct PendingGeneration {
    // The promise is shared with the generation coroutine, which keeps its own copy and awaits its
    // future.
    std::shared_ptr<QPromise<bool>> outcome = std::make_shared<QPromise<bool>>();
    int started = 0;

    // The promise is started at once so the future it hands out is running until end finishes it.
    PendingGeneration() { outcome->start(); }
    DeviceKeyOperations operations() {
        auto promise = outcome;
        // The first operation always reports keys missing, so the shell always starts generation;
        // the second counts each start and then waits on the test's outcome.
        return DeviceKeyOperations{[]() -> QCoro::Task<bool> { co_return true; },
                                   [this, promise]() -> QCoro::Task<void> {
                                       ++started;
                                       const bool ok = co_await promise->future();
                                       // An outcome of false turns into a thrown AppError, the way
                                       // a failed generation ends.
                                       if (!ok) {
                                           throw AppError(QStringLiteral("no entropy"));
                                       }
                                   }};
    }
    // Giving the result and finishing resolves the future the generation awaits; this is meant to
    // be called once.
    void end(bool ok) {
        outcome->addResult(ok);
        outcome->finish();
    }
};

class AppShell : public ::testing::Test {
protected:
    void SetUp() override {
        // Animations are off so page changes and overlays settle without waiting on timers.
        animations::setEnabled(false);
        // The context options point at the temporary home, so each test starts from an empty
        // store.
        options = contextOptionsIn(home);
    }

    // The first-start offers have been made already, so no wizard opens over
    // the empty current-work page.
    std::unique_ptr<AppContext> makeContext() {
        auto context = std::make_unique<AppContext>(options);
        // Blocks until the first-run flag is stored, before any window reads it.
        await(context->firstRunCompleteProvider().markComplete());
        return context;
    }

    // Defaults to keys present, so only the tests that pass other operations see the key dialog.
    std::unique_ptr<QuorvaneApp> makeApp(AppContext &context, DeviceKeyOperations keys = keysPresent()) {
        return std::make_unique<QuorvaneApp>(context, testAppOptions(std::move(keys)));
    }

    TempHome home;
    AppContextOptions options;
};

struct RouteCase {
    const char *location;
    AppPage page;
};

// Pages are equal when they hold the same alternative and, where it has fields, the same fields;
// the same index also guarantees that the get and get_if on b find a value.
bool samePage(const AppPage &a, const AppPage &b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (auto *x = std::get_if<pages::Job>(&a)) {
        auto *y = std::get_if<pages::Job>(&b);
        return x->id == y->id && x->rawSsh == y->rawSsh;
    }
    if (auto *x = std::get_if<pages::AgentDetail>(&a)) {
        return x->id == std::get<pages::AgentDetail>(b).id;
    }
    if (auto *x = std::get_if<pages::ProjectDetail>(&a)) {
        return x->id == std::get<pages::ProjectDetail>(b).id;
    }
    if (auto *x = std::get_if<pages::LogViewer>(&a)) {
        return x->agentId == std::get<pages::LogViewer>(b).agentId;
    }
    if (auto *x = std::get_if<pages::Viewer>(&a)) {
        auto *y = std::get_if<pages::Viewer>(&b);
        return x->agentId == y->agentId && x->projectSlug == y->projectSlug;
    }
    if (auto *x = std::get_if<pages::Unknown>(&a)) {
        return x->location == std::get<pages::Unknown>(b).location;
    }
    // Alternatives with no fields are equal once their indices match.
    return true;
}

} // namespace

TEST_F(AppShell, EveryLocationOpensItsPageWithItsArguments) {
    auto context = makeContext();
    Router router;
    registerAppRoutes(router, *context);
    // The cases pin the edges: only the exact text true turns rawSsh on, non-numeric or negative
    // ids and trailing characters fall to Unknown, and the project slug is percent-decoded, so %20
    // is a space and %2B a plus.
    const RouteCase cases[] = {
        {"/", pages::CurrentWork{}},
        {"/agents", pages::Agents{}},
        {"/projects", pages::Projects{}},
        {"/settings", pages::Settings{}},
        {"/jobs/12?rawSsh=true", pages::Job{12, true}},
        {"/jobs/12?rawSsh=1", pages::Job{12, false}},
        {"/jobs/12?rawSsh=TRUE", pages::Job{12, false}},
        {"/jobs/12", pages::Job{12, false}},
        {"/jobs/abc", pages::Unknown{QStringLiteral("/jobs/abc")}},
        {"/jobs/-1", pages::Unknown{QStringLiteral("/jobs/-1")}},
        {"/agents/new", pages::AgentDetail{std::nullopt}},
        {"/agents/3", pages::AgentDetail{3}},
        {"/agents/3x", pages::Unknown{QStringLiteral("/agents/3x")}},
        {"/projects/7", pages::ProjectDetail{7}},
        {"/forwards", pages::Forwards{}},
        {"/logs", pages::LogAgentPicker{}},
        {"/logs/9", pages::LogViewer{9}},
        {"/viewer/4", pages::Viewer{4, std::nullopt}},
        {"/viewer/4?projectSlug=web-app", pages::Viewer{4, QStringLiteral("web-app")}},
        {"/viewer/4?projectSlug=my%20app%2Bv2", pages::Viewer{4, QStringLiteral("my app+v2")}},
        {"/nowhere", pages::Unknown{QStringLiteral("/nowhere")}},
    };
    for (const RouteCase &c : cases) {
        EXPECT_TRUE(samePage(appPageFor(router.match(QString::fromUtf8(c.location))), c.page)) << c.location;
    }
    // Locations built by the application come back as they were meant.
    EXPECT_EQ(routes::job(12, true), QStringLiteral("/jobs/12?rawSsh=true"));
    EXPECT_EQ(routes::agent(std::nullopt), QStringLiteral("/agents/new"));
    // A slug with characters that are reserved in a query plus a non-ASCII one checks that
    // routes::viewer encodes it so that matching gives back the same text.
    const QString slug = QStringLiteral("a&b=c d?é");
    EXPECT_TRUE(samePage(appPageFor(router.match(routes::viewer(4, slug))), pages::Viewer{4, slug}));
    EXPECT_TRUE(samePage(appPageFor(router.match(routes::viewer(4))), pages::Viewer{4, std::nullopt}));
}

// Jobs, forwards, logs and the viewer belong to the first tab; only the agents, projects and
// settings prefixes choose another.
TEST(Navigation, SelectedTabFollowsTheLocationPrefix) {
    const struct {
        const char *location;
        int index;
    } cases[] = {
        {"/", 0},         {"/jobs/12", 0},       {"/forwards", 0}, {"/logs/3", 0}, {"/viewer/4?projectSlug=x", 0},
        {"/agents", 1},   {"/agents/new", 1},    {"/projects", 2}, {"/projects/5", 2},
        {"/settings", 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(selectedTabIndex(QString::fromUtf8(c.location)), c.index) << c.location;
    }
}

// The cases pin the borders: at width 1000 a height of 599 gives the rail and 600 the sidebar, and
// at height 500 a width of 899 gives the bottom bar and 900 the rail.
TEST(Navigation, FrameBySizeFollowsTheSidebarRule) {
    const struct {
        QSize size;
        bool sidebar;
        NavFrame frame;
    } cases[] = {
        {{700, 800}, false, NavFrame::bottomBar}, {{1000, 800}, true, NavFrame::none},
        {{1000, 500}, false, NavFrame::rail},     {{1000, 599}, false, NavFrame::rail},
        {{1000, 600}, true, NavFrame::none},      {{800, 800}, false, NavFrame::bottomBar},
        {{600, 1000}, false, NavFrame::bottomBar}, {{899, 500}, false, NavFrame::bottomBar},
        {{900, 500}, false, NavFrame::rail},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ProjectSidebarLayout::shouldShow(c.size), c.sidebar) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(navFrameFor(c.size), c.frame) << c.size.width() << "x" << c.size.height();
    }
}

// The arrows on the bottom bar and on the rail walk the tabs one by one:
// each tab's frame is a new one, and its bar takes the keys over.
TEST_F(AppShell, TheArrowsOnTheBarAndTheRailWalkEveryTabWithTheKeysKeptThere) {
    auto context = makeContext();
    auto app = makeApp(*context);
    const char *paths[] = {"/", "/agents", "/projects", "/settings"};
    const struct {
        QSize size;
        bool rail;
    } frames[] = {{QSize(700, 800), false}, {QSize(1000, 500), true}};
    for (const auto &frame : frames) {
        SCOPED_TRACE(frame.rail ? "rail" : "bar");
        // The same window is resized for the second frame, and each frame starts its walk from the
        // root location.
        app->resize(frame.size);
        ASSERT_TRUE(user::showWindow(app.get()));
        app->router().go(QStringLiteral("/"));
        // Deleting the frames that navigation replaced first keeps findChild from returning one
        // that is only waiting to be deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The bar or rail is looked up again at each use, since each tab brings a new frame.
        const auto nav = [&]() -> NavigationDestinations * {
            ScaffoldWithNav *scaffold = app->findChild<ScaffoldWithNav *>();
            if (!scaffold) {
                return nullptr;
            }
            return frame.rail ? static_cast<NavigationDestinations *>(scaffold->rail()) : scaffold->bar();
        };
        ASSERT_TRUE(nav() && nav()->isVisible());
        // Tab moves the keys around the window; 40 presses bound the search for the bar or rail.
        for (int i = 0; i < 40 && QApplication::focusWidget() != nav(); ++i) {
            user::key(app.get(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), nav());
        const Qt::Key forward = frame.rail ? Qt::Key_Down : Qt::Key_Right;
        const Qt::Key backward = frame.rail ? Qt::Key_Up : Qt::Key_Left;
        for (int step = 1; step < 7; ++step) {
            // Steps 1 to 3 go forward to tabs 1, 2 and 3; steps 4 to 6 go back to 2, 1 and 0.
            const int index = step < 4 ? step : 6 - step;
            user::key(app.get(), step < 4 ? forward : backward);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(app->router().location(), QString::fromLatin1(paths[index]));
            ASSERT_TRUE(nav());
            EXPECT_EQ(nav()->selectedIndex(), index);
            QWidget *focus = QApplication::focusWidget();
            EXPECT_EQ(focus, nav()) << "step " << step << ": the keys are on "
                                    << (focus ? focus->metaObject()->className() + std::string(" '") +
                                                    focus->objectName().toStdString() + "'"
                                              : std::string("nothing"));
        }
    }
}

// Paint events that reach one widget.
class PaintCount : public QObject {
public:
    // The filter is installed on the watched widget and only counts; nothing removes it.
    explicit PaintCount(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        // Returning false lets every event, paint included, go on to the widget.
        return false;
    }
};

// The window's activation gives the keys back to the sidebar row that held
// them, which looks the same with them until its ring shows: it is not
// painted again for that (at start, a repaint right after the first picture
// waits for the X server), and the row shows its ring once Tab brings the
// keys back to it.
TEST_F(AppShell, TheActivationPaintsTheFocusedSidebarRowOnlyWhenItsRingShows) {
    auto context = makeContext();
    auto app = makeApp(*context);
    app->resize(1280, 720);
    ASSERT_TRUE(user::showWindow(app.get()));
    QWidget *first = app->findChild<QWidget *>(QStringLiteral("sidebarNav0"));
    ASSERT_TRUE(first && first->isVisible());
    // At start the keys are on the first sidebar row.
    ASSERT_EQ(QApplication::focusWidget(), first);

    // Another window takes the keys (the row that loses them is painted
    // once), then the user comes back.
    PaintCount paints(first);
    QWidget other;
    other.resize(200, 100);
    ASSERT_TRUE(user::showWindow(&other));
    // The row that lost the keys repaints once; that paint is waited for and then the count is
    // reset, so only paints after the return are counted.
    ASSERT_TRUE(runUntil([&] { return paints.count > 0; }));
    paints.count = 0;
    ASSERT_TRUE(user::showWindow(app.get()));
    // A fixed 100 ms gives any repaint from the activation time to arrive.
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(QApplication::focusWidget(), first);
    EXPECT_FALSE(showsFocusRing(first));
    EXPECT_EQ(paints.count, 0);

    // Tab away and Shift+Tab back bring the keys back by keyboard, which is what shows the ring
    // and calls for a paint.
    user::key(app.get(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), first);
    user::key(app.get(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), first);
    EXPECT_TRUE(showsFocusRing(first));
    EXPECT_TRUE(runUntil([&] { return paints.count > 0; }));
}

TEST_F(AppShell, WindowSizeChoosesBarRailOrSidebar) {
    auto context = makeContext();
    auto app = makeApp(*context);
    app->resize(700, 800);
    ASSERT_TRUE(user::showWindow(app.get()));
    // The scaffold is looked up at each use, because navigation and resizing can replace it.
    auto scaffold = [&] { return app->findChild<ScaffoldWithNav *>(); };
    ASSERT_TRUE(scaffold());
    EXPECT_EQ(scaffold()->frame(), NavFrame::bottomBar);
    EXPECT_TRUE(scaffold()->bar()->isVisible());
    EXPECT_FALSE(app->sidebarLayout()->sidebar());
    // The bar goes to the tab chosen and back.
    NavigationBar *bar = scaffold()->bar();
    user::click(bar, bar->destinationRect(3).center());
    EXPECT_EQ(app->router().location(), QStringLiteral("/settings"));
    // Deferred deletes are flushed and the bar found again, since choosing a tab built a new
    // frame.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bar = app->findChild<ScaffoldWithNav *>()->bar();
    EXPECT_EQ(bar->selectedIndex(), 3);
    user::click(bar, bar->destinationRect(0).center());
    EXPECT_EQ(app->router().location(), QStringLiteral("/"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // At 1000 × 800 the sidebar takes over: neither bar nor rail shows, and the page area starts
    // one pixel right of the sidebar's width.
    app->resize(1000, 800);
    EXPECT_EQ(scaffold()->frame(), NavFrame::none);
    EXPECT_FALSE(scaffold()->bar()->isVisible());
    EXPECT_FALSE(scaffold()->rail()->isVisible());
    ASSERT_TRUE(app->sidebarLayout()->sidebar());
    EXPECT_EQ(app->sidebarLayout()->sidebar()->width(), ProjectSidebarLayout::sidebarWidth);
    EXPECT_EQ(app->pageArea()->x(), ProjectSidebarLayout::sidebarWidth + 1);

    app->resize(1000, 500);
    EXPECT_EQ(scaffold()->frame(), NavFrame::rail);
    EXPECT_TRUE(scaffold()->rail()->isVisible());
    EXPECT_FALSE(app->sidebarLayout()->sidebar());

    // The rail marks the tab of the location and goes to the tab chosen.
    EXPECT_EQ(scaffold()->rail()->selectedIndex(), 0);
    NavigationRail *rail = scaffold()->rail();
    user::click(rail, rail->destinationRect(2).center());
    EXPECT_EQ(app->router().location(), QStringLiteral("/projects"));
    ASSERT_TRUE(scaffold());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app->findChild<ScaffoldWithNav *>()->rail()->selectedIndex(), 2);
    // A depth of 1 shows that choosing a tab replaced the page rather than pushing one.
    EXPECT_EQ(app->router().depth(), 1);

    // Pages of the root navigator cover the tab frame.
    app->router().push(routes::job(3));
    // A pushed job page hides the whole scaffold.
    EXPECT_FALSE(app->findChild<ScaffoldWithNav *>()->isVisible());
}

TEST_F(AppShell, DeviceKeyDialogCannotBeDismissedAndClosesAfterSuccess) {
    auto context = makeContext();
    PendingGeneration generation;
    auto app = makeApp(*context, generation.operations());
    app->resize(700, 800);
    ASSERT_TRUE(user::showWindow(app.get()));
    // The dialog is the only overlay, and generation has started exactly once by the time it
    // shows.
    ASSERT_TRUE(runUntil([&] { return app->overlays()->count() == 1; }));
    EXPECT_EQ(generation.started, 1);
    OverlayEntry *entry = app->overlays()->top();
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->options().dismissible);
    auto *text = entry->findChild<QLabel *>(QStringLiteral("generatingDeviceKeysText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), l10n().generatingDeviceKeys());
    // Escape and a click on the barrier change nothing.
    user::key(app.get(), Qt::Key_Escape);
    // The point near the entry's corner lands on the barrier outside the dialog's card.
    user::click(entry, QPoint(3, 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(app->overlays()->count(), 1);

    // Ending generation with success lets the shell close the dialog.
    generation.end(true);
    ASSERT_TRUE(runUntil([&] { return app->overlays()->count() == 0; }));
}

TEST_F(AppShell, DeviceKeyDialogClosesAfterFailureToo) {
    auto context = makeContext();
    PendingGeneration generation;
    auto app = makeApp(*context, generation.operations());
    ASSERT_TRUE(user::showWindow(app.get()));
    ASSERT_TRUE(runUntil([&] { return app->overlays()->count() == 1; }));
    // A failed generation closes the dialog as well.
    generation.end(false);
    ASSERT_TRUE(runUntil([&] { return app->overlays()->count() == 0; }));
}

TEST_F(AppShell, NoDialogWhenBothKeysArePresent) {
    auto context = makeContext();
    int asked = 0;
    DeviceKeyOperations keys = keysPresent();
    // The check is counted and reports no need, so generation never runs.
    keys.needsGeneration = [&asked]() -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    };
    auto app = makeApp(*context, keys);
    ASSERT_TRUE(user::showWindow(app.get()));
    ASSERT_TRUE(runUntil([&] { return asked == 1; }));
    // Processing events after the check lets any dialog it might open appear before counting
    // overlays.
    QCoreApplication::processEvents();
    EXPECT_EQ(app->overlays()->count(), 0);
}

TEST_F(AppShell, RealKeyGenerationStoresBothPairsAndClosesTheDialog) {
    auto context = makeContext();
    // The real service computes real keys, hence the 60 second limit on the dialog closing.
    auto app = makeApp(*context, DeviceKeyOperations::service());
    ASSERT_TRUE(user::showWindow(app.get()));
    ASSERT_TRUE(runUntil([&] { return app->overlays()->count() == 1; }));
    ASSERT_TRUE(runUntil([&] { return app->overlays()->count() == 0; }, std::chrono::seconds(60)));
    EXPECT_FALSE(await(DeviceKeyService::needsGeneration()));
}

TEST_F(AppShell, AnUnreadableCredentialsFileIsKeptAsideAndTheUserIsToldOnceWhere) {
    // The file cannot be read, so the device keys count as missing; storing
    // the new ones keeps the old file aside.
    const QString directory = home.file(QStringLiteral(".config/quorvane"));
    ASSERT_TRUE(QDir().mkpath(directory));
    // The JSON is cut off inside a string, so the file cannot be parsed.
    const QByteArray damaged = R"({"device_rsa_private_key": "-----BEGIN)";
    {
        QFile file(directory + QStringLiteral("/credentials.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    auto context = makeContext();
    // The device keys as the application looks for them and stores them,
    // with the pairs themselves made up (computing real ones adds nothing here).
    DeviceKeyOperations keys = DeviceKeyOperations::service();
    // Only the storing is replaced: fixed strings are saved through the real storage service, so
    // the moving aside of the old file still happens.
    keys.ensureKeysExist = []() -> QCoro::Task<void> {
        SecureStorageService storage;
        co_await storage.saveDeviceRsaKeyPair(QStringLiteral("rsa-private"), QStringLiteral("rsa-public"));
        co_await storage.saveDeviceEcdsaKeyPair(QStringLiteral("ecdsa-private"), QStringLiteral("ecdsa-public"));
    };
    auto app = makeApp(*context, keys);
    QStringList shown;
    // Every notice shown is recorded, to check both its text and that it appears only once.
    QObject::connect(app->notices(), &NoticeHost::noticeShown, app.get(),
                     [&shown](const QString &text) { shown << text; });
    app->resize(1280, 720);
    ASSERT_TRUE(user::showWindow(app.get()));
    ASSERT_TRUE(runUntil([&] { return !shown.isEmpty(); }, std::chrono::seconds(60)));

    // The old file is kept beside the new one under a corrupt- suffix, and exactly one such file
    // is expected.
    const QStringList kept = QDir(directory).entryList({QStringLiteral("credentials.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = directory + u'/' + kept.first();
    EXPECT_EQ(shown.first(), l10n().credentialsFileMovedAside(keptPath));
    EXPECT_TRUE(shown.first().contains(keptPath));
    EXPECT_EQ(app->notices()->currentText(), shown.first());
    QFile keptFile(keptPath);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    // The kept file holds the damaged bytes unchanged.
    EXPECT_EQ(keptFile.readAll(), damaged);

    // The pairs are stored, and later writes find a sound file: no second word.
    ASSERT_TRUE(runUntil([&] { return app->overlays()->count() == 0; }, std::chrono::seconds(60)));
    EXPECT_FALSE(await(DeviceKeyService::needsGeneration()));
    // A later write to the now sound file must not move anything aside or raise a second notice.
    await(SecureStorageService().saveSshPassword(1, QStringLiteral("secret")));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 1);
    // No notice is left queued behind the one shown.
    EXPECT_EQ(app->notices()->pending(), 0);
}

TEST_F(AppShell, ThemeFollowsDarkMode) {
    {
        auto context = makeContext();
        // A context that stores the dark-mode choice is made and destroyed, so the next context
        // reads it back from the store.
        await(context->darkModeProvider().set(false));
    }
    // The controller is set to dark first, so reaching light proves the stored choice was applied.
    ThemeController::instance().setBrightness(Brightness::dark);
    auto context = makeContext();
    auto app = makeApp(*context);
    ASSERT_TRUE(runUntil([] { return currentTheme().brightness() == Brightness::light; }));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), buildTheme(Brightness::light).colors.surface);
    // Changing the provider afterwards switches the theme live.
    await(context->darkModeProvider().set(true));
    ASSERT_TRUE(runUntil([] { return currentTheme().brightness() == Brightness::dark; }));
}

TEST_F(AppShell, DarkWhenUnset) {
    // Light is set first, so reaching dark shows the default for an unset choice.
    ThemeController::instance().setBrightness(Brightness::light);
    auto context = makeContext();
    auto app = makeApp(*context);
    ASSERT_TRUE(runUntil([] { return currentTheme().brightness() == Brightness::dark; }));
}

TEST_F(AppShell, LocaleFollowsAppLocale) {
    auto context = makeContext();
    auto app = makeApp(*context);
    app->resize(700, 800);
    ASSERT_TRUE(user::showWindow(app.get()));
    // English is the locale the test environment starts in.
    ASSERT_TRUE(runUntil([] { return L10nScope::instance().locale() == LocaleTag(u"en"); }));
    await(context->localeProvider().set(LocaleTag(u"de")));
    ASSERT_TRUE(runUntil([] { return L10nScope::instance().locale() == LocaleTag(u"de"); }));
    EXPECT_EQ(l10n().canonicalLocaleName(), QStringLiteral("de"));
    auto *title = app->findChild<QLabel *>(QStringLiteral("appBarTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), lookupAppL10n(LocaleTag(u"de"))->navCurrentWork());

    await(context->localeProvider().set(LocaleTag(u"zh", u"Hant")));
    // A locale with a script gives the canonical name with an underscore, zh_Hant.
    ASSERT_TRUE(runUntil([] { return l10n().canonicalLocaleName() == QStringLiteral("zh_Hant"); }));
    // Back to the system's language when the choice is removed.
    await(context->localeProvider().set(std::nullopt));
    ASSERT_TRUE(runUntil([] { return L10nScope::instance().locale() == LocaleTag(u"en"); }));
}

TEST_F(AppShell, SystemLocaleAppliesWhenNoneIsChosen) {
    // LANGUAGE counts only under a locale other than C, as for gettext.
    const char *names[] = {"LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES"};
    // The four variables are saved, set or unset, to be put back after the test, since the process
    // environment outlives it.
    std::map<std::string, std::optional<QByteArray>> saved;
    for (const char *name : names) {
        saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    // LANG names a locale other than C, so LANGUAGE is honoured and Japanese is expected.
    qputenv("LANGUAGE", "ja_JP");
    qputenv("LANG", "en_US.UTF-8");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    {
        auto context = makeContext();
        auto app = makeApp(*context);
        EXPECT_TRUE(runUntil([] { return l10n().canonicalLocaleName() == QStringLiteral("ja"); }));
    }
    for (const auto &[name, value] : saved) {
        if (value) {
            qputenv(name.c_str(), *value);
        } else {
            qunsetenv(name.c_str());
        }
    }
    // The scope is reset to the system choice after the environment is restored, so later tests do
    // not inherit Japanese.
    L10nScope::instance().apply(std::nullopt);
}

TEST_F(AppShell, VerticalScrollersKeepTheirBarHorizontalOnesShowNone) {
    auto context = makeContext();
    auto app = makeApp(*context);
    auto *area = new QScrollArea(app->pageArea());
    auto *keep = new QScrollArea(app->pageArea());
    // The property opts this area out of the shell's rule, so its own policy is kept.
    keep->setProperty("keepHorizontalScrollBar", true);
    keep->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ASSERT_TRUE(user::showWindow(app.get()));
    area->show();
    keep->show();
    // A plain area has its horizontal bar turned off while its vertical one stays as needed.
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(keep->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST(WindowGeometry, SavedOnce500msAfterTheLastMoveOrResize) {
    QWidget window;
    window.resize(400, 300);
    ASSERT_TRUE(user::showWindow(&window));
    QList<qint64> saves;
    QElapsedTimer clock;
    clock.start();
    // The callback records when each save happens, in milliseconds from the start.
    WindowGeometryWatcher watcher(&window, [&] { saves.append(clock.elapsed()); });
    qint64 last = 0;
    // Six resizes 100 ms apart each restart the wait, so none of them is ever 500 ms old and
    // nothing is saved.
    for (int i = 0; i < 6; ++i) {
        window.resize(400 + 10 * i, 300);
        last = clock.elapsed();
        runUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_TRUE(saves.isEmpty()) << i;
    }
    window.move(20, 30);
    last = clock.elapsed();
    ASSERT_TRUE(runUntil([&] { return !saves.isEmpty(); }, std::chrono::seconds(3)));
    // The save comes no sooner than 490 ms after the last move, allowing 10 ms of timer slack.
    EXPECT_GE(saves.first() - last, 490);
    runUntil([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_EQ(saves.size(), 1);
    // Closing saves once more, at once.
    window.resize(500, 300);
    EXPECT_TRUE(watcher.isSavePending());
    // Closing saves at once, without waiting out the delay, and leaves nothing pending.
    window.close();
    EXPECT_EQ(saves.size(), 2);
    EXPECT_FALSE(watcher.isSavePending());
}

TEST(WindowGeometry, APendingSaveDiesWithTheWatcher) {
    QWidget window;
    ASSERT_TRUE(user::showWindow(&window));
    int saves = 0;
    // With a 50 ms delay and 150 ms of waiting, the timer would have fired had the watcher still
    // been alive.
    auto watcher = std::make_unique<WindowGeometryWatcher>(&window, [&] { ++saves; }, 50);
    window.resize(321, 222);
    EXPECT_TRUE(watcher->isSavePending());
    watcher.reset();
    runUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(saves, 0);
}

TEST_F(AppShell, GeometryReachesThePreferences) {
    auto context = makeContext();
    QuorvaneApp app(*context, QuorvaneApp::Options{keysPresent(), true});
    // Within the offscreen screen (800 × 600), so that restoring keeps it.
    app.resize(600, 400);
    ASSERT_TRUE(user::showWindow(&app));
    app.resize(610, 450);
    // Waits up to 3 seconds for the watcher's delayed save to store the new width.
    ASSERT_TRUE(runUntil([&] { return context->preferences().getReal(u"win_w") == 610.0; }, std::chrono::seconds(3)));
    EXPECT_EQ(context->preferences().getReal(u"win_h"), 450.0);
    EXPECT_TRUE(context->preferences().getReal(u"win_x").has_value());
    EXPECT_TRUE(context->preferences().getReal(u"win_y").has_value());

    // Restoring puts the window back where it was saved.
    QWidget other;
    QtWindowControl control(&other);
    // Restoring into a different widget shows the size comes from the preferences and not from the
    // first window.
    restoreWindowGeometry(control, context->preferences());
    EXPECT_EQ(other.size(), QSize(610, 450));
}

// Through the real window: maximised and closed, it reopens maximised, and
// un-maximising gives back the size it had before.
TEST_F(AppShell, AWindowClosedMaximisedReopensMaximisedOverItsNormalGeometry) {
    auto context = makeContext();
    {
        QuorvaneApp app(*context, QuorvaneApp::Options{keysPresent(), true});
        // Within the offscreen screen (800 × 600).
        app.resize(600, 400);
        ASSERT_TRUE(user::showWindow(&app));
        app.resize(610, 450);
        ASSERT_TRUE(
            runUntil([&] { return context->preferences().getReal(u"win_w") == 610.0; }, std::chrono::seconds(10)));
        app.showMaximized();
        // Waits until the maximised flag is stored.
        ASSERT_TRUE(runUntil([&] { return context->preferences().getBool(u"win_maximized") == true; },
                             std::chrono::seconds(10)));
        app.close();
    }
    // The stored size stays the normal one, 610 × 450, and is not replaced by the maximised size.
    EXPECT_EQ(context->preferences().getReal(u"win_w"), 610.0);
    EXPECT_EQ(context->preferences().getReal(u"win_h"), 450.0);
    EXPECT_EQ(context->preferences().getBool(u"win_maximized"), true);

    QuorvaneApp again(*context, testAppOptions());
    QtWindowControl control(&again);
    // The geometry is restored before showing, so the window opens maximised.
    restoreWindowGeometry(control, context->preferences());
    ASSERT_TRUE(user::showWindow(&again));
    ASSERT_TRUE(runUntil([&] { return again.isMaximized(); }));
    EXPECT_NE(again.size(), QSize(610, 450));
    again.showNormal();
    // Un-maximising gives back the stored normal size.
    ASSERT_TRUE(runUntil([&] { return !again.isMaximized() && again.size() == QSize(610, 450); }))
        << again.width() << "x" << again.height();
}

