/*
 * Tests the location helpers (pattern matching, query parsing and building) and the Router. go
 * replaces the page stack, push and pop stack pages and hand results to coroutine waiters, shell
 * routes get a frame, and unknown locations get the unknown page. RouterTest registers a fixed
 * route table on a shown host, with transitions of zero length so each switch finishes at once.
 * The placement tests build their own routers to check where pages are created, how the crossfade
 * hides and pictures the leaving page, and where keyboard focus lands.
 */
#include "lib/router/location.h"
#include "lib/router/router.h"

#include "support/event_loop.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// This is one row of the matching table; params is compared only when matches is true.
struct MatchCase {
    const char *pattern;
    const char *path;
    bool matches;
    QHash<QString, QString> params;
};

// The shared page builder shows the matched pattern in the label, or "unknown" when none matched,
// and names the label after the full location.
QWidget *labelPage(const RouteState &state) {
    auto *label = new QLabel(state.pattern.isEmpty() ? QStringLiteral("unknown") : state.pattern);
    label->setObjectName(state.location);
    return label;
}

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every requested duration maps to 0, so a change of page completes without waiting for an
        // animation.
        setRouterTransitionDuration([](int) { return 0; });
        router.addShellRoute(QStringLiteral("/"), labelPage);
        router.addShellRoute(QStringLiteral("/agents"), labelPage);
        router.addRoute(QStringLiteral("/agents/:id"), labelPage);
        router.addRoute(QStringLiteral("/jobs/:id"), labelPage);
        // Each shell route's page is placed in a frame named "shell"; the appended location lets
        // tests see which locations went through the frame.
        router.setShellBuilder([this](const RouteState &state, QWidget *page, QWidget *parent) {
            auto *frame = new QWidget(parent);
            frame->setObjectName(QStringLiteral("shell"));
            (new QVBoxLayout(frame))->addWidget(page);
            shellLocations.append(state.location);
            return frame;
        });
        router.setUnknownBuilder(labelPage);
        host.resize(400, 300);
        // view() gives the widget the router shows its pages in, placed inside host.
        router.view(&host)->resize(400, 300);
        host.show();
    }

    QWidget host;
    Router router;
    QStringList shellLocations;
};

} // namespace

TEST(Location, PatternsMatchLiteralSegmentsAndDecodeParameters) {
    // A trailing slash is accepted and case matters. A parameter needs exactly one segment, and
    // its value is percent-decoded: /viewer/a%20b gives agentId "a b".
    const MatchCase cases[] = {
        {"/", "/", true, {}},
        {"/agents", "/agents", true, {}},
        {"/agents", "/agents/", true, {}},
        {"/agents", "/Agents", false, {}},
        {"/agents/:id", "/agents", false, {}},
        {"/agents/:id", "/agents/new", true, {{"id", "new"}}},
        {"/agents/:id", "/agents/3/x", false, {}},
        {"/logs/:agentId", "/logs/7", true, {{"agentId", "7"}}},
        {"/viewer/:agentId", "/viewer/a%20b", true, {{"agentId", "a b"}}},
        {"/jobs/:id", "/projects/1", false, {}},
    };
    for (const MatchCase &c : cases) {
        QHash<QString, QString> params;
        // The pattern is matched against the path part of the parsed location, not against the raw
        // string.
        const RouteState state = parseLocation(QString::fromUtf8(c.path));
        EXPECT_EQ(matchRoutePattern(QString::fromUtf8(c.pattern), state.path, &params), c.matches)
            << c.pattern << " " << c.path;
        if (c.matches) {
            EXPECT_EQ(params, c.params) << c.pattern << " " << c.path;
        }
    }
}

TEST(Location, QueryParametersAreDecodedAndBuiltBackUnchanged) {
    // The query covers an escaped dash, '+' as a space, a repeated key and a key with no '='.
    RouteState state = parseLocation(QStringLiteral("/viewer/4?projectSlug=web%2Dapp&x=a+b&x=second&flag"));
    EXPECT_EQ(state.path, QStringLiteral("/viewer/4"));
    EXPECT_EQ(state.queryParameter(QStringLiteral("projectSlug")), QStringLiteral("web-app"));
    // Of the two x values, the first one is returned.
    EXPECT_EQ(state.queryParameter(QStringLiteral("x")), QStringLiteral("a b"));
    // flag is present with an empty value, while missing yields no value at all, so the two cases
    // can be told apart.
    EXPECT_EQ(state.queryParameter(QStringLiteral("flag")), QString());
    EXPECT_FALSE(state.queryParameter(QStringLiteral("missing")));

    // Characters with a meaning in a query (+, &, =, /, ?, %) and a non-ASCII letter must all
    // survive building and then parsing.
    const QString awkward = QStringLiteral("a+b & c=d/é?%");
    const QString location = buildLocation(QStringLiteral("/viewer/4"), {{QStringLiteral("projectSlug"), awkward}});
    EXPECT_EQ(parseLocation(location).queryParameter(QStringLiteral("projectSlug")), awkward);
    // Without parameters, no '?' is appended.
    EXPECT_EQ(buildLocation(QStringLiteral("/logs")), QStringLiteral("/logs"));
}

TEST_F(RouterTest, GoReplacesTheStackAndShellRoutesGetTheirFrame) {
    router.go(QStringLiteral("/"));
    ASSERT_EQ(router.depth(), 1);
    EXPECT_EQ(router.current()->pattern, QStringLiteral("/"));
    EXPECT_EQ(router.currentPage()->parentWidget()->objectName(), QStringLiteral("shell"));
    QPointer<QWidget> first = router.currentPage();

    // A second go leaves the depth at 1, because the stack is replaced rather than grown;
    // /jobs/:id is not a shell route, so its page gets no shell frame.
    router.go(QStringLiteral("/jobs/12?rawSsh=true"));
    ASSERT_EQ(router.depth(), 1);
    EXPECT_EQ(router.current()->param(QStringLiteral("id")), QStringLiteral("12"));
    EXPECT_EQ(router.current()->queryParameter(QStringLiteral("rawSsh")), QStringLiteral("true"));
    EXPECT_NE(router.currentPage()->parentWidget()->objectName(), QStringLiteral("shell"));
    // The replaced page is disposed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The QPointer becomes null only after the DeferredDelete events above were delivered, which
    // shows the page was disposed through a deferred delete.
    EXPECT_TRUE(first.isNull());
    // The shell builder ran only for "/", not for the plain /jobs/:id route.
    EXPECT_EQ(shellLocations, QStringList{QStringLiteral("/")});
}

TEST_F(RouterTest, PushLaysAPageOnTopAndPopReturnsTheResult) {
    QStringList changes;
    QObject::connect(&router, &Router::locationChanged, [&](const QString &l) { changes.append(l); });
    router.go(QStringLiteral("/agents"));
    QWidget *agents = router.currentPage();
    std::optional<QVariant> result;
    // The coroutine runs up to its co_await on the pushed page's result, so the push has already
    // happened when wait returns; it stores the result through the pointer it is given.
    auto wait = [](Router *r, std::optional<QVariant> *out) -> QCoro::Task<void> {
        *out = co_await r->pushForResult(QStringLiteral("/agents/new"));
    };
    wait(&router, &result);
    EXPECT_EQ(router.depth(), 2);
    EXPECT_TRUE(router.canPop());
    QPointer<QWidget> editor = router.currentPage();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(agents->isVisible());
    EXPECT_EQ(Router::of(editor), &router);
    router.pop(QStringLiteral("saved"));
    // The waiter may resume from the event loop, so the loop is turned until the waiter has stored
    // the value.
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->toString(), QStringLiteral("saved"));
    EXPECT_EQ(router.location(), QStringLiteral("/agents"));
    EXPECT_TRUE(agents->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(editor.isNull());
    // The last page stays.
    router.pop();
    // Popping the only page leaves the depth at 1 and reports no change of location, which is why
    // changes holds only three entries.
    EXPECT_EQ(router.depth(), 1);
    EXPECT_EQ(changes, (QStringList{QStringLiteral("/agents"), QStringLiteral("/agents/new"), QStringLiteral("/agents")}));
}

TEST_F(RouterTest, WaitersOfReplacedPagesResumeEmpty) {
    router.go(QStringLiteral("/"));
    std::optional<QVariant> result;
    auto wait = [](Router *r, std::optional<QVariant> *out) -> QCoro::Task<void> {
        *out = co_await r->pushForResult(QStringLiteral("/jobs/1"));
    };
    wait(&router, &result);
    // Replacing the stack with go drops the pushed /jobs/1 page before anyone pops it.
    router.go(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    // Its waiter still resumes, holding a value that is an invalid QVariant.
    EXPECT_FALSE(result->isValid());
}

TEST_F(RouterTest, UnknownLocationsUseTheUnknownPage) {
    router.go(QStringLiteral("/nowhere/at/all"));
    // No pattern matched, so the unknown builder got an empty pattern and labelPage shows
    // "unknown".
    EXPECT_TRUE(router.current()->pattern.isEmpty());
    EXPECT_EQ(qobject_cast<QLabel *>(router.currentPage())->text(), QStringLiteral("unknown"));
}

namespace {

// Counts the style changes that reach widgets (under a style sheet each move
// of a widget into another restyles it and everything inside it).
class StyleChanges : public QObject {
public:
    // Installed on the application, the filter sees the events of every object; the destructor
    // removes it, so the count covers only the enclosing scope.
    StyleChanges() { qApp->installEventFilter(this); }
    ~StyleChanges() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::StyleChange && watched->isWidgetType()) {
            ++count;
        }
        // Returning false only counts the event and still lets it be delivered.
        return false;
    }
};

// A page of a few rows of labels, made inside `parent`.
QWidget *rowsPage(QWidget *parent) {
    // The page has four rows of two labels, each parented when created, so the QLabel rule of the
    // style sheet applies to eight labels.
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    for (int i = 0; i < 4; ++i) {
        auto *row = new QWidget(page);
        auto *line = new QVBoxLayout(row);
        line->addWidget(new QLabel(QStringLiteral("title"), row));
        line->addWidget(new QLabel(QStringLiteral("subtitle"), row));
        column->addWidget(row);
    }
    return page;
}

} // namespace

// A page is made where it stays, in its frame or in the view: made there, it
// is styled once, not again at every move into another widget.
TEST(RouterPlacement, PagesAreMadeWhereTheyStay) {
    setRouterTransitionDuration([](int) { return 0; });
    const QString sheet = qApp->styleSheet();
    // A QLabel rule makes every label a styled widget; the previous sheet is kept in sheet and put
    // back at the end.
    qApp->setStyleSheet(QStringLiteral("QLabel { color: #123456; }"));
    QWidget host;
    host.resize(400, 300);
    Router router;
    QList<QWidget *> madeIn;
    // This builder records the parent the router passes in and builds the page directly inside it.
    auto placed = [&](const RouteState &, QWidget *parent) {
        madeIn.append(parent);
        return rowsPage(parent);
    };
    router.addShellRoute(QStringLiteral("/"), placed);
    // The same page is built with no parent here, so the router has to move it into the shell and
    // into the view.
    router.addShellRoute(QStringLiteral("/moved"), [](const RouteState &) { return rowsPage(nullptr); });
    router.addRoute(QStringLiteral("/jobs/:id"), placed);
    auto frame = [](const RouteState &, QWidget *page, QWidget *parent) {
        auto *shell = new QWidget(parent);
        shell->setObjectName(QStringLiteral("shell"));
        auto *column = new QVBoxLayout(shell);
        if (page) {
            column->addWidget(page);
        }
        return shell;
    };
    // The second function adds a page to a shell that was built before the page; the frame builder
    // accepts a null page for that case.
    router.setShellBuilder(frame, [](QWidget *shell, QWidget *page) { shell->layout()->addWidget(page); });
    router.view(&host)->resize(400, 300);
    host.show();

    int placedChanges = 0;
    {
        StyleChanges changes;
        router.go(QStringLiteral("/"));
        placedChanges = changes.count;
    }
    // The page for "/" was built once, inside the shell frame, and stayed there.
    ASSERT_EQ(madeIn.size(), 1);
    EXPECT_EQ(madeIn[0]->objectName(), QStringLiteral("shell"));
    EXPECT_EQ(router.currentPage()->parentWidget(), madeIn[0]);

    router.push(QStringLiteral("/jobs/3"));
    ASSERT_EQ(madeIn.size(), 2);
    // /jobs/:id is not a shell route, so its page is built directly in the view.
    EXPECT_EQ(madeIn[1], router.view());
    EXPECT_EQ(router.currentPage()->parentWidget(), router.view());

    // The same page made on its own and moved into its frame and the view.
    int movedChanges = 0;
    {
        StyleChanges changes;
        router.go(QStringLiteral("/moved"));
        movedChanges = changes.count;
    }
    EXPECT_EQ(router.currentPage()->parentWidget()->objectName(), QStringLiteral("shell"));
    // Building a page in place must cause fewer style changes than building it unparented and
    // moving it.
    EXPECT_LT(placedChanges, movedChanges) << placedChanges << " vs " << movedChanges;
    qApp->setStyleSheet(sheet);
}

// With the crossfade on, a page that leaves is hidden at once and deleted
// soon after (once the new page's first frame is out, or at the latest when
// the fade ends).
TEST(RouterPlacement, APageThatLeavesDuringAFadeIsHiddenAtOnceAndDeletedSoon) {
    // The identity mapping keeps the requested durations, so the crossfade actually runs here.
    setRouterTransitionDuration([](int ms) { return ms; });
    QWidget host;
    host.resize(400, 300);
    Router router;
    router.addRoute(QStringLiteral("/a"), labelPage);
    router.addRoute(QStringLiteral("/b"), labelPage);
    router.view(&host)->resize(400, 300);
    host.show();
    router.go(QStringLiteral("/a"));
    // Waits for the first page to show before switching away from it.
    ASSERT_TRUE(runUntil([&] { return router.currentPage()->isVisible(); }));
    QPointer<QWidget> first = router.currentPage();
    router.go(QStringLiteral("/b"));
    // Right after the switch, the leaving page is already hidden while the new one is shown.
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(router.currentPage()->isVisible());
    EXPECT_TRUE(runUntil([&] { return first.isNull(); }));
    // Puts back zero durations for the tests that follow.
    setRouterTransitionDuration([](int) { return 0; });
}

// The crossfade starts on the picture of the page that left, switch after
// switch: the memory the picture is copied into is kept from one switch to
// the next, and each switch fills it anew.
TEST(RouterPlacement, EachFadeStartsOnThePictureOfThePageThatLeft) {
    setRouterTransitionDuration([](int ms) { return ms; });
    const QColor colours[] = {QColor(200, 30, 30), QColor(30, 180, 40), QColor(40, 60, 210)};
    const QString paths[] = {QStringLiteral("/red"), QStringLiteral("/green"), QStringLiteral("/blue")};
    QWidget host;
    host.resize(400, 300);
    Router router;
    for (int i = 0; i < 3; ++i) {
        const QColor colour = colours[i];
        router.addRoute(paths[i], [colour](const RouteState &) -> QWidget * {
            auto *page = new QWidget();
            page->setAutoFillBackground(true);
            QPalette palette = page->palette();
            palette.setColor(QPalette::Window, colour);
            page->setPalette(palette);
            return page;
        });
    }
    RouterView *view = router.view(&host);
    view->resize(400, 300);
    host.show();
    const QPoint centre(200, 150);
    // What the window shows at the centre once the fade is over.
    const auto settledOn = [&](const QColor &colour) {
        // A child named routerTransition exists while a fade runs; the window counts as settled
        // only once that child is gone.
        if (view->findChild<QWidget *>(QStringLiteral("routerTransition"))) {
            return false;
        }
        // The backing store's image is in device pixels, so the centre is scaled by its pixel
        // ratio; if the paint device is not a QImage, the check never passes.
        auto *shown = dynamic_cast<QImage *>(host.backingStore()->paintDevice());
        return shown && shown->pixelColor(centre * shown->devicePixelRatio()) == colour;
    };
    // This is the sum of the absolute RGB differences: red (200,30,30) against green (30,180,40)
    // gives 170+150+10 = 330.
    const auto distance = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    router.go(paths[0]);
    ASSERT_TRUE(runUntil([&] { return settledOn(colours[0]); }));
    // Nine rounds cycle red, green, blue and back to red, so each colour is left three times and
    // the kept picture memory is refilled at every switch. Round 1 leaves red for green, and round
    // 3 leaves blue for red.
    for (int round = 1; round <= 9; ++round) {
        const QColor &left = colours[(round - 1) % 3];
        const QColor &next = colours[round % 3];
        router.go(paths[round % 3]);
        // The first frame of the fade: mostly the page that left.
        const QColor first = host.grab().toImage().pixelColor(centre);
        EXPECT_LT(distance(first, left), distance(first, next)) << "round " << round;
        ASSERT_TRUE(runUntil([&] { return settledOn(next); })) << "round " << round;
    }
    setRouterTransitionDuration([](int) { return 0; });
}

// A page pushed while the keys are on the page below takes them on its first
// control. Hidden, the control that had them would hand them to whatever
// follows it in the window's Tab chain: here a side button made after the
// page, as a sidebar's rows that load later are.
TEST_F(RouterTest, APushedPageTakesTheKeysOnItsFirstControl) {
    // Returns a builder for a page with a title label and one push button per text, each button
    // named after its text so the test can find it.
    const auto page = [](const char *name, QStringList buttons) {
        return [name, buttons](const RouteState &) -> QWidget * {
            auto *widget = new QWidget();
            widget->setObjectName(QString::fromLatin1(name));
            auto *column = new QVBoxLayout(widget);
            column->addWidget(new QLabel(QStringLiteral("title")));
            for (const QString &text : buttons) {
                auto *button = new QPushButton(text);
                button->setObjectName(text);
                column->addWidget(button);
            }
            return widget;
        };
    };
    router.addRoute(QStringLiteral("/list"), page("list", {QStringLiteral("open")}));
    router.addRoute(QStringLiteral("/form"), page("form", {QStringLiteral("first"), QStringLiteral("second")}));
    router.go(QStringLiteral("/list"));
    auto *open = router.currentPage()->findChild<QPushButton *>(QStringLiteral("open"));
    ASSERT_NE(open, nullptr);
    // Clicking open pushes the form, so the push happens from a key press inside the page below.
    QObject::connect(open, &QPushButton::clicked, &router, [this] { router.push(QStringLiteral("/form")); });
    // The side button is created after the pages, so it follows them in host's Tab chain; focus
    // would land there if hiding the opener only moved focus forward.
    auto *side = new QPushButton(QStringLiteral("side"), &host);
    side->setGeometry(0, 0, 60, 30);
    side->show();
    side->raise();
    ASSERT_TRUE(user::showWindow(&host));
    // Keyboard focus starts on the opener, so the Space press below activates it.
    open->setFocus(Qt::TabFocusReason);

    // Space on the focused push button clicks it, and that click pushes /form.
    user::key(&host, Qt::Key_Space);
    ASSERT_EQ(router.location(), QStringLiteral("/form"));
    QWidget *first = router.currentPage()->findChild<QPushButton *>(QStringLiteral("first"));
    QWidget *focus = QApplication::focusWidget();
    // The title label takes no focus, so the form's first control is its first button.
    EXPECT_EQ(focus, first) << (focus ? focus->objectName().toStdString() : std::string("nothing"));

    // Back: the opener has them again.
    router.pop();
    // Popping hides the form, and focus goes back to the button that opened it.
    EXPECT_EQ(QApplication::focusWidget(), open);
}
