// The job screen and the keyboard: a few Ctrl+Shift chords are the screen's
// (leave the terminal for the app bar and come back, go back to the list),
// every other key still reaches the host as the terminal encodes it, and
// going back gives the focus to the row that opened the job.
#include "screen_harness.h"

#include "core/database/database.h"
#include "features/current_work/current_work_cards.h"
#include "features/current_work/current_work_cards_column.h"
#include "shared/widgets/buttons.h"

#include "support/user_input.h"

#include <QApplication>
#include <QScrollArea>

#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

class JobScreenKeysTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    // An agent that logs in with the client key and runs `tool` directly.
    qint64 keyAgent(ScreenHarness &h, const QString &name, const QString &tool) {
        const qint64 agentId = h.addAgent(sshdAgent(*sshd, name, QStringLiteral("none"), tool));
        await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
        return agentId;
    }

    static bool attached(JobDetailScreen *screen) {
        return screen && screen->isConnected() && screen->terminal() &&
               screen->connectionState() == JobConnectionState::attached && !screen->isRunInProgress();
    }

    static inline SshdFixture *sshd = nullptr;
};

QString focusName() {
    QWidget *focus = QApplication::focusWidget();
    return focus ? QString::fromLatin1(focus->metaObject()->className()) + QStringLiteral(" '") + focus->objectName() +
                       QLatin1Char('\'')
                 : QStringLiteral("nothing");
}

bool holdsFocus(const QWidget *widget) {
    QWidget *focus = QApplication::focusWidget();
    return widget && focus && (focus == widget || widget->isAncestorOf(focus));
}

// Tab until `reached` holds, at most `limit` times.
bool tabUntil(QWidget *window, const std::function<bool()> &reached, int limit = 40) {
    for (int i = 0; i < limit && !reached(); ++i) {
        user::key(window, Qt::Key_Tab);
    }
    return reached();
}

// The row of a job in a card the current-work list shows, if any.
JobRow *shownRowOf(ScreenHarness &h, qint64 jobId) {
    CurrentWorkScreen *list = h.list();
    for (AgentCard *card : list ? list->findChildren<AgentCard *>() : QList<AgentCard *>()) {
        if (JobRow *row = card->isVisible() ? card->rowFor(jobId) : nullptr) {
            return row;
        }
    }
    return nullptr;
}

} // namespace

TEST_F(JobScreenKeysTest, ChordsMoveTheKeysOutOfTheTerminalAndBackEverythingElseReachesTheHost) {
    ScreenHarness h;
    ASSERT_TRUE(user::showWindow(h.window.get()));
    const qint64 agentId = keyAgent(h, QStringLiteral("Chord Box"), QStringLiteral("sh"));
    JobDetailScreen *screen = h.openJob(h.addJob(jobOf(agentId)));
    ASSERT_TRUE(runUntil([&] { return attached(screen); }, 40s)) << screen->error().value_or(QString()).toStdString();
    ASSERT_TRUE(runUntil([&] { return holdsFocus(screen->terminal()); })) << focusName().toStdString();
    QWidget *window = h.window.get();
    // cat -vT shows what it reads with every control character spelt out
    // (the terminal's echo of the line leaves a tab a tab).
    user::type(window, QStringLiteral("echo CAT-$((2*3)); exec cat -vT\n"));
    ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("CAT-6")); }, 20s))
        << screenText(screen->terminal()).toStdString();

    // Tab, Ctrl+Tab, Shift+Tab and Escape go to the host as they are.
    user::type(window, QStringLiteral("a"));
    user::key(window, Qt::Key_Tab);
    user::type(window, QStringLiteral("b"));
    user::key(window, Qt::Key_Tab, Qt::ControlModifier);
    user::type(window, QStringLiteral("c"));
    user::key(window, Qt::Key_Backtab, Qt::ShiftModifier);
    user::type(window, QStringLiteral("d"));
    user::key(window, Qt::Key_Escape);
    user::type(window, QStringLiteral("e\n"));
    EXPECT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("a^Ib^Ic^[[Zd^[e")); }, 20s))
        << screenText(screen->terminal()).toStdString();
    EXPECT_TRUE(holdsFocus(screen->terminal())) << focusName().toStdString();

    // Ctrl+Shift+T: the keys go to the app bar, its first stop the back
    // button, which names both chords.
    IconButton *back = screen->findChild<IconButton *>(QStringLiteral("jobBack"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->toolTip().contains(QStringLiteral("Ctrl+Shift+H"))) << back->toolTip().toStdString();
    EXPECT_TRUE(back->toolTip().contains(QStringLiteral("Ctrl+Shift+T"))) << back->toolTip().toStdString();
    user::key(window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(back->hasFocus()) << focusName().toStdString();
    // Tab walks the bar; what is typed there does not reach the host.
    user::key(window, Qt::Key_Tab);
    EXPECT_TRUE(holdsFocus(screen->appBar())) << focusName().toStdString();
    user::type(window, QStringLiteral("x"));
    // The same chord from anywhere on the bar gives the keys back.
    user::key(window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(holdsFocus(screen->terminal())) << focusName().toStdString();
    user::type(window, QStringLiteral("f\n"));
    ASSERT_TRUE(runUntil([&] { return screenText(screen->terminal()).contains(QStringLiteral("\nf\n")); }, 20s))
        << screenText(screen->terminal()).toStdString();
    // The line is "f" alone: the x typed on the bar stayed there, and
    // neither chord reached the host (cat -vT would show ^T or ^H).
    const QString text = screenText(screen->terminal());
    EXPECT_FALSE(text.contains(QStringLiteral("^T")) || text.contains(QStringLiteral("^H"))) << text.toStdString();

    // With the focus nowhere (what held it went away) the chord still finds
    // the bar.
    QApplication::focusWidget()->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    user::key(window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(back->hasFocus()) << focusName().toStdString();

    // Ctrl+Shift+H goes back to the list, the session stays.
    user::key(window, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(h.router->location(), QStringLiteral("/"));
    EXPECT_TRUE(runUntil([&] { return h.list() != nullptr; }));
    EXPECT_EQ(h.context->sshServiceProvider().sessions().size(), 1);
}

// Back from the job screen (its ←, Ctrl+Shift+H) builds the list anew; the
// keys go to the row of the job that was opened, also when the list's cards
// arrive a few turns after it shows.
TEST_F(JobScreenKeysTest, BackFromTheJobFocusesTheRowThatOpenedIt) {
    ScreenHarness h;
    ASSERT_TRUE(user::showWindow(h.window.get()));
    QWidget *window = h.window.get();
    const qint64 first = keyAgent(h, QStringLiteral("Alpha"), QStringLiteral("sh"));
    const qint64 second = keyAgent(h, QStringLiteral("Beta"), QStringLiteral("sh"));
    h.addJob(jobOf(first, QStringLiteral("running")));
    const qint64 opened = h.addJob(jobOf(second, QStringLiteral("running")));
    h.go(QStringLiteral("/"));
    const auto rowOf = [&](qint64 jobId) { return shownRowOf(h, jobId); };
    ASSERT_TRUE(runUntil([&] { return rowOf(opened) != nullptr; }, 20s));

    struct Way {
        const char *name;
        std::function<void(JobDetailScreen *)> back;
    };
    const Way ways[] = {
        {"the chord", [&](JobDetailScreen *) { user::key(window, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"the back button by keyboard",
         [&](JobDetailScreen *screen) {
             user::key(window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
             ASSERT_TRUE(screen->findChild<QWidget *>(QStringLiteral("jobBack"))->hasFocus()) << focusName().toStdString();
             user::key(window, Qt::Key_Return);
         }},
        {"a click on the back button",
         [&](JobDetailScreen *screen) { user::click(screen->findChild<QWidget *>(QStringLiteral("jobBack"))); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(tabUntil(window, [&] { return rowOf(opened) && rowOf(opened)->hasFocus(); }))
            << focusName().toStdString();
        user::key(window, Qt::Key_Return);
        JobDetailScreen *screen = nullptr;
        ASSERT_TRUE(runUntil([&] { return (screen = h.jobScreen()) != nullptr && screen->isVisible(); }));
        ASSERT_TRUE(runUntil([&] { return attached(screen) && holdsFocus(screen->terminal()); }, 40s))
            << focusName().toStdString();
        way.back(screen);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(runUntil([&] { return h.list() != nullptr && rowOf(opened) != nullptr; }, 20s));
        EXPECT_TRUE(runUntil([&] { return rowOf(opened)->hasFocus(); }, 10s)) << focusName().toStdString();
    }
}

// The same when the job's card stands below the fold of the list built anew:
// the list makes the cards in view only, and brings the one of the job that
// was opened into view for the keys to come back to its row.
TEST_F(JobScreenKeysTest, BackFromAJobBelowTheFoldFocusesItsRowInView) {
    ScreenHarness h;
    ASSERT_TRUE(user::showWindow(h.window.get()));
    QWidget *window = h.window.get();
    // Cards of agents whose sessions were last opened later than any this
    // test opens: they stay above the job's card, which comes last.
    constexpr int before = 10;
    for (int i = 0; i < before; ++i) {
        const qint64 agent = h.addAgent(sshdAgent(*sshd, QStringLiteral("Filler %1").arg(i), QStringLiteral("screen")));
        h.addJob(jobOf(agent, QStringLiteral("running")));
    }
    waitFor(h.context->database().run([](Database &db) {
        db.execute(QStringLiteral("UPDATE jobs SET connected_at = '2099-01-01T10:00:00.000'"));
    }));
    const qint64 last = keyAgent(h, QStringLiteral("Zulu"), QStringLiteral("sh"));
    const qint64 opened = h.addJob(jobOf(last, QStringLiteral("running")));
    h.go(QStringLiteral("/"));
    const auto rowOf = [&](qint64 jobId) { return shownRowOf(h, jobId); };
    // In view of the list's viewport, wholly.
    const auto inView = [&](QWidget *w) {
        auto *area = h.list()->findChild<QScrollArea *>(QStringLiteral("currentWorkList"));
        const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
        return area->viewport()->rect().contains(r);
    };
    const auto column = [&] { return h.list() ? h.list()->findChild<AgentCardColumn *>() : nullptr; };
    ASSERT_TRUE(runUntil([&] { return column() && column()->cardCount() == before + 1 && column()->placeOf(last) && column()->boundCount() > 0; }, 20s));
    ASSERT_EQ(rowOf(opened), nullptr) << "the job's card should start out of view";

    ASSERT_TRUE(tabUntil(window, [&] { return rowOf(opened) && rowOf(opened)->hasFocus(); }, 60))
        << focusName().toStdString();
    user::key(window, Qt::Key_Return);
    JobDetailScreen *screen = nullptr;
    ASSERT_TRUE(runUntil([&] { return (screen = h.jobScreen()) != nullptr && screen->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return attached(screen) && holdsFocus(screen->terminal()); }, 40s))
        << focusName().toStdString();
    user::key(window, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Still the last card once the column is laid out: the others were
    // opened later.
    ASSERT_TRUE(runUntil([&] { return column() && column()->cardCount() == before + 1 && column()->placeOf(last); }, 20s));
    const std::optional<QRect> place = column()->placeOf(last);
    ASSERT_TRUE(place);
    EXPECT_GT(place->top(), h.list()->height());
    EXPECT_TRUE(runUntil([&] { return rowOf(opened) && rowOf(opened)->hasFocus(); }, 20s)) << focusName().toStdString();
    EXPECT_TRUE(runUntil([&] { return rowOf(opened) && inView(rowOf(opened)); }));
}
