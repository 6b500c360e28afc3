#include "agents_harness.h"

#include "shared/l10n_scope.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/record_list.h"

#include "support/focus_probe.h"
#include "support/user_input.h"

#include <QApplication>
#include <QScrollBar>

#include <utility>

namespace {

using Kind = ForwardsListRow::Kind;

// The rows of one kind, in the order shown.
QList<const ForwardsListRow *> shownRows(PortForwardsScreen *screen, Kind kind) {
    QList<const ForwardsListRow *> rows;
    for (qint64 id : screen->shownIds()) {
        const ForwardsListRow *row = screen->rowFor(id);
        if (row->kind == kind) {
            rows.append(row);
        }
    }
    return rows;
}

QStringList chips(PortForwardsScreen *screen) {
    QStringList texts;
    for (const ForwardsListRow *row : shownRows(screen, Kind::forward)) {
        texts << row->chipText;
    }
    return texts;
}

Agent withForwards(const QString &name, const QString &lines) {
    Agent agent = AgentsHarness::agent(name);
    agent.portForwards = lines;
    return agent;
}

// The tile of an agent's header: the row without the card's room above it
// and the divider below.
QRect headerTile(RecordListView *list, qint64 agentId) {
    return list->rowRect(PortForwardsScreen::agentRowId(agentId)).adjusted(0, 4, 0, -1);
}

// Whether the ring's colour reaches into the top-left and into the
// bottom-left corner of `box` (in `control`'s coordinates): a rounded corner
// leaves the corner's pixel out.
std::pair<bool, bool> ringInCorners(const QWidget *control, QRect box) {
    const QImage shot = control->window()->grab().toImage();
    const QPoint origin = control->mapTo(control->window(), QPoint(0, 0));
    const QColor primary = currentTheme().colors.primary;
    return {focus::nearColour(shot.pixelColor(origin + box.topLeft() + QPoint(1, 1)), primary),
            focus::nearColour(shot.pixelColor(origin + box.bottomLeft() + QPoint(1, -1)), primary)};
}

void settle(int ms = 100) {
    runUntil([] { return false; }, std::chrono::milliseconds(ms));
}

} // namespace

// The overview: empty without parsable lines; a banner counting conflicts;
// chips that follow the published states.
TEST(PortForwardsScreen, GroupsBannerAndChips) {
    AgentsHarness h;
    Agent invalid = AgentsHarness::agent(QStringLiteral("nothing"));
    invalid.portForwards = QStringLiteral("not a rule");
    h.insert(invalid);
    auto *screen = h.open<PortForwardsScreen>(QStringLiteral("/forwards"));
    ASSERT_TRUE(runUntil([&] { return screen->findChild<EmptyState *>(QStringLiteral("forwardsEmpty"))->isVisible(); }));

    Agent a = withForwards(QStringLiteral("A"),
                           QStringLiteral("L 8080:localhost:80\nL 9090:localhost:90\nR 7070:localhost:70\n#L 6060:localhost:60"));
    Agent b = withForwards(QStringLiteral("B"), QStringLiteral("L 8080:localhost:80\nL 80:localhost:80"));
    b.host = QStringLiteral("other");
    const qint64 idA = h.insert(a);
    const qint64 idB = h.insert(b);
    h.context->agentListProvider().invalidate();
    ASSERT_TRUE(runUntil([&] { return screen->overview().groups.size() == 2; }));
    EXPECT_TRUE(screen->list()->isVisible());
    // Across agents both ways, and the privileged port.
    EXPECT_EQ(screen->overview().conflictCount, 3);
    const ForwardsListRow *banner = screen->rowFor(PortForwardsScreen::bannerRowId);
    ASSERT_TRUE(banner);
    EXPECT_EQ(screen->shownIds().first(), PortForwardsScreen::bannerRowId);
    EXPECT_EQ(banner->text, l10n().forwardsConflictBanner(3));
    // Each agent's card: its header, then its forwards in the order of its lines.
    EXPECT_EQ(screen->shownIds(),
              (QList<qint64>{PortForwardsScreen::bannerRowId, PortForwardsScreen::agentRowId(idA),
                             PortForwardsScreen::forwardRowId(idA, 0), PortForwardsScreen::forwardRowId(idA, 1),
                             PortForwardsScreen::forwardRowId(idA, 2), PortForwardsScreen::forwardRowId(idA, 3),
                             PortForwardsScreen::agentRowId(idB), PortForwardsScreen::forwardRowId(idB, 0),
                             PortForwardsScreen::forwardRowId(idB, 1)}));
    const ForwardsListRow *headerB = screen->rowFor(PortForwardsScreen::agentRowId(idB));
    EXPECT_EQ(headerB->text, QStringLiteral("B"));
    EXPECT_EQ(headerB->destination, QStringLiteral("user@other"));
    EXPECT_EQ(screen->rowFor(PortForwardsScreen::forwardRowId(idB, 0))->conflictNotes,
              QStringList{l10n().forwardConflictOtherAgent(QStringLiteral("A"))});
    EXPECT_EQ(screen->rowFor(PortForwardsScreen::forwardRowId(idB, 1))->conflictNotes,
              QStringList{l10n().forwardPrivilegedPort()});
    EXPECT_TRUE(screen->rowFor(PortForwardsScreen::forwardRowId(idA, 2))->conflictNotes.isEmpty());
    EXPECT_TRUE(screen->rowFor(PortForwardsScreen::forwardRowId(idA, 3))->conflictNotes.isEmpty());

    const auto rules = PortForward::parseList(a.portForwards);
    ForwardStatus active{idA, QStringLiteral("A"), QStringLiteral("a"), rules[0], ForwardState::active};
    ForwardStatus failed{idA, QStringLiteral("A"), QStringLiteral("a"), rules[1], ForwardState::failed,
                         QStringLiteral("bind failed")};
    ForwardStatus conflict{idA, QStringLiteral("A"), QStringLiteral("a"), rules[2], ForwardState::conflict,
                           std::nullopt, QStringLiteral("B")};
    emit h.context->portForwardServiceProvider().statuses({active, failed, conflict});
    ASSERT_TRUE(runUntil([&] { return chips(screen).contains(l10n().forwardStatusActive()); }));
    EXPECT_EQ(chips(screen), (QStringList{l10n().forwardStatusActive(), l10n().forwardStatusFailed(),
                                          l10n().forwardStatusInUse(QStringLiteral("B")),
                                          l10n().forwardStatusDisabled(), l10n().forwardStatusIdle(),
                                          l10n().forwardStatusIdle()}));
    QStringList errors;
    for (const ForwardsListRow *row : shownRows(screen, Kind::forward)) {
        if (!row->error.isEmpty()) {
            errors << row->error;
        }
    }
    EXPECT_EQ(errors, QStringList{QStringLiteral("bind failed")});
    // The error line makes its row taller than a plain one.
    RecordListView *list = screen->list();
    EXPECT_GT(list->rowRect(PortForwardsScreen::forwardRowId(idA, 1)).height(),
              list->rowRect(PortForwardsScreen::forwardRowId(idA, 2)).height());
}

// A status that changes one forward repaints that row and no other.
TEST(PortForwardsScreen, OneChangedForwardRepaintsOneRow) {
    AgentsHarness h;
    const Agent a = withForwards(QStringLiteral("A"), QStringLiteral("L 8080:localhost:80\nL 9090:localhost:90"));
    const qint64 idA = h.insert(a);
    h.insert(withForwards(QStringLiteral("B"), QStringLiteral("L 7070:localhost:70")));
    auto *screen = h.open<PortForwardsScreen>(QStringLiteral("/forwards"));
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 5; }));
    const auto rules = PortForward::parseList(a.portForwards);
    ForwardStatus first{idA, QStringLiteral("A"), QStringLiteral("a"), rules[0], ForwardState::active};
    ForwardStatus second{idA, QStringLiteral("A"), QStringLiteral("a"), rules[1], ForwardState::active};
    emit h.context->portForwardServiceProvider().statuses({first, second});
    ASSERT_TRUE(runUntil([&] { return chips(screen).count(l10n().forwardStatusActive()) == 2; }));
    RecordRowDelegate *delegate = screen->list()->recordDelegate();
    ASSERT_TRUE(AgentsHarness::waitForQuiet(delegate));
    delegate->resetPaintCount();
    second.state = ForwardState::conflict;
    second.conflictWith = QStringLiteral("B");
    emit h.context->portForwardServiceProvider().statuses({first, second});
    const qint64 changed = PortForwardsScreen::forwardRowId(idA, 1);
    ASSERT_TRUE(runUntil([&] { return screen->rowFor(changed)->chipText == l10n().forwardStatusInUse("B"); }));
    ASSERT_TRUE(runUntil([&] { return delegate->paintCount() > 0; }));
    settle();
    EXPECT_EQ(delegate->paintedIds(), QList<qint64>({changed}));

    // The same statuses again paint nothing.
    delegate->resetPaintCount();
    emit h.context->portForwardServiceProvider().statuses({first, second});
    settle();
    EXPECT_EQ(delegate->paintCount(), 0);
}

// An agent's header is the row's control: a click on it, or Tab to it and
// Enter or Space, opens the agent's editor; the forwards under it open
// nothing and Tab passes them by.
TEST(PortForwardsScreen, ClickAndKeysReachAnAgentsHeader) {
    AgentsHarness h;
    const qint64 idA = h.insert(withForwards(QStringLiteral("A"), QStringLiteral("L 8080:localhost:80\nL 9090:localhost:90")));
    const qint64 idB = h.insert(withForwards(QStringLiteral("B"), QStringLiteral("L 7070:localhost:70")));
    auto *screen = h.open<PortForwardsScreen>(QStringLiteral("/forwards"));
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 5; }));
    RecordListView *list = screen->list();
    ASSERT_TRUE(AgentsHarness::waitForQuiet(list->recordDelegate()));

    // A forward's row is no button.
    user::click(list->viewport(), list->rowRect(PortForwardsScreen::forwardRowId(idA, 1)).center());
    settle(50);
    EXPECT_EQ(h.router->location(), QStringLiteral("/forwards"));
    user::click(list->viewport(), headerTile(list, idB).center());
    ASSERT_TRUE(runUntil([&] { return h.router->location() == QStringLiteral("/agents/%1").arg(idB); }));
    h.router->pop();
    ASSERT_TRUE(runUntil([&] { return h.router->currentPage() == screen; }));

    struct Case {
        const char *name;
        int key;
    };
    for (const Case &c : {Case{"Enter", Qt::Key_Return}, Case{"Space", Qt::Key_Space}}) {
        SCOPED_TRACE(c.name);
        screen->window()->setFocus();
        QWidget *focused = nullptr;
        for (int i = 0; i < 10 && focused != list; ++i) {
            user::key(screen, Qt::Key_Tab);
            focused = QApplication::focusWidget();
        }
        ASSERT_EQ(focused, list) << focus::describe({focused});
        EXPECT_EQ(list->currentId(), PortForwardsScreen::agentRowId(idA));
        ASSERT_TRUE(runUntil([&] { return focus::ringShown(list->viewport(), headerTile(list, idA)); }));
        // The header's ring follows the card's rounded top and keeps square
        // corners above the divider under it.
        EXPECT_EQ(ringInCorners(list->viewport(), headerTile(list, idA)), std::make_pair(false, true));
        // The next Tab skips A's forwards for B's header, and rings it alone.
        user::key(screen, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), list);
        EXPECT_EQ(list->currentId(), PortForwardsScreen::agentRowId(idB));
        ASSERT_TRUE(runUntil([&] { return focus::ringShown(list->viewport(), headerTile(list, idB)); }));
        EXPECT_FALSE(focus::ringShown(list->viewport(), headerTile(list, idA)));
        user::key(screen, c.key);
        ASSERT_TRUE(runUntil([&] { return h.router->location() == QStringLiteral("/agents/%1").arg(idB); }));
        h.router->pop();
        ASSERT_TRUE(runUntil([&] { return h.router->currentPage() == screen; }));
    }

    // Past the last header Tab leaves the list; Shift+Tab comes back to it,
    // and the arrows move between the headers only.
    screen->window()->setFocus();
    for (int i = 0; i < 10 && QApplication::focusWidget() != list; ++i) {
        user::key(screen, Qt::Key_Tab);
    }
    user::key(screen, Qt::Key_Tab);
    user::key(screen, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), list);
    for (int i = 0; i < 10 && QApplication::focusWidget() != list; ++i) {
        user::key(screen, Qt::Key_Backtab, Qt::ShiftModifier);
    }
    ASSERT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(list->currentId(), PortForwardsScreen::agentRowId(idB));
    user::key(screen, Qt::Key_Up);
    EXPECT_EQ(list->currentId(), PortForwardsScreen::agentRowId(idA));
    user::key(screen, Qt::Key_Up);
    EXPECT_EQ(list->currentId(), PortForwardsScreen::agentRowId(idA));
    user::key(screen, Qt::Key_Down);
    EXPECT_EQ(list->currentId(), PortForwardsScreen::agentRowId(idB));
    user::key(screen, Qt::Key_Down);
    EXPECT_EQ(list->currentId(), PortForwardsScreen::agentRowId(idB));
}

// A refresh (new statuses, an agent changed in the store and read again)
// keeps the scroll position and the current row.
TEST(PortForwardsScreen, ScrollAndCurrentRowSurviveARefresh) {
    AgentsHarness h;
    const auto linesOf = [](int i) {
        return QStringLiteral("L %1:localhost:80\nR %2:localhost:90").arg(20000 + 2 * i).arg(20001 + 2 * i);
    };
    QList<qint64> ids;
    for (int i = 0; i < 30; ++i) {
        ids.append(h.insert(withForwards(QStringLiteral("agent %1").arg(i), linesOf(i))));
    }
    auto *screen = h.open<PortForwardsScreen>(QStringLiteral("/forwards"));
    ASSERT_TRUE(runUntil([&] { return screen->shownIds().size() == 90; }));
    RecordListView *list = screen->list();
    ASSERT_TRUE(AgentsHarness::waitForQuiet(list->recordDelegate()));

    // Down the list with the wheel, then a header in sight made current by
    // the keyboard.
    for (int i = 0; i < 8; ++i) {
        user::wheel(list->viewport(), -120);
    }
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_GT(bar->value(), 0);
    screen->window()->setFocus();
    for (int i = 0; i < 10 && QApplication::focusWidget() != list; ++i) {
        user::key(screen, Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), list);
    // Tab into the list went to its first header; the wheel brings the
    // place back and Down picks a header there.
    for (int i = 0; i < 8; ++i) {
        user::wheel(list->viewport(), -120);
    }
    for (int i = 0; i < 12; ++i) {
        user::key(screen, Qt::Key_Down);
    }
    const qint64 current = list->currentId();
    EXPECT_EQ(current, PortForwardsScreen::agentRowId(ids[12]));
    settle();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);

    Agent renamed = *AgentsHarness::wait(h.context->agentRepoProvider().getById(ids[20]));
    renamed.name = QStringLiteral("renamed");
    AgentsHarness::wait(h.context->agentRepoProvider().update(renamed));
    h.context->agentListProvider().invalidate();
    const QList<PortForward> third = PortForward::parseList(linesOf(3));
    const QList<PortForward> twentieth = PortForward::parseList(linesOf(20));
    emit h.context->portForwardServiceProvider().statuses(
        {ForwardStatus{ids[3], QStringLiteral("agent 3"), QStringLiteral("s"), third[0], ForwardState::active},
         ForwardStatus{ids[20], QStringLiteral("renamed"), QStringLiteral("t"), twentieth[1], ForwardState::active}});
    ASSERT_TRUE(runUntil([&] {
        return screen->rowFor(PortForwardsScreen::agentRowId(ids[20]))->text == QStringLiteral("renamed") &&
               screen->rowFor(PortForwardsScreen::forwardRowId(ids[3], 0))->chipText == l10n().forwardStatusActive();
    }));
    settle();
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(list->currentId(), current);
    EXPECT_EQ(QApplication::focusWidget(), list);
}
