// The current-work list on a real database: order, the two card heads,
// starting a session once, the refresh interval, bells, outside text, and
// the summary copy from a live session on the real sshd.
#include "screen_harness.h"

#include "features/current_work/current_work_cards.h"
#include "features/current_work/current_work_cards_column.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/pull_to_refresh.h"
#include "shared/widgets/status_indicators.h"
#include "shared/widgets/themed.h"

#include "support/tcp_peers.h"
#include "support/user_input.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QScrollArea>
#include <QWheelEvent>

using namespace std::chrono_literals;

namespace {

// Starts one sshd for the whole suite in SetUpTestSuite and deletes it in TearDownTestSuite. Every
// test builds its agents from that shared instance, so no test may stop it.
class CurrentWorkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    // An agent on a port where nothing listens (nothing is reached).
    Agent offline(const QString &name) {
        // Keeps the sshd agent's settings with the "screen" type, but moves the port to a free
        // local one, so any connection attempt fails.
        Agent a = sshdAgent(*sshd, name, QStringLiteral("screen"));
        a.port = freeTcpPort();
        return a;
    }

    // Navigates to "/" and waits until the list screen has built its list view. If the wait times
    // out, only an EXPECT failure is recorded, and the returned pointer may be null or lack a
    // view.
    CurrentWorkScreen *openList(ScreenHarness &h) {
        h.go(QStringLiteral("/"));
        EXPECT_TRUE(runUntil([&] { return h.list() && h.list()->listView(); }));
        return h.list();
    }

    static inline SshdFixture *sshd = nullptr;
};

// Counts the agent's jobs by probing ids 1 to 49 one by one, so the count holds only while a test
// creates fewer than 50 jobs.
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
    // Marks the "Older" agent as connected through one of its jobs, before "Recent" is marked.
    waitFor(h.context->jobRepoProvider().touchConnected(h.addJob(jobOf(older))));
    // runUntil with a predicate that never holds is a plain 20 ms wait; it gives the two
    // connection times distinct values, so "Recent" sorts above "Older".
    runUntil([] { return false; }, 20ms);
    // Of a project: the plus starts a session of its own beside it.
    Job ofProject = jobOf(recent, QStringLiteral("running"), QStringLiteral("building"));
    ofProject.projectId = h.addProject(QStringLiteral("Site"), QStringLiteral("site"));
    const qint64 running = h.addJob(ofProject);
    waitFor(h.context->jobRepoProvider().touchConnected(running));

    CurrentWorkScreen *list = openList(h);
    // Waits until the cards are laid out and visible, since their positions are compared next.
    ASSERT_TRUE(runUntil([&] {
        return list->cardFor(recent) && list->cardFor(recent)->rowCount() == 1 && list->cardFor(never)->isVisible() &&
               list->cardFor(recent)->rowFor(running)->isVisible();
    }));
    const int yRecent = list->cardFor(recent)->mapTo(h.window.get(), QPoint()).y();
    const int yOlder = list->cardFor(older)->mapTo(h.window.get(), QPoint()).y();
    const int yNever = list->cardFor(never)->mapTo(h.window.get(), QPoint()).y();
    // Order on screen: latest connection first, and the never-connected agent last.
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
    // On a card with no jobs, a click on the head is enough to start a session.
    ui::click(list->cardFor(never)->head(), QPoint(60, 12));
    ASSERT_TRUE(runUntil([&] { return h.jobScreen() != nullptr; }));
    EXPECT_EQ(jobCount(h, never), 1);
}

TEST_F(CurrentWorkTest, TheTimerFollowsTheRefreshInterval) {
    {
        ScreenHarness h;
        h.addAgent(offline(QStringLiteral("A")));
        CurrentWorkScreen *list = openList(h);
        // 5 is the interval the list uses when nothing has been set; a change made through the
        // provider reaches the running list's timer.
        ASSERT_TRUE(runUntil([&] { return list->timerInterval() == 5; }));
        await(h.context->refreshIntervalProvider().set(2));
        ASSERT_TRUE(runUntil([&] { return list->timerInterval() == 2; }));
    }
    {
        // A stored 0 would be a loop without pause: it runs every second.
        ScreenHarness h;
        // Writes 0 straight into the preferences, bypassing the provider; the list raises it to 1
        // when it reads it.
        h.context->preferences().setInt(QStringLiteral("refresh_interval"), 0);
        h.addAgent(offline(QStringLiteral("A")));
        CurrentWorkScreen *list = openList(h);
        ASSERT_TRUE(runUntil([&] { return list->timerInterval() == 1; }));
    }
}

TEST_F(CurrentWorkTest, BellBadgeFadesAndOutsideTextStaysLiteralOnOneLine) {
    ScreenHarness h;
    const qint64 agentId = h.addAgent(offline(QStringLiteral("<b>Bold</b>")));
    // Markup, a line separator and a BEL in a stored summary test how the row shows text from
    // outside.
    const QString summary = QStringLiteral("<b>x</b>") + QChar(0x2028) + QStringLiteral("next\x07");
    const qint64 jobId = h.addJob(jobOf(agentId, QStringLiteral("running"), summary));
    Timestamp now = Timestamp::now();
    // The bell rang 30 seconds before "now", so the badge starts at half opacity.
    h.context->bellStateProvider().ring(agentId, std::nullopt,
                                        Timestamp::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() - 30'000'000));
    CurrentWorkScreen *list = openList(h);
    // The lambda captures now by reference, so changing now below moves the list's clock without
    // waiting.
    list->setNow([&now] { return now; });
    ASSERT_TRUE(runUntil([&] { return list->cardFor(agentId) && list->cardFor(agentId)->rowFor(jobId); }));
    JobRow *row = list->cardFor(agentId)->rowFor(jobId);
    EXPECT_EQ(row->summaryLabel()->fullText(), QStringLiteral("<b>x</b> next"));
    EXPECT_EQ(row->summaryLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row->titleLabel()->fullText(), QStringLiteral("No project"));
    ASSERT_TRUE(row->badge());
    EXPECT_NEAR(row->badge()->opacity(), 0.5, 0.001);
    // Moving the clock 31 s further puts the ring 61 s back, past the one-minute fade; the opacity
    // reads 0 without a tick.
    now = Timestamp::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() + 31'000'000);
    EXPECT_EQ(row->badge()->opacity(), 0.0);
    // The chip's elapsed text changes only on a tick, and then shows 31 s.
    list->tick();
    EXPECT_EQ(row->chip()->text(), QStringLiteral("Running · 31s"));
}

TEST_F(CurrentWorkTest, StartingASessionThatRunsAlreadyOpensItsJob) {
    ScreenHarness h;
    const qint64 agentId = h.addAgent(offline(QStringLiteral("Busy")));
    Job ofProject = jobOf(agentId, QStringLiteral("running"), QStringLiteral("in a project"));
    ofProject.projectId = h.addProject(QStringLiteral("Site"), QStringLiteral("site"));
    const qint64 projectJob = h.addJob(ofProject);
    // The running job without a project is the session that the plus would otherwise create.
    const qint64 sessionJob = h.addJob(jobOf(agentId, QStringLiteral("running"), QStringLiteral("no project")));
    // An idle one without a project is no session.
    h.addJob(jobOf(agentId, QStringLiteral("idle"), QStringLiteral("Disconnected")));
    ASSERT_TRUE(user::showWindow(h.window.get()));
    CurrentWorkScreen *list = openList(h);
    ASSERT_TRUE(runUntil([&] {
        return list->cardFor(agentId) && list->cardFor(agentId)->rowCount() == 2 &&
               list->cardFor(agentId)->plusButton()->isVisible();
    }));
    const int before = jobCount(h, agentId);
    user::click(list->cardFor(agentId)->plusButton());
    ASSERT_TRUE(runUntil([&] { return h.jobScreen() != nullptr; }));
    // The plus opens that existing session's job rather than inserting a new one; the job of a
    // project and the idle job are passed over.
    EXPECT_EQ(h.router->location(), QStringLiteral("/jobs/%1").arg(sessionJob));
    runUntil([] { return false; }, 300ms);
    // After a 300 ms wait for any late insert, the job count is unchanged.
    EXPECT_EQ(jobCount(h, agentId), before);
    Q_UNUSED(projectJob);
}

TEST_F(CurrentWorkTest, RunningRowsKeepTheirPlacesWhileTheirJobsPrint) {
    ScreenHarness h;
    // An interval of 15 keeps the timer from ticking during the test; the test calls tick() itself
    // at the points it checks.
    h.context->refreshIntervalProvider().set(15); // the test ticks itself
    const qint64 agentId = h.addAgent(sshdAgent(*sshd, QStringLiteral("Printer"), QStringLiteral("none")));
    // The private key is stored for the agent so that the connect below can authenticate against
    // the sshd.
    await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd->clientKey().privateKey)));
    const std::optional<Agent> agent = waitFor(h.context->agentRepoProvider().getById(agentId));
    // Two jobs of the agent, each with its live session; the second started
    // later.
    struct Printing {
        qint64 jobId = 0;
        QString key;
        std::shared_ptr<SshSession> session;
    };
    std::vector<Printing> jobs;
    for (int i = 0; i < 2; ++i) {
        const QString slug = QStringLiteral("part%1").arg(i);
        Job job = jobOf(agentId, QStringLiteral("running"), QStringLiteral("Connected to Printer"));
        job.projectId = h.addProject(QStringLiteral("Part %1").arg(i), slug);
        // The second job starts one second after the first, so its row goes on top.
        job.startedAt = Timestamp::fromMicrosecondsSinceEpoch(Timestamp::now().microsecondsSinceEpoch() +
                                                              qint64(i) * 1000000);
        SshConnectRequest request;
        request.projectId = job.projectId;
        request.projectSlug = slug;
        const SshConnectionResult result = await(h.context->sshServiceProvider().connect(*agent, request));
        ASSERT_TRUE(result.ok) << result.message.value_or(QString()).toStdString();
        // The key is the session's screen name, which write() below uses to send commands to that
        // job's session.
        jobs.push_back(Printing{h.addJob(job), SshService::effectiveScreenName(*agent, slug), result.session});
    }
    ASSERT_TRUE(user::showWindow(h.window.get()));
    CurrentWorkScreen *list = openList(h);
    auto row = [&](int i) { return list->cardFor(agentId) ? list->cardFor(agentId)->rowFor(jobs[i].jobId) : nullptr; };
    ASSERT_TRUE(runUntil([&] { return row(0) && row(1) && row(0)->isVisible() && row(1)->isVisible(); }));
    auto y = [&](int i) { return row(i)->mapTo(h.window.get(), QPoint()).y(); };
    // Newest started first.
    EXPECT_LT(y(1), y(0));
    const int top = y(1);
    const int below = y(0);
    // The row the user aims at, before the next tick.
    const QPoint aim = row(0)->mapTo(h.window.get(), QPoint(row(0)->width() / 2, row(0)->height() / 2));

    // The two print in turn, the older one first, and each tick copies the
    // one that printed (its job becomes the most recently updated).
    for (int step = 1; step <= 6; ++step) {
        // Odd steps use jobs[0] and even steps use jobs[1]: (1 + 1) % 2 is 0 and (2 + 1) % 2 is 1,
        // so the older job prints first.
        const Printing &printing = jobs[(step + 1) % 2];
        const QString mark = QStringLiteral("step-%1-done").arg(step);
        h.context->sshServiceProvider().write(printing.key, QStringLiteral("echo step-%1-done\n").arg(step));
        // Waits up to 20 s for the printed mark to reach the live session's summary.
        ASSERT_TRUE(runUntil([&] { return printing.session->summary().value_or(QString()).contains(mark); }, 20s));
        list->tick();
        // After the tick, waits for the running-jobs reload to carry the copied mark; the copy
        // makes that job the most recently updated.
        ASSERT_TRUE(runUntil([&] {
            const auto state = h.context->runningJobsProvider().state();
            if (!state.hasValue() || state.isLoading()) {
                return false;
            }
            for (const Job &job : state.value()) {
                if (job.id == printing.jobId) {
                    return job.summary.value_or(QString()).contains(mark);
                }
            }
            return false;
        }, 20s));
        // The row positions are compared only once a row's label shows the mark, so the compare
        // runs after the re-render.
        ASSERT_TRUE(runUntil([&] { return row(0)->summaryLabel()->fullText().contains(mark) ||
                                          row(1)->summaryLabel()->fullText().contains(mark); }));
        // The rows keep their places at every step, because they are ordered by start time and not
        // by update time.
        EXPECT_EQ(y(1), top) << "step " << step;
        EXPECT_EQ(y(0), below) << "step " << step;
    }

    // A click where the user aimed opens that row's job.
    user::click(h.window.get(), aim);
    ASSERT_TRUE(runUntil([&] { return h.jobScreen() != nullptr; }));
    EXPECT_EQ(h.router->location(), QStringLiteral("/jobs/%1").arg(jobs[0].jobId));
}

TEST_F(CurrentWorkTest, LiveSummariesAreCopiedOnceIntoTheirRunningJobs) {
    ScreenHarness h;
    // The agent's command prints one line and then runs a shell, so the live session soon has a
    // summary that differs from the stored "old".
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
    // syncSummaries returns the number of jobs it wrote; the single running job differs from its
    // session, so one is written.
    EXPECT_EQ(list->syncSummaries(), 1);
    ASSERT_TRUE(runUntil([&] { return h.job(jobId)->summary == result.session->summary(); }));
    ASSERT_TRUE(runUntil([&] {
        const auto state = h.context->runningJobsProvider().state();
        // front() is the one running job, and the check waits for the reloaded provider state to
        // carry the new summary.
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

    // The agent is written to the database directly, so the list has no card for it until it is
    // refreshed.
    const qint64 byDrag = h.addAgent(offline(QStringLiteral("By Drag")));
    EXPECT_EQ(list->cardFor(byDrag), nullptr);
    QWidget *head = list->cardFor(first)->head();
    const QPoint start(60, 12);
    // Ten moves of 30 px drag 300 px down from a point on the card head; the release must count as
    // a pull, not a tap that starts a job.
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
    // Four upward wheel notches of 120 each, sent while the list is already at the top, pull past
    // it and refresh.
    for (int notch = 0; notch < 4; ++notch) {
        const QPointF pos(viewport->rect().center());
        QWheelEvent wheel(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    ASSERT_TRUE(runUntil([&] { return list->cardFor(byWheel) != nullptr; }));
}

namespace {

// Counts the paint events that reach job rows, by job id.
class RowPaints : public QObject {
public:
    // Filters events for the whole application while the object lives; the destructor removes the
    // filter.
    RowPaints() { qApp->installEventFilter(this); }
    ~RowPaints() override { qApp->removeEventFilter(this); }
    std::map<qint64, int> byJob;
    int total() const {
        int n = 0;
        for (const auto &[id, count] : byJob) {
            n += count;
        }
        return n;
    }

protected:
    // Counts paints that reach a JobRow whose job has an id, and returns false so that every event
    // still reaches its widget.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            if (auto *row = qobject_cast<JobRow *>(watched); row && row->job().id) {
                ++byJob[*row->job().id];
            }
        }
        return false;
    }
};

// Lets the window paint what is pending.
void flushPaints() {
    // Five rounds of sending posted events and processing the rest, because one repaint can post
    // further events.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST_F(CurrentWorkTest, ATickWithOneChangedJobRepaintsOnlyThatRow) {
    ScreenHarness h;
    std::vector<qint64> jobs;
    for (int a = 0; a < 3; ++a) {
        // A fresh database gives agent ids 1 to 3, which are the ids cardFor receives below.
        const qint64 agentId = h.addAgent(offline(QStringLiteral("Agent %1").arg(a)));
        for (int j = 0; j < 2; ++j) {
            jobs.push_back(h.addJob(jobOf(agentId, QStringLiteral("running"), QStringLiteral("step %1").arg(j))));
        }
    }
    const Timestamp now = Timestamp::now();
    CurrentWorkScreen *list = openList(h);
    // A fixed clock keeps the elapsed chips from changing between ticks, so only a changed job can
    // cause a row to repaint.
    list->setNow([now] { return now; });
    ASSERT_TRUE(runUntil([&] {
        const auto state = h.context->runningJobsProvider().state();
        return state.hasValue() && state.value().size() == 6 && list->cardFor(1) && list->cardFor(3);
    }));
    // A first tick, a wait and a flush let every row settle before paints are counted.
    list->tick();
    runUntil([] { return false; }, 100ms);
    flushPaints();

    RowPaints paints;
    // jobs[3] is the second job of the second agent, which is why its row is looked up on card 2.
    const qint64 changed = jobs[3];
    waitFor(h.context->jobRepoProvider().updateStatus(changed, QStringLiteral("running"), QStringLiteral("new line")));
    // Invalidating the provider makes the next tick read the changed summary.
    h.context->runningJobsProvider().invalidate();
    list->tick();
    ASSERT_TRUE(runUntil([&] {
        JobRow *row = list->cardFor(2) ? list->cardFor(2)->rowFor(changed) : nullptr;
        return row && row->summaryLabel()->fullText() == QStringLiteral("new line");
    }));
    flushPaints();
    EXPECT_GE(paints.byJob[changed], 1);
    // Every paint counted must belong to the changed row.
    EXPECT_EQ(paints.total(), paints.byJob[changed]) << "rows that did not change were painted again";
}

// Under another page the list does nothing with what changes; shown again,
// it renders once and shows it in the first frame.
TEST_F(CurrentWorkTest, AHiddenListRendersOnlyWhenShownAgain) {
    ScreenHarness h;
    const qint64 agentId = h.addAgent(offline(QStringLiteral("Agent")));
    const qint64 jobId = h.addJob(jobOf(agentId, QStringLiteral("running"), QStringLiteral("first")));
    CurrentWorkScreen *list = openList(h);
    auto summary = [&] {
        AgentCard *card = list->cardFor(agentId);
        JobRow *row = card ? card->rowFor(jobId) : nullptr;
        return row ? row->summaryLabel()->fullText() : QString();
    };
    ASSERT_TRUE(runUntil([&] { return summary() == QStringLiteral("first"); }));

    // Pushing another page hides the list; the render count is taken from this point.
    h.router->push(QStringLiteral("/agents"));
    ASSERT_TRUE(runUntil([&] { return !list->isVisible(); }));
    const int renders = list->renderCount();
    waitFor(h.context->jobRepoProvider().updateStatus(jobId, QStringLiteral("running"), QStringLiteral("second")));
    // The update is announced and the reload is awaited, so the provider itself holds "second".
    h.context->jobsChanged();
    ASSERT_TRUE(runUntil([&] {
        const auto state = h.context->runningJobsProvider().state();
        return state.hasValue() && !state.isLoading() && state.value().front().summary == QStringLiteral("second");
    }));
    // Two ticks and a short wait while hidden must neither render the list nor change its labels.
    list->tick();
    list->tick();
    runUntil([] { return false; }, 100ms);
    EXPECT_EQ(summary(), QStringLiteral("first")) << "the hidden list was rendered";
    EXPECT_EQ(list->renderCount(), renders);

    // Back on the list, the new summary must show without waiting, from exactly one render.
    h.pop();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(summary(), QStringLiteral("second")) << "not shown at once";
    EXPECT_EQ(list->renderCount(), renders + 1);
    flushPaints();
    runUntil([] { return false; }, 100ms);
    // Flushing paints and waiting must not add a second render.
    EXPECT_EQ(list->renderCount(), renders + 1);
}

// Sixty agents with two running jobs each: only the cards in view (and one
// beside them) exist, each in a place of its own height, and the wheel
// brings the others in.
TEST_F(CurrentWorkTest, OnlyTheCardsInViewExistAndTheWheelBringsTheRest) {
    ScreenHarness h;
    std::vector<qint64> agents;
    for (int a = 0; a < 60; ++a) {
        const qint64 agentId = h.addAgent(offline(QStringLiteral("Agent %1").arg(a)));
        agents.push_back(agentId);
        // One agent in three (a % 3 == 2) gets no jobs; of the others, those with a % 3 == 0 get a
        // second job without a summary, so cards differ in height.
        if (a % 3 != 2) {
            h.addJob(jobOf(agentId, QStringLiteral("running"), QStringLiteral("working")));
            // A job without a summary has a row of one line.
            h.addJob(jobOf(agentId, QStringLiteral("running"), a % 3 == 0 ? std::nullopt : std::optional(QStringLiteral("x"))));
        }
    }
    CurrentWorkScreen *list = openList(h);
    AgentCardColumn *column = list->column();
    ASSERT_TRUE(runUntil([&] { return column->cardCount() == 60 && list->cardFor(agents[0]) &&
                                      list->cardFor(agents[0])->rowCount() == 2; }));
    flushPaints();
    // Fewer than 12 cards are bound, out of 60, and the last card does not exist yet.
    EXPECT_LT(column->boundCount(), 12);
    EXPECT_EQ(list->cardFor(agents[59]), nullptr);
    // Each card that exists sits exactly where the column placed it, and that place is as tall as
    // the card needs.
    auto placesMatchTheCards = [&] {
        for (qint64 id : agents) {
            if (AgentCard *card = list->cardFor(id)) {
                EXPECT_EQ(card->geometry(), *column->placeOf(id)) << id;
                EXPECT_EQ(card->sizeHint().height(), card->height()) << "agent " << id << " with "
                                                                     << card->rowCount() << " rows";
            }
        }
    };
    placesMatchTheCards();

    QScrollBar *bar = list->findChild<QScrollArea *>(QStringLiteral("currentWorkList"))->verticalScrollBar();
    // Scrolls down one notch at a time until the bar is at its end, with at most 200 notches.
    for (int notch = 0; notch < 200 && bar->value() < bar->maximum(); ++notch) {
        user::wheel(list->listView(), -120);
    }
    flushPaints();
    EXPECT_EQ(bar->value(), bar->maximum());
    ASSERT_TRUE(list->cardFor(agents[59]));
    EXPECT_TRUE(list->cardFor(agents[59])->isVisible());
    // Scrolled to the end, the first card is released again and the bound count stays under 12.
    EXPECT_EQ(list->cardFor(agents[0]), nullptr);
    EXPECT_LT(column->boundCount(), 12);
    placesMatchTheCards();
    // The last card is where the user sees it: a click on its head starts a
    // session of that agent (it has no jobs).
    ui::click(list->cardFor(agents[59])->head(), QPoint(60, 12));
    ASSERT_TRUE(runUntil([&] { return h.jobScreen() != nullptr; }));
    // 40 agents have 2 jobs each, so the 80 existing jobs use ids 1 to 80, and the session started
    // here is job 81.
    const std::optional<Job> started = h.job(81);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->agentId, agents[59]);
}

// Tab goes down the cards in the list's order, each card's plus button and
// then its rows, scrolling each card into view; a refresh keeps the focus
// and the scroll position.
TEST_F(CurrentWorkTest, ManyRunningJobsAreMadeIntoCardsOverSeveralTurnsAndEndWholeAndInOrder) {
    ScreenHarness h;
    constexpr int agentCount = 250;
    constexpr int jobCount = 20'000;
    std::vector<qint64> agents;
    for (int a = 0; a < agentCount; ++a) {
        agents.push_back(h.addAgent(offline(QStringLiteral("Agent %1").arg(a))));
    }
    // Job i (id i + 1) of agent i % 250, started in an order of its own,
    // read in the order of its update; starts that tie within an agent.
    auto startOf = [](int i) { return (i * 7919) % 1800 / 2; };
    // Inserts all 20,000 jobs in one transaction straight into the table, bypassing the
    // repositories.
    waitFor(h.context->database().run([&agents, startOf](Database &db) {
        db.transaction("IMMEDIATE", [&] {
            for (int i = 0; i < jobCount; ++i) {
                auto time = [](int seconds) {
                    // Turns seconds into a time within one hour, for example 359 s into
                    // "10:05:59"; updated_at uses i % 3600, so the read order differs from the
                    // start order.
                    return QStringLiteral("2024-05-01T10:%1:%2.000")
                        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
                };
                db.execute(QStringLiteral("INSERT INTO jobs (agent_id, status, summary, started_at, updated_at) "
                                          "VALUES (?, 'running', ?, ?, ?)"),
                           {agents[size_t(i % agentCount)], QStringLiteral("step %1").arg(i), time(startOf(i)),
                            time(i % 3600)});
            }
        });
    }));
    std::vector<std::vector<qint64>> expected(agentCount);
    for (int a = 0; a < agentCount; ++a) {
        std::vector<int> mine;
        // Agent a owns jobs a, a + 250, a + 500 and so on, 80 in all; they are sorted by start,
        // latest first, then by the higher index, and stored as ids i + 1.
        for (int i = a; i < jobCount; i += agentCount) {
            mine.push_back(i);
        }
        std::sort(mine.begin(), mine.end(), [&](int x, int y) {
            return startOf(x) != startOf(y) ? startOf(x) > startOf(y) : x > y;
        });
        for (int i : mine) {
            expected[size_t(a)].push_back(i + 1);
        }
    }

    h.go(QStringLiteral("/"));
    CurrentWorkScreen *list = h.list();
    ASSERT_TRUE(list);
    // The turn after everything the list needs has come, it is still being
    // made: the page keeps its loading view rather than holding the loop.
    bool allCame = false;
    std::optional<bool> loadingThen;
    // Runs whenever one of the three providers changes. When all three first hold values, it
    // checks the job count and posts a zero-delay call, which records whether the list is still
    // without its view one turn later.
    const auto came = [&] {
        const bool all = h.context->agentListProvider().state().hasValue() &&
                         h.context->runningJobsProvider().state().hasValue() &&
                         h.context->agentLastConnectedProvider().state().hasValue();
        if (all && !allCame) {
            allCame = true;
            EXPECT_EQ(h.context->runningJobsProvider().state().value().size(), jobCount);
            QTimer::singleShot(0, list, [&] { loadingThen = list->listView() == nullptr; });
        }
    };
    // The three watches stay alive to the end of the test, and the direct call covers values that
    // were already present.
    Watch<QList<Agent>> agentsWatch = h.context->agentListProvider().watch(came);
    Watch<QList<Job>> runningWatch = h.context->runningJobsProvider().watch(came);
    Watch<QHash<qint64, Timestamp>> lastWatch = h.context->agentLastConnectedProvider().watch(came);
    came();
    ASSERT_TRUE(runUntil([&] { return loadingThen.has_value(); }, 60s));
    // The list is still loading the turn after its data arrived, so it builds the cards over later
    // turns rather than in one long call.
    EXPECT_TRUE(*loadingThen);

    // Then every card, with every running job of its agent, newest started
    // first, one below the other.
    auto whole = [&](int a) {
        AgentCard *card = list->cardFor(agents[size_t(a)]);
        return card && card->isVisible() && card->rowCount() == jobCount / agentCount &&
               card->rowFor(expected[size_t(a)].back()) && card->rowFor(expected[size_t(a)].back())->isVisible();
    };
    ASSERT_TRUE(runUntil([&] { return list->listView() && whole(0) && whole(1); }, 60s));
    flushPaints();
    EXPECT_EQ(list->column()->cardCount(), agentCount);
    for (int a = 0; a < agentCount; ++a) {
        AgentCard *card = list->cardFor(agents[size_t(a)]);
        // Only cards that currently exist are checked, since cards outside the view are not
        // created.
        if (!card) {
            continue;
        }
        EXPECT_EQ(card->geometry(), *list->column()->placeOf(agents[size_t(a)])) << a;
        int previous = -1;
        for (qint64 id : expected[size_t(a)]) {
            JobRow *row = card->rowFor(id);
            ASSERT_TRUE(row) << "agent " << a << " job " << id;
            const int y = row->mapTo(card, QPoint()).y();
            // Each row lies strictly below the one before it, in the expected newest-started-first
            // order.
            EXPECT_GT(y, previous) << "agent " << a << " job " << id;
            previous = y;
        }
    }
}

TEST_F(CurrentWorkTest, TabFollowsTheCardsAndARefreshKeepsFocusAndScroll) {
    ScreenHarness h;
    std::vector<qint64> agents;
    for (int a = 0; a < 30; ++a) {
        const qint64 agentId = h.addAgent(offline(QStringLiteral("Agent %1").arg(a)));
        agents.push_back(agentId);
        h.addJob(jobOf(agentId, QStringLiteral("running"), QStringLiteral("working")));
    }
    CurrentWorkScreen *list = openList(h);
    ASSERT_TRUE(runUntil([&] { return list->column()->cardCount() == 30 && list->cardFor(agents[0]) &&
                                      list->cardFor(agents[0])->rowCount() == 1; }));
    flushPaints();
    // The agents never connected: the list keeps their stored order.
    list->cardFor(agents[0])->plusButton()->setFocus(Qt::TabFocusReason);
    QScrollBar *bar = list->findChild<QScrollArea *>(QStringLiteral("currentWorkList"))->verticalScrollBar();
    for (int i = 1; i < 20; ++i) {
        // Within a card, the first Tab reaches its row (focus stop 1) and the second Tab reaches
        // the next card's plus.
        user::key(h.window.get(), Qt::Key_Tab);
        flushPaints();
        AgentCard *above = list->cardFor(agents[i - 1]);
        ASSERT_TRUE(above) << i;
        ASSERT_EQ(above->focusStops().value(1), QApplication::focusWidget()) << "the row of card " << i - 1;
        user::key(h.window.get(), Qt::Key_Tab);
        flushPaints();
        AgentCard *card = list->cardFor(agents[i]);
        ASSERT_TRUE(card) << i;
        ASSERT_TRUE(card->plusButton()->hasFocus()) << "after " << i << " tabs: "
                                                    << (QApplication::focusWidget()
                                                            ? QApplication::focusWidget()->objectName().toStdString()
                                                            : std::string("nothing"));
        // The focused plus button must lie wholly inside the viewport, so the list scrolled to it.
        const QRect inViewport(card->plusButton()->mapTo(list->listView(), QPoint()), card->plusButton()->size());
        EXPECT_TRUE(list->listView()->rect().contains(inViewport)) << i;
    }
    EXPECT_GT(bar->value(), 0);
    const int scrolled = bar->value();
    // Reloading all three providers rebuilds the list; the scroll value and the focus on card 19's
    // plus must survive it.
    h.context->agentListProvider().invalidate();
    h.context->runningJobsProvider().invalidate();
    h.context->agentLastConnectedProvider().invalidate();
    runUntil([] { return false; }, 300ms);
    flushPaints();
    EXPECT_EQ(bar->value(), scrolled);
    ASSERT_TRUE(list->cardFor(agents[19]));
    EXPECT_TRUE(list->cardFor(agents[19])->plusButton()->hasFocus());
}

// A project name or "no project" that fits the room left of the badge and
// the chip is shown whole, in wide and narrow windows and in languages with
// long words and other scripts.
TEST_F(CurrentWorkTest, ProjectNamesThatFitAreShownWhole) {
    ScreenHarness h;
    const qint64 agentId = h.addAgent(offline(QStringLiteral("Agent")));
    Project web;
    web.name = QStringLiteral("Web shop frontend");
    web.createdAt = web.updatedAt = Timestamp::now();
    const qint64 projectId = waitFor(h.context->projectRepoProvider().insert(web));
    Job withProject = jobOf(agentId, QStringLiteral("running"), QStringLiteral("building"));
    withProject.projectId = projectId;
    const qint64 named = h.addJob(withProject);
    const qint64 bare = h.addJob(jobOf(agentId, QStringLiteral("running"), QStringLiteral("idle prompt")));
    Project longOne;
    // Eight repeats of a long German phrase give a title that cannot fit in any of the window
    // sizes tested.
    longOne.name = QString(QStringLiteral("Sehr langer Projektname ")).repeated(8);
    longOne.createdAt = longOne.updatedAt = Timestamp::now();
    Job withLong = jobOf(agentId, QStringLiteral("running"), QStringLiteral("x"));
    withLong.projectId = waitFor(h.context->projectRepoProvider().insert(longOne));
    const qint64 cut = h.addJob(withLong);
    // The bell of the named project gives its row a badge, which takes room from the title.
    h.context->bellStateProvider().ring(agentId, projectId, Timestamp::now());
    CurrentWorkScreen *list = openList(h);
    ASSERT_TRUE(runUntil([&] { return list->cardFor(agentId) && list->cardFor(agentId)->rowCount() == 3; }));

    const struct {
        QSize window;
        const char16_t *locale;
    } cases[] = {{{700, 800}, u"de"}, {{700, 800}, u"ja"}, {{700, 800}, u"ru"},
                 {{1280, 720}, u"de"}, {{1280, 720}, u"ja"}, {{1280, 720}, u"ru"}};
    for (const auto &c : cases) {
        L10nScope::instance().setLocale(LocaleTag(c.locale));
        h.window->resize(c.window);
        // Lets the new locale and size lay out before any width is measured.
        runUntil([] { return false; }, 100ms);
        flushPaints();
        AgentCard *card = list->cardFor(agentId);
        ASSERT_TRUE(card);
        const std::string where = QStringLiteral("%1x%2 %3")
                                      .arg(c.window.width())
                                      .arg(c.window.height())
                                      .arg(QString::fromUtf16(c.locale))
                                      .toStdString();
        for (qint64 jobId : {named, bare, cut}) {
            JobRow *row = card->rowFor(jobId);
            ASSERT_TRUE(row) << where;
            (void)row->grab();
            TextLabel *title = row->titleLabel();
            const QString full = title->fullText();
            const double textWidth = QFontMetricsF(title->font()).horizontalAdvance(full);
            // The room: from the title's start to the chip, less the badge
            // and the gaps.
            const int titleLeft = title->mapTo(row, QPoint()).x();
            const int chipLeft = row->chip()->mapTo(row, QPoint()).x();
            const int badge = row->badge() ? row->badge()->width() + 4 : 0;
            // The room is the distance from the title's left edge to the chip, less an 8 px gap
            // and the badge's width plus 4 when a badge is shown.
            const int room = chipLeft - 8 - badge - titleLeft;
            // A title that fits the room must show whole, with a label at least as wide as the
            // text (1 px tolerance); one that does not fit must end in an ellipsis.
            if (textWidth <= room) {
                EXPECT_EQ(title->text(), full) << where << " job " << jobId << ": " << textWidth << " in " << room;
                EXPECT_GE(title->contentsRect().width(), textWidth - 1) << where << " job " << jobId;
            } else {
                EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << where << " job " << jobId;
            }
            // In every case the title's right edge plus the badge stays left of the chip.
            EXPECT_LE(title->mapTo(row, QPoint(title->width(), 0)).x() + badge, chipLeft) << where << " job " << jobId;
        }
        EXPECT_EQ(card->rowFor(bare)->titleLabel()->fullText(), l10n().noProject()) << where;
        EXPECT_EQ(card->rowFor(named)->titleLabel()->text(), QStringLiteral("Web shop frontend")) << where;
        EXPECT_TRUE(card->rowFor(cut)->titleLabel()->text().endsWith(QChar(0x2026))) << where;
    }
    // Restores English, since other tests compare English strings.
    L10nScope::instance().setLocale(LocaleTag(u"en"));
}
