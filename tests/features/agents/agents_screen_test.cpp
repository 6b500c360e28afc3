/*
 * Runs the agents list screen inside AgentsHarness, against a real database and preferences in a
 * temporary home. Each test stores agents through the repository, opens "/agents" through the
 * router and waits with runUntil for the asynchronous list to show them. It then acts through
 * reorder calls, synthetic pointer and key input or the screen's own methods, and checks both the
 * shown rows and what was stored. The tests cover reorder persistence, drag handles, sort menu
 * choices, delete confirmation, SSH shell jobs, and keyboard access to a card's options.
 */
#include "agents_harness.h"

#include "core/services/secure_storage_service.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/record_list.h"
#include "shared/widgets/themed.h"

#include "support/user_input.h"

namespace {

// Maps the shown ids to names in shown order; rowFor is dereferenced unchecked, so every shown id
// is expected to have a row.
QStringList shownNames(AgentsScreen *screen) {
    QStringList names;
    for (qint64 id : screen->shownIds()) {
        names << screen->rowFor(id)->name;
    }
    return names;
}

// A handle counts as shown when the list gives the row a non-empty rectangle for the handle part.
bool handleShown(AgentsScreen *screen, qint64 id) {
    return !screen->list()->partRect(id, RecordRowDelegate::handlePart).isEmpty();
}

// Blocks on the repository query, so this is the stored order, independent of what the screen
// shows.
QStringList storedNames(AgentsHarness &h) {
    QStringList names;
    for (const Agent &agent : h.agents()) {
        names << agent.name;
    }
    return names;
}

// Agents "a", "b" and "c", and the list screen over them.
AgentsScreen *openOverThree(AgentsHarness &h) {
    // Inserted in this order, so the custom order starts as a, b, c.
    for (const char *name : {"a", "b", "c"}) {
        h.insert(AgentsHarness::agent(QString::fromLatin1(name)));
    }
    return h.open<AgentsScreen>(QStringLiteral("/agents"));
}

} // namespace

// Each drop is computed on the order shown, so two drops before the list
// reloads are stored as they were shown; the order survives a new screen.
TEST(AgentsScreen, TwoDropsInOneTurnAreStoredAsShown) {
    AgentsHarness h;
    auto *screen = openOverThree(h);
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 3; }));
    for (qint64 id : screen->shownIds()) {
        EXPECT_TRUE(handleShown(screen, id));
    }
    // Moving index 0 to position 3 puts the first row last: a b c becomes b c a; the second call
    // works on the shown b c a, giving c a b, before any reload.
    screen->reorder(0, 3); // b c a
    screen->reorder(0, 3); // c a b
    EXPECT_EQ(shownNames(screen), (QStringList{"c", "a", "b"}));
    ASSERT_TRUE(runUntil([&] { return storedNames(h) == QStringList({"c", "a", "b"}); }));
    // After storage matches, waits for the list provider's reload to end; the next check shows the
    // reload did not bring back an older order.
    ASSERT_TRUE(runUntil([&] { return !h.context->agentListProvider().state().isLoading(); }));
    EXPECT_EQ(shownNames(screen), (QStringList{"c", "a", "b"}));
    // Popping and pushing builds a new AgentsScreen, so the order must come from storage.
    h.router->pop();
    screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return shownNames(screen) == QStringList({"c", "a", "b"}); }));
}

// A card's handle drags it with the pointer as a user moves it; the drop
// stores the new order and opens no editor.
TEST(AgentsScreen, HandleDragsACardThroughTheWindow) {
    AgentsHarness h;
    auto *screen = openOverThree(h);
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 3; }));
    RecordListView *list = screen->list();
    const QRect last = list->rowRect(screen->shownIds().last());
    // The drop point is 8 pixels below the last card, so the dragged first card lands after it: a
    // b c becomes b c a.
    user::drag(list->viewport(), list->partRect(screen->shownIds().first(), RecordRowDelegate::handlePart).center(),
               list->viewport(), QPoint(last.center().x(), last.bottom() + 8), 12);
    ASSERT_TRUE(runUntil([&] { return storedNames(h) == QStringList({"b", "c", "a"}); })) << storedNames(h).join(u',').toStdString();
    ASSERT_TRUE(runUntil([&] { return shownNames(screen) == QStringList({"b", "c", "a"}); }));
    EXPECT_EQ(h.router->location(), QStringLiteral("/agents"));
    // A click on the handle must not open the editor; the 50 ms wait gives a wrong navigation time
    // to happen.
    user::click(list->viewport(), list->partRect(screen->shownIds().first(), RecordRowDelegate::handlePart).center());
    runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(h.router->location(), QStringLiteral("/agents"));
}

// A card's options button and its body lead to different places, through
// the window; a provider result that changes one agent repaints its card only.
TEST(AgentsScreen, OptionsButtonOpensTheSheetAndATickRepaintsOneCard) {
    AgentsHarness h;
    QList<qint64> ids;
    for (int i = 0; i < 5; ++i) {
        ids.append(h.insert(AgentsHarness::agent(QStringLiteral("agent %1").arg(i))));
    }
    auto *screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 5; }));
    RecordListView *list = screen->list();
    // firstListPart is the card's options button; ids[1] is the second card.
    const QRect options = list->partRect(ids[1], RecordRowDelegate::firstListPart);
    ASSERT_FALSE(options.isEmpty());
    user::click(list->viewport(), options.center());
    ASSERT_TRUE(runUntil([&] { return h.overlays->count() == 1; }));
    EXPECT_EQ(h.router->location(), QStringLiteral("/agents"));
    h.overlays->top()->dismiss();
    ASSERT_TRUE(runUntil([&] { return h.overlays->count() == 0; }));

    // Once the sheet has gone and nothing paints any more (under load the
    // list's own repaint after the sheet can come late).
    ASSERT_TRUE(runUntil([&] {
        list->recordDelegate()->resetPaintCount();
        runUntil([] { return false; }, std::chrono::milliseconds(150));
        return list->recordDelegate()->paintCount() == 0;
    }));
    Agent renamed = *AgentsHarness::wait(h.context->agentRepoProvider().getById(ids[2]));
    renamed.name = QStringLiteral("renamed");
    AgentsHarness::wait(h.context->agentRepoProvider().update(renamed));
    // The repository was changed directly, so the list provider must be told to reload.
    h.context->agentListProvider().invalidate();
    ASSERT_TRUE(runUntil([&] { return screen->rowFor(ids[2])->name == QStringLiteral("renamed"); }));
    ASSERT_TRUE(runUntil([&] { return list->recordDelegate()->paintCount() > 0; }));
    // Waits on after the first paint so every repaint is counted before checking that only ids[2]
    // was painted.
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(list->recordDelegate()->paintedIds(), QList<qint64>({ids[2]}));

    user::click(list->viewport(), list->rowRect(ids[3]).center());
    // Checked without waiting, so a click on a card body changes the location within the click
    // itself.
    EXPECT_EQ(h.router->location(), QStringLiteral("/agents/%1").arg(ids[3]));
}

// The menu's orders, with handles only in the custom order; the choice is
// stored for the next start.
TEST(AgentsScreen, SortOrdersFromTheMenu) {
    AgentsHarness h;
    h.insert(AgentsHarness::agent(QStringLiteral("beta"), QStringLiteral("pi")));
    h.insert(AgentsHarness::agent(QStringLiteral("Alpha"), QStringLiteral("claude-code")));
    h.insert(AgentsHarness::agent(QStringLiteral("alpha2"), QStringLiteral("aider")));
    auto *screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 3; }));
    struct Case {
        AgentSort sort;
        QStringList names;
    };
    // Worked orders: names compare ignoring case (Alpha, alpha2, beta); types sort aider,
    // claude-code, pi; custom keeps insertion order beta, Alpha, alpha2.
    const QList<Case> cases = {
        {AgentSort::nameAsc, {"Alpha", "alpha2", "beta"}},
        {AgentSort::nameDesc, {"beta", "alpha2", "Alpha"}},
        {AgentSort::typeAsc, {"alpha2", "Alpha", "beta"}},
        {AgentSort::custom, {"beta", "Alpha", "alpha2"}},
    };
    for (const Case &c : cases) {
        PopupMenu *menu = screen->sortButton()->menu();
        screen->sortButton()->click();
        ASSERT_TRUE(runUntil([&] { return menu->isOpen(); }));
        // The sort's position in kAllAgentSorts is used as its menu item index.
        const int index = int(std::find(std::begin(kAllAgentSorts), std::end(kAllAgentSorts), c.sort) -
                              std::begin(kAllAgentSorts));
        menu->itemButton(index)->click();
        ASSERT_TRUE(runUntil([&] { return shownNames(screen) == c.names; })) << agentSortName(c.sort).toStdString();
        for (qint64 id : screen->shownIds()) {
            EXPECT_EQ(handleShown(screen, id), c.sort == AgentSort::custom);
        }
        EXPECT_EQ(screen->list()->isReorderEnabled(), c.sort == AgentSort::custom);
    }
    // Custom is the last case chosen, so it is what the preference holds.
    EXPECT_EQ(h.context->preferences().getText(u"agent_sort"), QStringLiteral("custom"));
}

// Cancel and dismiss keep the agent; confirm removes it with its jobs and
// its credentials.
TEST(AgentsScreen, DeleteAsksFirst) {
    AgentsHarness h;
    const qint64 id = h.insert(AgentsHarness::agent(QStringLiteral("gone")));
    // Credentials are stored under the agent's id, so deletion must remove them by that id.
    await(SecureStorageService().saveSshCredentials(id, QStringLiteral("k"), QStringLiteral("p")));
    Job job;
    job.agentId = id;
    job.updatedAt = Timestamp::now();
    AgentsHarness::wait(h.context->jobRepoProvider().insert(job));
    auto *screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 1; }));

    enum class Answer { cancel, dismiss, confirm };
    // The same agent gets three delete attempts; only the third, confirmed, may remove it.
    for (Answer answer : {Answer::cancel, Answer::dismiss, Answer::confirm}) {
        screen->deleteAgent(id);
        // The dialog is ready once a button with the delete label exists.
        ASSERT_TRUE(runUntil([&] { return h.dialogButton(l10n().actionDelete()) != nullptr; }));
        switch (answer) {
        case Answer::cancel:
            h.dialogButton(l10n().actionCancel())->click();
            break;
        case Answer::dismiss:
            h.overlays->top()->dismiss();
            break;
        case Answer::confirm:
            h.dialogButton(l10n().actionDelete())->click();
            break;
        }
        ASSERT_TRUE(runUntil([&] { return h.overlays->count() == 0; }));
        if (answer != Answer::confirm) {
            // Gives a wrongly started delete 100 ms to reach storage before the count is checked.
            runUntil([] { return false; }, std::chrono::milliseconds(100));
            EXPECT_EQ(h.agents().size(), 1);
        }
    }
    ASSERT_TRUE(runUntil([&] { return h.agents().isEmpty(); }));
    // Credential removal may finish after the row is gone, so it is polled.
    ASSERT_TRUE(runUntil([&] { return !await(SecureStorageService().getSshPassword(id)).has_value(); }));
    EXPECT_FALSE(await(SecureStorageService().getSshPrivateKey(id)).has_value());
    // Id 1 is the id taken for the test's only job in the fresh database.
    EXPECT_FALSE(AgentsHarness::wait(h.context->jobRepoProvider().getById(1)).has_value());
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().isEmpty(); }));
}

// Connect via SSH makes an idle job without project and opens it as a shell.
TEST(AgentsScreen, ConnectViaSshOpensAPlainShellJob) {
    AgentsHarness h;
    const qint64 id = h.insert(AgentsHarness::agent(QStringLiteral("box")));
    auto *screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 1; }));
    // Taken before connecting, so the job's start time must not be earlier.
    const Timestamp before = Timestamp::now();
    screen->connectViaSsh(id);
    ASSERT_TRUE(runUntil([&] { return h.router->location().startsWith(u"/jobs/"); }));
    const QString location = h.router->location();
    EXPECT_TRUE(location.endsWith(u"?rawSsh=true")) << location.toStdString();
    // For "/jobs/42?rawSsh=true", "/jobs/" is 6 characters and '?' is at 8, so mid(6, 2) yields
    // "42".
    const qint64 jobId = location.mid(6, location.indexOf(u'?') - 6).toLongLong();
    const std::optional<Job> job = AgentsHarness::wait(h.context->jobRepoProvider().getById(jobId));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->agentId, id);
    EXPECT_EQ(job->projectId, std::nullopt);
    EXPECT_EQ(job->status, QStringLiteral("idle"));
    EXPECT_EQ(job->summary, l10n().jobSummaryStarting());
    EXPECT_FALSE(*job->startedAt < before);
}

// By keyboard: Shift+F10 opens a card's options as the Menu key does, Escape
// closes them, Edit opens the editor, and its back button gives the keys
// back to the card that opened it.
TEST(AgentsScreen, ShiftF10OpensTheOptionsAndBackFromTheEditorReturnsToTheCard) {
    AgentsHarness h;
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i) {
        ids.append(h.insert(AgentsHarness::agent(QStringLiteral("agent %1").arg(i))));
    }
    ASSERT_TRUE(user::showWindow(h.window.get()));
    auto *screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 3; }));
    RecordListView *list = screen->list();
    // At most ten Tabs; the assert below fails if focus never reaches the list.
    for (int i = 0; i < 10 && !list->hasFocus(); ++i) {
        user::key(h.window.get(), Qt::Key_Tab);
    }
    ASSERT_TRUE(list->hasFocus());
    // Moves down until the second shown card is current; reaching the last card first fails the
    // test instead of looping.
    while (list->currentId() != screen->shownIds().at(1)) {
        user::key(h.window.get(), Qt::Key_Down);
        ASSERT_NE(list->currentId(), screen->shownIds().last());
    }
    const qint64 second = list->currentId();

    // Both combinations must open the same sheet, and Escape must give focus back to the list on
    // the same card.
    for (const auto &[key, mods] : {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
        SCOPED_TRACE(int(key));
        user::key(h.window.get(), key, mods);
        ASSERT_TRUE(runUntil([&] { return h.overlays->count() == 1; }));
        // The sheet is recognised by its "agentEdit" control.
        EXPECT_TRUE(h.overlays->top()->findChild<QWidget *>(QStringLiteral("agentEdit")));
        user::key(h.window.get(), Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return h.overlays->count() == 0; }));
        EXPECT_TRUE(list->hasFocus());
        EXPECT_EQ(list->currentId(), second);
    }
    // F10 alone is no menu key.
    user::key(h.window.get(), Qt::Key_F10);
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(h.overlays->count(), 0);

    user::key(h.window.get(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(runUntil([&] { return h.overlays->count() == 1; }));
    // Return acts on the focused control, so the edit entry must hold focus first.
    ASSERT_TRUE(runUntil([&] {
        auto *edit = h.overlays->top()->findChild<QWidget *>(QStringLiteral("agentEdit"));
        return edit && edit->hasFocus();
    }));
    user::key(h.window.get(), Qt::Key_Return);
    AgentDetailScreen *editor = nullptr;
    ASSERT_TRUE(runUntil([&] { return (editor = qobject_cast<AgentDetailScreen *>(h.router->currentPage())) != nullptr; }));
    EXPECT_EQ(h.router->location(), QStringLiteral("/agents/%1").arg(second));
    ASSERT_TRUE(runUntil([&] { return editor->isVisible(); }));
    user::click(editor->findChild<QWidget *>(QStringLiteral("backButton")));
    ASSERT_TRUE(runUntil([&] { return h.router->location() == u"/agents"; }));
    // Deletes the editor's deferred widgets before checking focus; the failure message names
    // whatever widget holds focus.
    drainDeferredDeletes();
    EXPECT_TRUE(runUntil([&] { return list->hasFocus(); })) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string("nothing"));
    EXPECT_EQ(list->currentId(), second);
}
