#include "agents_harness.h"

#include "core/services/secure_storage_service.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/forward_status_chip.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/reorderable_column.h"
#include "shared/widgets/themed.h"

#include "support/user_input.h"

namespace {

QStringList shownNames(AgentsScreen *screen) {
    QStringList names;
    for (AgentListCard *card : screen->cards()) {
        names << card->nameLabel()->text();
    }
    return names;
}

QStringList storedNames(AgentsHarness &h) {
    QStringList names;
    for (const Agent &agent : h.agents()) {
        names << agent.name;
    }
    return names;
}

} // namespace

// Each drop is computed on the order shown, so two drops before the list
// reloads are stored as they were shown; the order survives a new screen.
TEST(AgentsScreen, TwoDropsInOneTurnAreStoredAsShown) {
    AgentsHarness h;
    for (const char *name : {"a", "b", "c"}) {
        h.insert(AgentsHarness::agent(QString::fromLatin1(name)));
    }
    auto *screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return screen->cards().size() == 3; }));
    for (AgentListCard *card : screen->cards()) {
        EXPECT_TRUE(card->isHandleShown());
    }
    screen->reorder(0, 3); // b c a
    screen->reorder(0, 3); // c a b
    EXPECT_EQ(shownNames(screen), (QStringList{"c", "a", "b"}));
    ASSERT_TRUE(runUntil([&] { return storedNames(h) == QStringList({"c", "a", "b"}); }));
    ASSERT_TRUE(runUntil([&] { return !h.context->agentListProvider().state().isLoading(); }));
    EXPECT_EQ(shownNames(screen), (QStringList{"c", "a", "b"}));
    h.router->pop();
    screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return shownNames(screen) == QStringList({"c", "a", "b"}); }));
}

// A card's handle drags it with the pointer as a user moves it; the drop
// stores the new order and opens no editor.
TEST(AgentsScreen, HandleDragsACardThroughTheWindow) {
    AgentsHarness h;
    for (const char *name : {"a", "b", "c"}) {
        h.insert(AgentsHarness::agent(QString::fromLatin1(name)));
    }
    auto *screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return screen->cards().size() == 3; }));
    AgentListCard *first = screen->cards().first();
    AgentListCard *last = screen->cards().last();
    user::drag(first->handle(), first->handle()->rect().center(), last,
               QPoint(last->width() / 2, last->height() + 8), 12);
    ASSERT_TRUE(runUntil([&] { return storedNames(h) == QStringList({"b", "c", "a"}); })) << storedNames(h).join(u',').toStdString();
    ASSERT_TRUE(runUntil([&] { return shownNames(screen) == QStringList({"b", "c", "a"}); }));
    EXPECT_EQ(h.router->location(), QStringLiteral("/agents"));
    user::click(screen->cards().first()->handle());
    runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(h.router->location(), QStringLiteral("/agents"));
}

// The menu's orders, with handles only in the custom order; the choice is
// stored for the next start.
TEST(AgentsScreen, SortOrdersFromTheMenu) {
    AgentsHarness h;
    h.insert(AgentsHarness::agent(QStringLiteral("beta"), QStringLiteral("pi")));
    h.insert(AgentsHarness::agent(QStringLiteral("Alpha"), QStringLiteral("claude-code")));
    h.insert(AgentsHarness::agent(QStringLiteral("alpha2"), QStringLiteral("aider")));
    auto *screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return screen->cards().size() == 3; }));
    struct Case {
        AgentSort sort;
        QStringList names;
    };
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
        const int index = int(std::find(std::begin(kAllAgentSorts), std::end(kAllAgentSorts), c.sort) -
                              std::begin(kAllAgentSorts));
        menu->itemButton(index)->click();
        ASSERT_TRUE(runUntil([&] { return shownNames(screen) == c.names; })) << agentSortName(c.sort).toStdString();
        for (AgentListCard *card : screen->cards()) {
            EXPECT_EQ(card->isHandleShown(), c.sort == AgentSort::custom);
        }
        EXPECT_EQ(screen->column()->isReorderEnabled(), c.sort == AgentSort::custom);
    }
    EXPECT_EQ(h.context->preferences().getText(u"agent_sort"), QStringLiteral("custom"));
}

// Cancel and dismiss keep the agent; confirm removes it with its jobs and
// its credentials.
TEST(AgentsScreen, DeleteAsksFirst) {
    AgentsHarness h;
    const qint64 id = h.insert(AgentsHarness::agent(QStringLiteral("gone")));
    await(SecureStorageService().saveSshCredentials(id, QStringLiteral("k"), QStringLiteral("p")));
    Job job;
    job.agentId = id;
    job.updatedAt = Timestamp::now();
    AgentsHarness::wait(h.context->jobRepoProvider().insert(job));
    auto *screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return screen->cards().size() == 1; }));

    enum class Answer { cancel, dismiss, confirm };
    for (Answer answer : {Answer::cancel, Answer::dismiss, Answer::confirm}) {
        screen->deleteAgent(id);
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
            runUntil([] { return false; }, std::chrono::milliseconds(100));
            EXPECT_EQ(h.agents().size(), 1);
        }
    }
    ASSERT_TRUE(runUntil([&] { return h.agents().isEmpty(); }));
    ASSERT_TRUE(runUntil([&] { return !await(SecureStorageService().getSshPassword(id)).has_value(); }));
    EXPECT_FALSE(await(SecureStorageService().getSshPrivateKey(id)).has_value());
    EXPECT_FALSE(AgentsHarness::wait(h.context->jobRepoProvider().getById(1)).has_value());
    ASSERT_TRUE(runUntil([&] { return screen->cards().isEmpty(); }));
}

// Connect via SSH makes an idle job without project and opens it as a shell.
TEST(AgentsScreen, ConnectViaSshOpensAPlainShellJob) {
    AgentsHarness h;
    const qint64 id = h.insert(AgentsHarness::agent(QStringLiteral("box")));
    auto *screen = h.open<AgentsScreen>(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return screen->cards().size() == 1; }));
    const Timestamp before = Timestamp::now();
    screen->connectViaSsh(id);
    ASSERT_TRUE(runUntil([&] { return h.router->location().startsWith(u"/jobs/"); }));
    const QString location = h.router->location();
    EXPECT_TRUE(location.endsWith(u"?rawSsh=true")) << location.toStdString();
    const qint64 jobId = location.mid(6, location.indexOf(u'?') - 6).toLongLong();
    const std::optional<Job> job = AgentsHarness::wait(h.context->jobRepoProvider().getById(jobId));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->agentId, id);
    EXPECT_EQ(job->projectId, std::nullopt);
    EXPECT_EQ(job->status, QStringLiteral("idle"));
    EXPECT_EQ(job->summary, l10n().jobSummaryStarting());
    EXPECT_FALSE(*job->startedAt < before);
}

// The overview: empty without parsable lines; a banner counting conflicts;
// chips that follow the published states.
TEST(PortForwardsScreen, GroupsBannerAndChips) {
    AgentsHarness h;
    Agent invalid = AgentsHarness::agent(QStringLiteral("nothing"));
    invalid.portForwards = QStringLiteral("not a rule");
    h.insert(invalid);
    auto *screen = h.open<PortForwardsScreen>(QStringLiteral("/forwards"));
    ASSERT_TRUE(runUntil([&] { return screen->findChild<EmptyState *>(QStringLiteral("forwardsEmpty"))->isVisible(); }));

    Agent a = AgentsHarness::agent(QStringLiteral("A"));
    a.portForwards = QStringLiteral("L 8080:localhost:80\nL 9090:localhost:90\nR 7070:localhost:70\n#L 6060:localhost:60");
    Agent b = AgentsHarness::agent(QStringLiteral("B"));
    b.host = QStringLiteral("other");
    b.portForwards = QStringLiteral("L 8080:localhost:80\nL 80:localhost:80");
    const qint64 idA = h.insert(a);
    h.insert(b);
    h.context->agentListProvider().invalidate();
    ASSERT_TRUE(runUntil([&] { return screen->overview().groups.size() == 2; }));
    // Across agents both ways, and the privileged port.
    EXPECT_EQ(screen->overview().conflictCount, 3);
    auto *banner = screen->findChild<TextLabel *>(QStringLiteral("forwardsConflictBannerText"));
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text(), l10n().forwardsConflictBanner(3));

    const auto rules = PortForward::parseList(a.portForwards);
    ForwardStatus active{idA, QStringLiteral("A"), QStringLiteral("a"), rules[0], ForwardState::active};
    ForwardStatus failed{idA, QStringLiteral("A"), QStringLiteral("a"), rules[1], ForwardState::failed,
                         QStringLiteral("bind failed")};
    ForwardStatus conflict{idA, QStringLiteral("A"), QStringLiteral("a"), rules[2], ForwardState::conflict,
                           std::nullopt, QStringLiteral("B")};
    emit h.context->portForwardServiceProvider().statuses({active, failed, conflict});
    QStringList chips;
    ASSERT_TRUE(runUntil([&] {
        chips.clear();
        for (auto *chip : screen->findChildren<ForwardStatusChip *>()) {
            chips << chip->text();
        }
        return chips.contains(l10n().forwardStatusActive());
    }));
    EXPECT_EQ(chips, (QStringList{l10n().forwardStatusActive(), l10n().forwardStatusFailed(),
                                  l10n().forwardStatusInUse(QStringLiteral("B")), l10n().forwardStatusDisabled(),
                                  l10n().forwardStatusIdle(), l10n().forwardStatusIdle()}));
    QStringList errors;
    for (auto *label : screen->findChildren<TextLabel *>(QStringLiteral("forwardError"))) {
        errors << label->text();
    }
    EXPECT_EQ(errors, QStringList{QStringLiteral("bind failed")});
}
