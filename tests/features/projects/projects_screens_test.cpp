#include "projects_harness.h"

#include "core/database/database.h"
#include "features/projects/project_dialogs.h"
#include "lib/platform/speech_recognizer.h"
#include "lib/platform/url_opener.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/pull_to_refresh.h"
#include "shared/widgets/record_list.h"
#include "shared/widgets/reorderable_column.h"
#include "shared/widgets/text_field.h"
#include "shared/widgets/themed.h"

#include "support/user_input.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>

namespace {

// Drags the row `id` of `list` by its handle to `target` (a point of the
// list's viewport), as a user moves the pointer.
void dragRow(RecordListView *list, qint64 id, QPoint target) {
    user::drag(list->viewport(), list->partRect(id, RecordRowDelegate::handlePart).center(), list->viewport(), target,
               12);
}

// A point of the viewport just below a row.
QPoint belowRow(RecordListView *list, qint64 id) {
    const QRect row = list->rowRect(id);
    return QPoint(row.center().x(), row.bottom() + 6);
}

// Deletes what closed dialogs and sheets left for later.
void drain() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

QList<TextLabel *> labelsWithText(QWidget *in, const QString &text) {
    QList<TextLabel *> found;
    for (TextLabel *label : in->findChildren<TextLabel *>()) {
        if (label->fullText() == text) {
            found.append(label);
        }
    }
    return found;
}

class FakeRecognizer : public SpeechRecognizer {
public:
    bool available = true;
    QStringList localeList;
    int listens = 0;
    int stops = 0;
    int cancels = 0;
    std::optional<QString> lastLocale;
    bool listening = false;

    QCoro::Task<bool> initialize() override { co_return available; }
    bool isAvailable() const override { return available; }
    QCoro::Task<QStringList> locales() override { co_return localeList; }
    QCoro::Task<bool> listen(std::optional<QString> localeId) override {
        ++listens;
        lastLocale = localeId;
        listening = true;
        co_return true;
    }
    QCoro::Task<void> stop() override {
        ++stops;
        listening = false;
        co_return;
    }
    void cancel() override {
        ++cancels;
        listening = false;
    }
    bool isListening() const override { return listening; }
    void say(const QString &words) { emit resultReceived(words); }
};

} // namespace

// The sidebar's custom order: a drag stores the order that was shown when it
// began, even while running jobs reload and a project arrives mid-drag; the
// order survives a new context. Handles show only in the custom order.
TEST_F(ProjectsHarness, SidebarDragStoresTheShownOrder) {
    const qint64 a = addProject(QStringLiteral("Alpha"), std::nullopt, 1);
    const qint64 b = addProject(QStringLiteral("Beta"), std::nullopt, 2);
    const qint64 c = addProject(QStringLiteral("Gamma"), std::nullopt, 3);
    await(context->projectSortProvider().set(ProjectSort::nameAsc));
    open(QStringLiteral("/projects"), true);
    ASSERT_TRUE(runUntil([&] { return sidebar->shownIds() == QList<qint64>({a, b, c}); }));
    RecordListView *list = sidebar->projectList();
    QWidget *viewport = list->viewport();
    auto handleShown = [&](qint64 id) { return !list->partRect(id, RecordRowDelegate::handlePart).isEmpty(); };
    // Where a row's handle is in the custom order.
    auto handleSpot = [&](qint64 id) {
        const QRect row = list->rowRect(id);
        return QPoint(row.right() - 20, row.center().y());
    };
    for (qint64 id : {a, b, c}) {
        EXPECT_FALSE(handleShown(id));
    }
    // Without handles nothing drags (and the press opens nothing either way).
    user::drag(viewport, handleSpot(a), viewport, belowRow(list, c), 12);
    EXPECT_EQ(sidebar->shownIds(), QList<qint64>({a, b, c}));
    EXPECT_FALSE(list->isDragging());
    router->go(QStringLiteral("/projects"));

    await(context->projectCustomOrderProvider().set({a, b, c}));
    await(context->projectSortProvider().set(ProjectSort::custom));
    ASSERT_TRUE(runUntil([&] { return handleShown(a); }));
    ASSERT_EQ(sidebar->shownIds(), QList<qint64>({a, b, c}));

    const QPoint start = list->partRect(a, RecordRowDelegate::handlePart).center();
    const QPoint target(start.x(), belowRow(list, c).y());
    user::moveTo(viewport, start);
    user::press(viewport, start);
    user::moveTo(viewport, start + QPoint(0, 10));
    ASSERT_TRUE(list->isDragging());
    // The list changes under the drag.
    context->runningJobsProvider().invalidate();
    const qint64 d = addProject(QStringLiteral("Delta"), std::nullopt, 4);
    for (int step = 1; step <= 12; ++step) {
        user::moveTo(viewport, start + (target - start) * step / 12);
    }
    user::release(viewport, target);
    ASSERT_TRUE(runUntil([&] {
        const auto order = context->projectCustomOrderProvider().state();
        return order.hasValue() && order.value() == QList<qint64>({b, c, a});
    }));
    ASSERT_TRUE(runUntil([&] { return sidebar->shownIds() == QList<qint64>({b, c, a, d}); }));

    // A new context reads the same order.
    window.reset();
    router.reset();
    context.reset();
    context = std::make_unique<AppContext>(options);
    EXPECT_EQ(await(toTask(context->projectCustomOrderProvider().fetch())), QList<qint64>({b, c, a}));
}

// In the custom order a row's handle drags it, in the sidebar and in the
// list alike, with the pointer as a user moves it (the window decides who
// gets the press); the drop stores the new order and opens nothing.
TEST_F(ProjectsHarness, HandlesDragRowsThroughTheWindowInBothLists) {
    const auto [a, b, c] = addInCustomOrder(QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma"));
    open(QStringLiteral("/projects"), true);
    auto *screen = page<ProjectsScreen>();
    ASSERT_NE(screen, nullptr);
    struct Case {
        const char *list;
        RecordListView *view;
        std::function<QList<qint64>()> shown;
    };
    const Case cases[] = {
        {"sidebar", sidebar->projectList(), [&] { return sidebar->shownIds(); }},
        {"projects list", screen->list(), [&] { return screen->shownIds(); }},
    };
    for (const Case &list : cases) {
        SCOPED_TRACE(list.list);
        await(context->projectCustomOrderProvider().set({a, b, c}));
        ASSERT_TRUE(runUntil([&] { return list.shown() == QList<qint64>({a, b, c}); }));
        // The first row below the third.
        dragRow(list.view, a, belowRow(list.view, c));
        ASSERT_TRUE(runUntil([&] {
            const auto order = context->projectCustomOrderProvider().state();
            return order.hasValue() && order.value() == QList<qint64>({b, c, a});
        }));
        ASSERT_TRUE(runUntil([&] { return list.shown() == QList<qint64>({b, c, a}); }));
        EXPECT_EQ(router->location(), QStringLiteral("/projects"));
        // A click on a handle opens nothing either.
        user::click(list.view->viewport(), list.view->partRect(b, RecordRowDelegate::handlePart).center());
        runUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(router->location(), QStringLiteral("/projects"));
    }
}

// The keyboard drives the list: the arrows move the current card (with the
// focus ring, which a click does not show), Alt+arrows move it in the custom
// order, Enter opens it.
TEST_F(ProjectsHarness, ListKeysMoveReorderAndOpen) {
    const auto [a, b, c] = addInCustomOrder(QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"));
    open(QStringLiteral("/projects"));
    auto *screen = page<ProjectsScreen>();
    RecordListView *list = screen->list();
    ASSERT_TRUE(runUntil([&] { return screen->shownIds() == QList<qint64>({a, b, c}); }));
    // A press between two cards takes the focus and opens nothing.
    const QRect first = list->rowRect(a);
    user::click(list->viewport(), QPoint(first.center().x(), first.bottom() + 4));
    ASSERT_TRUE(list->hasFocus());
    EXPECT_FALSE(list->showsFocusRing());
    EXPECT_EQ(router->location(), QStringLiteral("/projects"));
    // The first Down lands on the first card, the next one moves on.
    user::key(window.get(), Qt::Key_Down);
    EXPECT_EQ(list->currentId(), a);
    EXPECT_TRUE(list->showsFocusRing());
    user::key(window.get(), Qt::Key_Down);
    EXPECT_EQ(list->currentId(), b);
    user::key(window.get(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(screen->shownIds(), QList<qint64>({b, a, c}));
    ASSERT_TRUE(runUntil([&] { return context->projectCustomOrderProvider().state().value() == QList<qint64>({b, a, c}); }));
    EXPECT_EQ(list->currentId(), b);
    user::key(window.get(), Qt::Key_Return);
    EXPECT_EQ(router->location(), QStringLiteral("/projects/%1").arg(b));
}

// A provider result that changes one project repaints that one row, in the
// sidebar and in the list: a rename, and a job of it starting.
TEST_F(ProjectsHarness, ListsRepaintOnlyTheRowThatChanged) {
    const qint64 agent = addAgent(QStringLiteral("builder"));
    QList<qint64> ids;
    for (int i = 0; i < 6; ++i) {
        ids.append(addProject(QStringLiteral("Project %1").arg(i), std::nullopt, i + 1));
    }
    open(QStringLiteral("/projects"), true);
    auto *screen = page<ProjectsScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(runUntil([&] { return sidebar->shownIds().size() == 6 && screen->shownIds().size() == 6; }));
    // Every provider has answered and the picture has settled.
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    const qint64 changed = ids[3];
    struct Case {
        const char *change;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"rename",
         [&] {
             Project p = *await(toTask(context->projectRepoProvider().getById(changed)));
             p.name = QStringLiteral("Renamed");
             await(toTask(context->projectRepoProvider().update(p)));
             context->projectListProvider().invalidate();
         }},
        {"job starts",
         [&] {
             addJob(agent, changed, QStringLiteral("running"));
             context->runningJobsProvider().invalidate();
         }},
    };
    const RecordRowDelegate *lists[] = {sidebar->projectList()->recordDelegate(), screen->list()->recordDelegate()};
    for (const Case &tick : cases) {
        SCOPED_TRACE(tick.change);
        for (const RecordRowDelegate *list : lists) {
            list->resetPaintCount();
        }
        tick.make();
        ASSERT_TRUE(runUntil([&] { return lists[0]->paintCount() > 0 && lists[1]->paintCount() > 0; }));
        runUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(lists[0]->paintedIds(), QList<qint64>({changed})) << "sidebar";
        EXPECT_EQ(lists[1]->paintedIds(), QList<qint64>({changed})) << "projects list";
    }
}

// A tile opens its project's newest job (or its page) once however often it
// is tapped; the new-project row opens one sheet.
TEST_F(ProjectsHarness, SidebarTilesOpenOncePerTapBurst) {
    const qint64 agent = addAgent(QStringLiteral("builder"));
    const qint64 withJobs = addProject(QStringLiteral("Web"));
    const qint64 without = addProject(QStringLiteral("Docs"));
    addJob(agent, withJobs, QStringLiteral("idle"), Timestamp::fromParts(2025, 1, 1));
    const qint64 newer = addJob(agent, withJobs, QStringLiteral("idle"), Timestamp::fromParts(2025, 3, 1));
    open(QStringLiteral("/projects"), true);
    RecordListView *list = sidebar->projectList();
    ASSERT_TRUE(runUntil([&] { return !list->rowRect(withJobs).isEmpty() && !list->rowRect(without).isEmpty(); }));
    auto tap = [&](qint64 id) { user::click(list->viewport(), list->rowRect(id).center()); };

    tap(withJobs);
    tap(withJobs);
    ASSERT_TRUE(runUntil([&] { return router->location() == QStringLiteral("/jobs/%1").arg(newer); }));
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(router->depth(), 2);
    // A tap on the page already open pushes nothing more.
    tap(withJobs);
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(router->depth(), 2);

    router->pop();
    tap(without);
    ASSERT_TRUE(runUntil([&] { return router->location() == QStringLiteral("/projects/%1").arg(without); }));

    user::click(sidebar->newProjectRow());
    user::click(sidebar->newProjectRow());
    ASSERT_TRUE(runUntil([&] { return overlays->count() == 1; }));
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(overlays->count(), 1);
    EXPECT_EQ(overlays->findChildren<NewProjectSheet *>().size(), 1);

    // Navigation rows follow the location and go to their tab.
    EXPECT_EQ(sidebar->selectedIndex(), 2);
    router->go(QStringLiteral("/jobs/%1").arg(newer));
    EXPECT_EQ(sidebar->selectedIndex(), 0);
}

// Choosing the custom order under name order seeds it with the name order;
// the meta line shows the job count only from one job on.
TEST_F(ProjectsHarness, ListSeedsTheCustomOrderAndCountsJobs) {
    const qint64 agent = addAgent(QStringLiteral("builder"));
    const qint64 beta = addProject(QStringLiteral("beta"), std::nullopt, 1);
    const qint64 alpha = addProject(QStringLiteral("Alpha"), std::nullopt, 2);
    const qint64 gamma = addProject(QStringLiteral("gamma"), std::nullopt, 3);
    addJob(agent, alpha, QStringLiteral("idle"));
    addJob(agent, gamma, QStringLiteral("idle"));
    addJob(agent, gamma, QStringLiteral("running"));
    await(context->projectSortProvider().set(ProjectSort::nameAsc));
    open(QStringLiteral("/projects"));
    auto *screen = page<ProjectsScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(runUntil([&] { return screen->shownIds() == QList<qint64>({alpha, beta, gamma}); }));
    auto meta = [&](qint64 id) { return screen->rowFor(id)->meta; };
    // Each card's count arrives with its own load.
    ASSERT_TRUE(runUntil([&] { return meta(gamma).startsWith(QStringLiteral("2 jobs · updated ")); }));
    EXPECT_TRUE(runUntil([&] { return meta(alpha).startsWith(QStringLiteral("1 job · updated ")); }))
        << meta(alpha).toStdString();
    EXPECT_TRUE(meta(beta).startsWith(QStringLiteral("updated "))) << meta(beta).toStdString();
    // The running job fills the folder once the running jobs have loaded (a load of their own).
    EXPECT_TRUE(runUntil([&] { return screen->rowFor(gamma)->running; }));
    EXPECT_FALSE(screen->rowFor(alpha)->running);

    auto choose = [&](ProjectSort sort) {
        ui::click(screen->sortButton());
        PopupMenu *menu = screen->sortButton()->menu();
        ASSERT_TRUE(menu->isOpen());
        ASSERT_EQ(menu->items().size(), 6);
        ui::click(menu->itemButton(static_cast<int>(sort)));
    };
    choose(ProjectSort::custom);
    ASSERT_TRUE(runUntil([&] {
        const auto sort = context->projectSortProvider().state();
        return sort.hasValue() && sort.value() == ProjectSort::custom;
    }));
    EXPECT_EQ(context->projectCustomOrderProvider().state().value(), QList<qint64>({alpha, beta, gamma}));
    EXPECT_EQ(screen->shownIds(), QList<qint64>({alpha, beta, gamma}));
    EXPECT_FALSE(screen->list()->partRect(alpha, RecordRowDelegate::handlePart).isEmpty());
    EXPECT_FALSE(screen->pullToRefresh()->isRefreshEnabled());

    // Dragging the last card to the top stores it first; choosing custom
    // again later keeps the stored order.
    dragRow(screen->list(), gamma, screen->list()->rowRect(alpha).topLeft() + QPoint(20, 4));
    ASSERT_TRUE(runUntil([&] {
        return context->projectCustomOrderProvider().state().value() == QList<qint64>({gamma, alpha, beta});
    }));
    choose(ProjectSort::nameDesc);
    ASSERT_TRUE(runUntil([&] { return screen->shownIds() == QList<qint64>({gamma, beta, alpha}); }));
    EXPECT_TRUE(screen->pullToRefresh()->isRefreshEnabled());
    choose(ProjectSort::custom);
    ASSERT_TRUE(runUntil([&] { return screen->shownIds() == QList<qint64>({gamma, alpha, beta}); }));
    EXPECT_EQ(context->projectCustomOrderProvider().state().value(), QList<qint64>({gamma, alpha, beta}));

    // A card opens its page.
    user::click(screen->list()->viewport(), screen->list()->rowRect(beta).center());
    EXPECT_EQ(router->location(), QStringLiteral("/projects/%1").arg(beta));
}

// A long list reads the jobs (for the count) of the cards in or near view
// only; a card further down gets its count when the list is scrolled to it,
// and the cards left far above let theirs go.
TEST_F(ProjectsHarness, ListCountsTheJobsOfTheCardsNearViewOnly) {
    constexpr int kProjects = 80;
    const qint64 agent = addAgent(QStringLiteral("builder"));
    await(toTask(context->database().run([agent](Database &db) {
        db.transaction("IMMEDIATE", [&] {
            for (int i = 0; i < kProjects; ++i) {
                db.execute(QStringLiteral("INSERT INTO projects (id, name, status, created_at, updated_at) "
                                          "VALUES (?, ?, 'active', '2024-01-01T10:00:00.000', "
                                          "'2024-01-01T10:00:00.000')"),
                           {qint64(i + 1), QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'))});
                db.execute(QStringLiteral("INSERT INTO jobs (agent_id, project_id, status, started_at, updated_at) "
                                          "VALUES (?, ?, 'idle', '2024-01-01T10:00:00.000', "
                                          "'2024-01-01T10:00:00.000')"),
                           {agent, qint64(i + 1)});
            }
        });
    })));
    await(context->projectSortProvider().set(ProjectSort::nameAsc));
    open(QStringLiteral("/projects"));
    auto *screen = page<ProjectsScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == kProjects; }));
    auto meta = [&](qint64 id) { return screen->rowFor(id)->meta; };
    const qint64 first = 1;
    const qint64 last = kProjects;
    ASSERT_TRUE(runUntil([&] { return meta(first).startsWith(QStringLiteral("1 job · updated ")); }))
        << meta(first).toStdString();
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    // A screenful in view and one above and below it, not all eighty.
    EXPECT_LT(context->projectJobsProvider().size(), kProjects / 2);
    EXPECT_FALSE(context->projectJobsProvider().contains(last));
    EXPECT_TRUE(meta(last).startsWith(QStringLiteral("updated "))) << meta(last).toStdString();

    RecordListView *list = screen->list();
    user::moveTo(list->viewport());
    for (int i = 0; i < 200 && list->rowRect(last).bottom() > list->viewport()->height(); ++i) {
        user::wheel(list->viewport(), -120);
    }
    ASSERT_LE(list->rowRect(last).bottom(), list->viewport()->height());
    EXPECT_TRUE(runUntil([&] { return meta(last).startsWith(QStringLiteral("1 job · updated ")); }))
        << meta(last).toStdString();
    EXPECT_TRUE(runUntil([&] { return !context->projectJobsProvider().contains(first); }));
    EXPECT_TRUE(meta(first).startsWith(QStringLiteral("updated "))) << meta(first).toStdString();
}

// A write of the order that fails shows the error and puts the cards back
// in the stored order.
TEST_F(ProjectsHarness, FailedOrderWriteShowsTheErrorAndTheStoredOrder) {
    const auto [a, b, c] = addInCustomOrder(QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"));
    open(QStringLiteral("/projects"));
    auto *screen = page<ProjectsScreen>();
    ASSERT_TRUE(runUntil([&] { return screen->shownIds() == QList<qint64>({a, b, c}); }));

    // The preferences' directory becomes a file: every write fails.
    const QString configDir = home.file(QStringLiteral(".config/quorvane"));
    ASSERT_TRUE(QDir(configDir).removeRecursively());
    QFile blocker(configDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    dragRow(screen->list(), a, belowRow(screen->list(), c));
    ASSERT_TRUE(runUntil([&] { return notices->currentText().startsWith(QStringLiteral("Error: ")); }));
    EXPECT_EQ(screen->shownIds(), QList<qint64>({a, b, c}));
    EXPECT_EQ(context->projectCustomOrderProvider().state().value(), QList<qint64>({a, b, c}));
}

// The detail page: bells of the project cleared, every outside text shown
// literally, the git URL opened only as a web address, and the edit dialog
// clearing an emptied description.
// Clicks into a field, selects what it holds and types `text` over it (an
// empty text clears it).
void fill(TextField *field, const QString &text) {
    user::click(field->editor());
    user::key(field, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) {
        user::key(field, Qt::Key_Backspace);
    } else {
        user::type(field, text);
    }
}

TEST_F(ProjectsHarness, DetailShowsFieldsLiterallyAndEditsClearFields) {
    const qint64 a1 = addAgent(QStringLiteral("<b>one</b>"));
    const qint64 a2 = addAgent(QStringLiteral("two"));
    Project p;
    p.name = QStringLiteral("<i>Web</i>");
    p.projectSlug = QStringLiteral("web");
    p.description = QStringLiteral("<b>bold</b> & <a href='x'>link</a>");
    p.projectDirectory = QStringLiteral("~/<dir>");
    p.gitCloneUrl = QStringLiteral("https://example.com/u/app.git");
    p.createdAt = Timestamp::now();
    p.updatedAt = p.createdAt;
    const qint64 id = await(toTask(context->projectRepoProvider().insert(p)));
    addJob(a1, id, QStringLiteral("running"), Timestamp::now(), QStringLiteral("\x1b[31mred\x1b[0m <b>out</b>"));
    BellNotifier &bells = context->bellStateProvider();
    bells.ring(a1, id, Timestamp::now());
    bells.ring(a2, id, Timestamp::now());
    bells.ring(a1, std::nullopt, Timestamp::now());

    QList<QUrl> opened;
    setUrlHandlerForTesting([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    open(QStringLiteral("/projects/%1").arg(id));
    auto *screen = page<ProjectDetailScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(runUntil([&] { return screen->project().has_value() && !screen->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^jobRow"))).isEmpty(); }));
    ASSERT_TRUE(runUntil([&] { return bells.state().size() == 1; }));
    EXPECT_TRUE(bells.state().contains(BellKey{a1, std::nullopt}));

    for (const QString &text : {p.name, *p.description, *p.projectDirectory, *p.gitCloneUrl,
                                QStringLiteral("<b>one</b>"), QStringLiteral("red <b>out</b>")}) {
        const QList<TextLabel *> labels = labelsWithText(screen, text);
        ASSERT_FALSE(labels.isEmpty()) << text.toStdString();
        for (TextLabel *label : labels) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << text.toStdString();
        }
    }

    auto *url = find<TextLabel>(screen, QStringLiteral("infoGitUrlValue"));
    user::click(url);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.com/u/app.git")));

    // Edit: the ID's help text; an emptied description goes; the ssh form
    // of the URL opens nothing.
    user::click(screen->editButton());
    auto *dialog = overlays->findChild<EditProjectDialog *>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(labelsWithText(dialog, QStringLiteral("Used to name screen sessions: agent-<project_id>")).size(), 1);
    EXPECT_EQ(dialog->descriptionField()->text(), *p.description);
    fill(dialog->descriptionField(), QString());
    fill(dialog->gitUrlField(), QStringLiteral("  git@example.com:u/app.git "));
    user::click(dialog->saveButton());
    ASSERT_TRUE(runUntil([&] { return overlays->count() == 0; }));
    const std::optional<Project> saved = await(toTask(context->projectRepoProvider().getById(id)));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->description, std::nullopt);
    EXPECT_EQ(saved->gitCloneUrl, QStringLiteral("git@example.com:u/app.git"));
    EXPECT_EQ(saved->projectSlug, QStringLiteral("web"));
    ASSERT_TRUE(runUntil([&] { return labelsWithText(screen, *p.description).isEmpty(); }));
    user::click(find<TextLabel>(screen, QStringLiteral("infoGitUrlValue")));
    EXPECT_EQ(opened.size(), 1);
    setUrlHandlerForTesting({});
}

// The sheet proposes a free ID, refuses a taken or malformed one, and
// creating opens the new project's page.
TEST_F(ProjectsHarness, NewProjectSheetProposesAndChecksIds) {
    addProject(QStringLiteral("My Web App"), QStringLiteral("my_web_app"));
    open(QStringLiteral("/projects"));
    auto *screen = page<ProjectsScreen>();
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 1; }));
    user::click(screen->addButton());
    auto *sheet = overlays->findChild<NewProjectSheet *>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(overlays->count(), 1);
    EXPECT_TRUE(sheet->nameField()->lineEdit()->hasFocus());
    // The whole form shows, create button included, where the window has room.
    auto *form = sheet->findChild<QScrollArea *>(QStringLiteral("qaProjectFormList"));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(runUntil([&] { return form->viewport()->height() >= form->widget()->sizeHint().height(); }))
        << form->viewport()->height() << " of " << form->widget()->sizeHint().height();

    user::type(window.get(), QStringLiteral("My Web App"));
    EXPECT_EQ(sheet->idField()->text(), QStringLiteral("my_web_app_2"));
    // Once the user has been in the ID field the ID is theirs.
    user::click(sheet->idField()->editor());
    fill(sheet->nameField(), QStringLiteral("My Web App 3"));
    EXPECT_EQ(sheet->idField()->text(), QStringLiteral("my_web_app_2"));

    struct Refusal {
        QString id;
        QString error;
    };
    const Refusal refusals[] = {
        {QStringLiteral(" my_web_app "), QStringLiteral("Another project already uses this ID")},
        {QStringLiteral("a/b"), QStringLiteral("This ID is too long or holds a slash or a line break")},
        {QString(41, QLatin1Char('x')), QStringLiteral("This ID is too long or holds a slash or a line break")},
    };
    for (const Refusal &r : refusals) {
        fill(sheet->idField(), r.id);
        user::click(sheet->createButton());
        ASSERT_TRUE(runUntil([&] { return sheet->idField()->error() == r.error; })) << r.id.toStdString();
        EXPECT_FALSE(sheet->isSaving());
    }
    EXPECT_EQ(await(toTask(context->projectRepoProvider().getAll())).size(), 1);

    // A blank name does nothing; a blank ID is stored as none.
    fill(sheet->nameField(), QStringLiteral("   "));
    fill(sheet->idField(), QString());
    user::click(sheet->createButton());
    EXPECT_FALSE(sheet->isSaving());
    fill(sheet->nameField(), QStringLiteral("  <b>Second</b> "));
    fill(sheet->directoryField(), QStringLiteral(" ~/second "));
    user::click(sheet->createButton());
    ASSERT_TRUE(runUntil([&] { return router->location().startsWith(QStringLiteral("/projects/")) && overlays->count() == 0; }));
    const QList<Project> all = await(toTask(context->projectRepoProvider().getAll()));
    ASSERT_EQ(all.size(), 2);
    const Project created = all[0].name == QStringLiteral("<b>Second</b>") ? all[0] : all[1];
    EXPECT_EQ(created.name, QStringLiteral("<b>Second</b>"));
    EXPECT_EQ(created.projectSlug, std::nullopt);
    EXPECT_EQ(created.projectDirectory, QStringLiteral("~/second"));
    EXPECT_EQ(router->location(), QStringLiteral("/projects/%1").arg(*created.id));
}

// The start-job dialog with no, one and two agents; a click and an Escape
// in the same turn make one job and open it.
TEST_F(ProjectsHarness, StartJobDialogWithNoneOneAndTwoAgents) {
    const qint64 id = addProject(QStringLiteral("Web"), QStringLiteral("web"));
    open(QStringLiteral("/projects/%1").arg(id));
    auto *screen = page<ProjectDetailScreen>();
    ASSERT_TRUE(runUntil([&] { return screen->project().has_value(); }));

    user::click(find<QWidget>(screen, QStringLiteral("projectStartJob")));
    auto *dialog = overlays->findChild<CreateJobDialog *>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(runUntil([&] { return find<QWidget>(dialog, QStringLiteral("projectNoAgents"))->isVisible(); }));
    EXPECT_FALSE(dialog->startButton()->isEnabled());
    user::click(dialog->cancelButton());
    ASSERT_TRUE(runUntil([&] { return overlays->count() == 0; }));

    const qint64 first = addAgent(QStringLiteral("solo"));
    drain();
    user::click(find<QWidget>(screen, QStringLiteral("projectStartJob")));
    ASSERT_TRUE(runUntil([&] { return router->location().startsWith(QStringLiteral("/jobs/")); }));
    QList<Job> jobs = jobsOf(id);
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].agentId, first);
    EXPECT_EQ(jobs[0].summary, QStringLiteral("Starting..."));
    EXPECT_EQ(jobs[0].status, QStringLiteral("idle"));
    EXPECT_EQ(router->location(), QStringLiteral("/jobs/%1").arg(*jobs[0].id));
    EXPECT_EQ(overlays->count(), 0);

    router->pop();
    const qint64 second = addAgent(QStringLiteral("pair"));
    drain();
    user::click(find<QWidget>(screen, QStringLiteral("projectStartJob")));
    dialog = overlays->findChild<CreateJobDialog *>();
    ASSERT_TRUE(runUntil([&] { return dialog->agentRow(second) != nullptr; }));
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(dialog->startButton()->isEnabled());
    EXPECT_EQ(dialog->agentRow(first)->subtitle, QStringLiteral("claude • 127.0.0.1"));
    user::click(dialog->agentList()->viewport(), dialog->agentList()->rowRect(second).center());
    EXPECT_TRUE(dialog->agentRow(second)->chosen);
    EXPECT_FALSE(dialog->agentRow(first)->chosen);
    ASSERT_TRUE(dialog->startButton()->isEnabled());
    // The first click may already have made the job, opened it and closed
    // the dialog by the time the keys have been handled; a second click
    // then has nothing left to land on.
    const QPointer<CreateJobDialog> stillOpen(dialog);
    user::click(dialog->startButton());
    user::key(window.get(), Qt::Key_Escape);
    if (stillOpen) {
        user::click(stillOpen->startButton());
    }
    ASSERT_TRUE(runUntil([&] { return router->location() != QStringLiteral("/projects/%1").arg(id); }));
    jobs = jobsOf(id);
    ASSERT_EQ(jobs.size(), 2);
    const auto newest = std::find_if(jobs.begin(), jobs.end(), [&](const Job &j) { return j.agentId == second; });
    ASSERT_NE(newest, jobs.end());
    EXPECT_EQ(router->location(), QStringLiteral("/jobs/%1").arg(*newest->id));
}

// A change to one agent while the dialog is open repaints that agent's row
// only, and keeps the choice made.
TEST_F(ProjectsHarness, StartJobDialogRepaintsOnlyTheAgentThatChanged) {
    const qint64 id = addProject(QStringLiteral("Web"), QStringLiteral("web"));
    QList<qint64> agents;
    for (const char *name : {"one", "two", "three"}) {
        agents.append(addAgent(QString::fromLatin1(name)));
    }
    drain();
    open(QStringLiteral("/projects/%1").arg(id));
    auto *screen = page<ProjectDetailScreen>();
    ASSERT_TRUE(runUntil([&] { return screen->project().has_value(); }));
    user::click(find<QWidget>(screen, QStringLiteral("projectStartJob")));
    auto *dialog = overlays->findChild<CreateJobDialog *>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(runUntil([&] { return dialog->agentRow(agents[2]) != nullptr; }));
    RecordListView *list = dialog->agentList();
    user::click(list->viewport(), list->rowRect(agents[0]).center());
    ASSERT_TRUE(dialog->agentRow(agents[0])->chosen);
    // Once the dialog has come in and nothing paints any more.
    ASSERT_TRUE(runUntil([&] {
        list->recordDelegate()->resetPaintCount();
        runUntil([] { return false; }, std::chrono::milliseconds(150));
        return list->recordDelegate()->paintCount() == 0;
    }));

    Agent renamed = *await(toTask(context->agentRepoProvider().getById(agents[1])));
    renamed.name = QStringLiteral("two, renamed");
    await(toTask(context->agentRepoProvider().update(renamed)));
    context->agentListProvider().invalidate();
    ASSERT_TRUE(runUntil([&] { return dialog->agentRow(agents[1])->name == QStringLiteral("two, renamed"); }));
    ASSERT_TRUE(runUntil([&] { return list->recordDelegate()->paintCount() > 0; }));
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(list->recordDelegate()->paintedIds(), QList<qint64>({agents[1]}));
    EXPECT_TRUE(dialog->agentRow(agents[0])->chosen);
    EXPECT_TRUE(dialog->startButton()->isEnabled());
}

// Dictation: without a recogniser the microphone goes after the first press;
// a recogniser gets the interface's locale, its results replace the
// description, and nothing arrives once the sheet is closed.
TEST_F(ProjectsHarness, DictationFollowsTheRecognizer) {
    open(QStringLiteral("/projects"));
    auto *screen = page<ProjectsScreen>();
    user::click(screen->addButton());
    auto *sheet = overlays->findChild<NewProjectSheet *>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->micButton()->isVisible());
    EXPECT_EQ(sheet->micButton()->toolTip(), QStringLiteral("Speak"));
    user::click(sheet->micButton());
    ASSERT_TRUE(runUntil([&] { return !sheet->micButton()->isVisible(); }));
    user::click(find<QAbstractButton>(sheet, QStringLiteral("closeButton")));
    ASSERT_TRUE(runUntil([&] { return overlays->count() == 0; }));

    FakeRecognizer fake;
    fake.localeList = {QStringLiteral("en_US"), QStringLiteral("de_AT"), QStringLiteral("de_DE")};
    SpeechRecognizer::setInstanceForTesting(&fake);
    L10nScope::instance().setLocale(LocaleTag(u"de"));
    drain();
    user::click(screen->addButton());
    sheet = overlays->findChild<NewProjectSheet *>();
    ASSERT_NE(sheet, nullptr);
    fill(sheet->descriptionField(), QStringLiteral("typed text"));
    user::click(sheet->micButton());
    ASSERT_TRUE(runUntil([&] { return sheet->isListening(); }));
    EXPECT_EQ(fake.lastLocale, QStringLiteral("de_AT"));
    EXPECT_EQ(sheet->micButton()->toolTip(), QStringLiteral("Stop"));
    fake.say(QStringLiteral("eine <b>Web</b> App"));
    EXPECT_EQ(sheet->descriptionField()->text(), QStringLiteral("eine <b>Web</b> App"));
    user::click(sheet->micButton());
    ASSERT_TRUE(runUntil([&] { return !sheet->isListening(); }));
    EXPECT_EQ(fake.stops, 1);
    EXPECT_EQ(sheet->micButton()->toolTip(), QStringLiteral("Speak"));

    user::click(sheet->micButton());
    ASSERT_TRUE(runUntil([&] { return sheet->isListening(); }));
    EXPECT_EQ(fake.listens, 2);
    QPointer<NewProjectSheet> closing = sheet;
    user::click(find<QAbstractButton>(sheet, QStringLiteral("closeButton")));
    EXPECT_GE(fake.cancels, 1);
    fake.say(QStringLiteral("too late"));
    if (closing) {
        EXPECT_EQ(closing->descriptionField()->text(), QStringLiteral("eine <b>Web</b> App"));
    }
    ASSERT_TRUE(runUntil([&] { return overlays->count() == 0; }));
    SpeechRecognizer::setInstanceForTesting(nullptr);
    L10nScope::instance().setLocale(LocaleTag(u"en"));
}

// A project that cannot be read shows the error and no action on it, and
// shows again once it can be read; a project that is not there says so.
TEST_F(ProjectsHarness, DetailShowsAReadFailureAndAMissingProject) {
    const qint64 id = addProject(QStringLiteral("web"), QStringLiteral("web"));
    open(QStringLiteral("/projects/%1").arg(id));
    auto *screen = page<ProjectDetailScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(runUntil([&] { return screen->project().has_value(); }));
    auto *message = find<TextLabel>(screen, QStringLiteral("projectMessage"));
    ASSERT_NE(message, nullptr);
    auto actionsShown = [&] {
        return screen->editButton()->isVisibleTo(screen) || screen->deleteButton()->isVisibleTo(screen) ||
               screen->startJobButton()->isVisibleTo(screen);
    };
    EXPECT_TRUE(actionsShown());

    // The table goes away under the page: the next read fails.
    auto renameProjects = [&](const char *from, const char *to) {
        await(toTask(context->database().run([from, to](Database &db) {
            db.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QLatin1String(from), QLatin1String(to)));
        })));
        context->projectDetailProvider().invalidate(id);
    };
    renameProjects("projects", "projects_away");
    ASSERT_TRUE(runUntil([&] { return message->isVisibleTo(screen) && message->fullText().startsWith(QStringLiteral("Error: ")); }))
        << message->fullText().toStdString();
    EXPECT_TRUE(message->fullText().contains(QStringLiteral("projects"))) << message->fullText().toStdString();
    EXPECT_FALSE(screen->project().has_value());
    EXPECT_FALSE(actionsShown());
    // The buttons' own slots open nothing while nothing is loaded.
    screen->showEditDialog();
    screen->confirmDelete();
    screen->showCreateJobDialog();
    EXPECT_EQ(overlays->count(), 0);

    renameProjects("projects_away", "projects");
    ASSERT_TRUE(runUntil([&] { return screen->project().has_value(); }));
    EXPECT_TRUE(actionsShown());
    EXPECT_FALSE(message->isVisibleTo(screen));

    router->go(QStringLiteral("/projects/%1").arg(id + 1000));
    auto *missing = page<ProjectDetailScreen>();
    ASSERT_NE(missing, nullptr);
    auto *missingMessage = find<TextLabel>(missing, QStringLiteral("projectMessage"));
    ASSERT_TRUE(runUntil([&] { return missingMessage->isVisibleTo(missing) && missingMessage->fullText() == QStringLiteral("Project not found"); }))
        << missingMessage->fullText().toStdString();
    EXPECT_FALSE(missing->editButton()->isVisibleTo(missing));
    EXPECT_FALSE(missing->startJobButton()->isVisibleTo(missing));
}

// Opened by keyboard, the start-job dialog gives the keys to its agents (not
// Cancel): the ring on the first agent, the arrows and Space choose one, and
// Tab reaches the buttons after the list.
TEST_F(ProjectsHarness, StartJobDialogOpensOnItsAgentList) {
    const qint64 id = addProject(QStringLiteral("Web"), QStringLiteral("web"));
    const qint64 first = addAgent(QStringLiteral("one"));
    const qint64 second = addAgent(QStringLiteral("two"));
    drain();
    open(QStringLiteral("/projects/%1").arg(id));
    auto *screen = page<ProjectDetailScreen>();
    ASSERT_TRUE(runUntil([&] { return screen->project().has_value(); }));
    QWidget *start = find<QWidget>(screen, QStringLiteral("projectStartJob"));
    for (int i = 0; i < 20 && !start->hasFocus(); ++i) {
        user::key(window.get(), Qt::Key_Tab);
    }
    ASSERT_TRUE(start->hasFocus());
    user::key(window.get(), Qt::Key_Return);
    auto *dialog = overlays->findChild<CreateJobDialog *>();
    ASSERT_NE(dialog, nullptr);
    RecordListView *list = dialog->agentList();
    ASSERT_TRUE(runUntil([&] { return list->hasFocus(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    EXPECT_EQ(list->currentId(), first);
    EXPECT_TRUE(list->showsFocusRing());
    user::key(window.get(), Qt::Key_Down);
    user::key(window.get(), Qt::Key_Space);
    EXPECT_TRUE(dialog->agentRow(second)->chosen);
    EXPECT_TRUE(dialog->startButton()->isEnabled());
    user::key(window.get(), Qt::Key_Tab);
    EXPECT_TRUE(dialog->cancelButton()->hasFocus());
    user::key(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return overlays->count() == 0; }));
    EXPECT_TRUE(start->hasFocus());
}
