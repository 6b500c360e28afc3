// The current-work list on a real database: order, the two card heads,
// starting a session once, the refresh interval, bells, outside text, and
// the summary copy from a live session on the real sshd.
#include "screen_harness.h"

#include "features/current_work/current_work_cards.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/pull_to_refresh.h"
#include "shared/widgets/status_indicators.h"
#include "shared/widgets/themed.h"

#include "support/tcp_peers.h"

#include <QApplication>
#include <QScrollArea>
#include <QWheelEvent>

using namespace std::chrono_literals;

namespace {

class CurrentWorkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    // An agent on a port where nothing listens (nothing is reached).
    Agent offline(const QString &name) {
        Agent a = sshdAgent(*sshd, name, QStringLiteral("screen"));
        a.port = freeTcpPort();
        return a;
    }

    CurrentWorkScreen *openList(ScreenHarness &h) {
        h.go(QStringLiteral("/"));
        EXPECT_TRUE(runUntil([&] { return h.list() && h.list()->listView(); }));
        return h.list();
    }

    static inline SshdFixture *sshd = nullptr;
};

int jobCount(ScreenHarness &h, qint64 agentId) {
    // Every job of the agent, whatever its status: through a fresh read.
    const QList<Job> running = waitFor(h.context->jobRepoProvider().getRunning());
    int n = 0;
    for (qint64 id = 1; id < 50; ++id) {
        const auto job = h.job(id);
        n += job && job->agentId == agentId ? 1 : 0;
    }
    Q_UNUSED(running);
    return n;
}

} // namespace

TEST_F(CurrentWorkTest, CardsInConnectionOrderWithTheirHeadsAndOneJobPerStart) {
    ScreenHarness h;
    const qint64 never = h.addAgent(offline(QStringLiteral("Never")));
    const qint64 older = h.addAgent(offline(QStringLiteral("Older")));
    const qint64 recent = h.addAgent(offline(QStringLiteral("Recent")));
    waitFor(h.context->jobRepoProvider().touchConnected(h.addJob(jobOf(older))));
    runUntil([] { return false; }, 20ms);
    const qint64 running = h.addJob(jobOf(recent, QStringLiteral("running"), QStringLiteral("building")));
    waitFor(h.context->jobRepoProvider().touchConnected(running));

    CurrentWorkScreen *list = openList(h);
    ASSERT_TRUE(runUntil([&] {
        return list->cardFor(recent) && list->cardFor(recent)->rowCount() == 1 && list->cardFor(never)->isVisible() &&
               list->cardFor(recent)->rowFor(running)->isVisible();
    }));
    const int yRecent = list->cardFor(recent)->mapTo(h.window.get(), QPoint()).y();
    const int yOlder = list->cardFor(older)->mapTo(h.window.get(), QPoint()).y();
    const int yNever = list->cardFor(never)->mapTo(h.window.get(), QPoint()).y();
    EXPECT_LT(yRecent, yOlder);
    EXPECT_LT(yOlder, yNever);

    AgentCard *withJobs = list->cardFor(recent);
    AgentCard *idle = list->cardFor(never);
    EXPECT_TRUE(withJobs->plusButton()->isVisible());
    EXPECT_FALSE(withJobs->idleChip()->isVisible());
    EXPECT_FALSE(idle->plusButton()->isVisible());
    EXPECT_TRUE(idle->idleChip()->isVisible());
    EXPECT_EQ(withJobs->plusButton()->toolTip(), QStringLiteral("Start new session"));

    // The head of a card with jobs does nothing; the plus starts one job
    // however often it is clicked while the insert runs.
    const int before = jobCount(h, recent);
    ui::click(withJobs->head(), QPoint(40, 10));
    EXPECT_EQ(h.list(), list);
    withJobs->plusButton()->click();
    withJobs->plusButton()->click();
    ASSERT_TRUE(runUntil([&] { return h.jobScreen() != nullptr; }));
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(jobCount(h, recent), before + 1);

    // A tap anywhere on the head of a card without jobs starts one there.
    list = openList(h);
    ASSERT_TRUE(runUntil([&] { return list->cardFor(never) && list->cardFor(never)->isVisible(); }));
    ui::click(list->cardFor(never)->head(), QPoint(60, 12));
    ASSERT_TRUE(runUntil([&] { return h.jobScreen() != nullptr; }));
    EXPECT_EQ(jobCount(h, never), 1);
}

TEST_F(CurrentWorkTest, TheTimerFollowsTheRefreshInterval) {
    {
        ScreenHarness h;
        h.addAgent(offline(QStringLiteral("A")));
        CurrentWorkScreen *list = openList(h);
        ASSERT_TRUE(runUntil([&] { return list->timerInterval() == 5; }));
        await(h.context->refreshIntervalProvider().set(2));
        ASSERT_TRUE(runUntil([&] { return list->timerInterval() == 2; }));
    }
    {
        // A stored 0 would be a loop without pause: it runs every second.
        ScreenHarness h;
        h.context->preferences().setInt(QStringLiteral("refresh_interval"), 0);
        h.addAgent(offline(QStringLiteral("A")));
        CurrentWorkScreen *list = openList(h);
        ASSERT_TRUE(runUntil([&] { return list->timerInterval() == 1; }));
    }
}

TEST_F(CurrentWorkTest, BellBadgeFadesAndOutsideTextStaysLiteralOnOneLine) {
    ScreenHarness h;
    const qint64 agentId = h.addAgent(offline(QStringLiteral("<b>Bold</b>")));
    const QString summary = QStringLiteral("<b>x</b>") + QChar(0x2028) + QStringLiteral("next\x07");
    const qint64 jobId = h.addJob(jobOf(agentId, QStringLiteral("running"), summary));
    Timestamp now = Timestamp::now();
    h.context->bellStateProvider().ring(agentId, std::nullopt,
                                        Timestamp::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() - 30'000'000));
    CurrentWorkScreen *list = openList(h);
    list->setNow([&now] { return now; });
    ASSERT_TRUE(runUntil([&] { return list->cardFor(agentId) && list->cardFor(agentId)->rowFor(jobId); }));
    JobRow *row = list->cardFor(agentId)->rowFor(jobId);
    EXPECT_EQ(row->summaryLabel()->fullText(), QStringLiteral("<b>x</b> next"));
    EXPECT_EQ(row->summaryLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row->titleLabel()->fullText(), QStringLiteral("No project"));
    ASSERT_TRUE(row->badge());
    EXPECT_NEAR(row->badge()->opacity(), 0.5, 0.001);
    now = Timestamp::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() + 31'000'000);
    EXPECT_EQ(row->badge()->opacity(), 0.0);
    list->tick();
    EXPECT_EQ(row->chip()->text(), QStringLiteral("Running · 31s"));
}

TEST_F(CurrentWorkTest, LiveSummariesAreCopiedOnceIntoTheirRunningJobs) {
    ScreenHarness h;
    const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Live"), QStringLiteral("none"),
                                                QStringLiteral("echo live-summary-line; exec sh")));
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    const qint64 jobId = h.addJob(jobOf(agentId, QStringLiteral("running"), QStringLiteral("old")));
    CurrentWorkScreen *list = openList(h);
    const std::optional<Agent> agent = waitFor(h.context->agentRepoProvider().getById(agentId));
    const SshConnectionResult result = await(h.context->sshServiceProvider().connect(*agent));
    ASSERT_TRUE(result.ok) << result.message.value_or(QString()).toStdString();
    ASSERT_TRUE(runUntil([&] { return result.session->summary().has_value(); }, 20s));
    ASSERT_TRUE(runUntil([&] { return h.context->runningJobsProvider().state().hasValue(); }));
    EXPECT_EQ(list->syncSummaries(), 1);
    ASSERT_TRUE(runUntil([&] { return h.job(jobId)->summary == result.session->summary(); }));
    ASSERT_TRUE(runUntil([&] {
        const auto state = h.context->runningJobsProvider().state();
        return state.hasValue() && !state.isLoading() && state.value().front().summary == result.session->summary();
    }));
    EXPECT_EQ(list->syncSummaries(), 0); // equal now: no write, no reload
    JobRow *row = list->cardFor(agentId)->rowFor(jobId);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->summaryLabel()->fullText().contains(QStringLiteral("live-summary-line")))
        << row->summaryLabel()->fullText().toStdString();
}

// Agents written behind the list's back show after a pull past the top, by
// a drag (which is no tap on the card under it) or by the wheel.
TEST_F(CurrentWorkTest, PullingPastTheTopRefreshesTheList) {
    ScreenHarness h;
    const qint64 first = h.addAgent(offline(QStringLiteral("First")));
    CurrentWorkScreen *list = openList(h);
    ASSERT_TRUE(runUntil([&] { return list->cardFor(first) && list->cardFor(first)->isVisible(); }));
    auto *pull = list->findChild<PullToRefresh *>();
    ASSERT_TRUE(pull);

    const qint64 byDrag = h.addAgent(offline(QStringLiteral("By Drag")));
    EXPECT_EQ(list->cardFor(byDrag), nullptr);
    QWidget *head = list->cardFor(first)->head();
    const QPoint start(60, 12);
    ui::press(head, start);
    for (int step = 1; step <= 10; ++step) {
        ui::move(head, start + QPoint(0, 30 * step));
    }
    ui::release(head, start + QPoint(0, 300));
    ASSERT_TRUE(runUntil([&] { return list->cardFor(byDrag) != nullptr; }));
    EXPECT_EQ(h.list(), list) << "the pull started no job";
    EXPECT_EQ(jobCount(h, first), 0);

    const qint64 byWheel = h.addAgent(offline(QStringLiteral("By Wheel")));
    EXPECT_EQ(list->cardFor(byWheel), nullptr);
    QWidget *viewport = pull->scrollArea()->viewport();
    for (int notch = 0; notch < 4; ++notch) {
        const QPointF pos(viewport->rect().center());
        QWheelEvent wheel(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    ASSERT_TRUE(runUntil([&] { return list->cardFor(byWheel) != nullptr; }));
}
