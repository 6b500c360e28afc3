/*
 * Tests AppContext, which owns the providers the application reads: queries over the agent,
 * project and job repositories, per-id families, preferences, the version asset, the SSH and
 * port-forward services and the bell state. Each test runs under a temporary home, drives the Qt
 * event loop with runUntil and drain, and watches providers through Watch handles whose callbacks
 * run when state changes. The checks cover several cases. An invalidation during a load shows only
 * the newer result. Errors reach the state and clear on a retry. Family members are dropped with
 * their last watch. A context destroyed mid-load calls no callbacks. A new start ends running jobs
 * whose agent has no session manager.
 */
#include "core/providers/app_context.h"

#include "support/app_context_home.h"
#include "support/event_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

template <typename T>
T awaitFuture(QFuture<T> future) {
    return await([](QFuture<T> f) -> QCoro::Task<T> {
        if constexpr (std::is_void_v<T>) {
            co_await f;
        } else {
            co_return co_await f;
        }
    }(std::move(future)));
}

// Fills the fields a minimal agent row carries in the records tests: name, type, host, username
// and created_at.
Agent agentNamed(const QString &name) {
    Agent agent;
    agent.name = name;
    agent.agentType = "aider";
    agent.host = "h";
    agent.username = "u";
    agent.createdAt = Timestamp::fromParts(2024, 1, 1);
    return agent;
}

template <typename T>
bool settled(const Watch<T> &watch) {
    const auto state = watch.state();
    return !state.isLoading();
}

void drain() {
    // Several rounds let deleteLater deletions run, and also the events those deletions post in
    // turn.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

TEST(AppContext, InvalidateDuringALoadShowsOnlyTheNewerList) {
    TempHome home;
    AppContext context;
    QStringList seen;
    Query<QList<Agent>> &list = context.agentListProvider();
    auto watch = list.watch([&] {
        const auto state = list.state();
        // seen records every state the callback observes, so a stale result shown even briefly
        // would appear here.
        seen << (state.isLoading() ? QStringLiteral("loading") : QString::number(state.value().size()));
    });
    // The first load is under way when the agent is written and the list
    // invalidated; its (empty) result must never show.
    context.agentRepoProvider().insert(agentNamed("new"));
    list.invalidate();
    // runUntil must report success; otherwise the list never settled, and the checks below would
    // read a loading state.
    ASSERT_TRUE(runUntil([&] { return settled(watch); }));
    drain();
    EXPECT_EQ(watch.state().value().size(), 1);
    // The stale empty result of the first load is never published.
    EXPECT_FALSE(seen.contains("0"));
    EXPECT_EQ(seen.last(), "1");

    // Invalidating keeps the list visible while it reloads.
    bool everEmpty = false;
    auto second = list.watch([&] { everEmpty = everEmpty || !list.state().hasValue(); });
    list.invalidate();
    // Right after invalidate the old value is still readable, before any turn of the event loop.
    EXPECT_EQ(watch.state().value().first().name, "new");
    ASSERT_TRUE(runUntil([&] { return settled(watch); }));
    EXPECT_FALSE(everEmpty);
}

TEST(AppContext, AnErrorThenARetry) {
    TempHome home;
    // A plain file where the database directory should be.
    QFile blocker(home.file("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The database path runs through a plain file, so creating its directory fails.
    AppContext context({.databasePath = home.file("blocked/quorvane.db")});
    auto projects = context.projectListProvider().watch();
    auto running = context.runningJobsProvider().watch();
    // Both providers read from the same database, so both settle into an error.
    ASSERT_TRUE(runUntil([&] { return settled(projects) && settled(running); }));
    EXPECT_TRUE(projects.state().hasError());
    EXPECT_TRUE(projects.state().errorText().startsWith("Exception: Cannot create the directory"));
    EXPECT_TRUE(running.state().hasError());

    // Only the project list is invalidated after the blocker goes, and the running-jobs list stays
    // in error, because errors are not retried on their own.
    ASSERT_TRUE(QFile::remove(home.file("blocked")));
    context.projectListProvider().invalidate();
    ASSERT_TRUE(runUntil([&] { return settled(projects); }));
    EXPECT_TRUE(projects.state().hasValue());
    EXPECT_TRUE(projects.state().value().isEmpty());
    EXPECT_TRUE(running.state().hasError()); // until it is retried too
}

TEST(AppContext, AFamilyMemberDroppedAndWatchedAgainLoadsAfresh) {
    TempHome home;
    AppContext context;
    const qint64 id = awaitFuture(context.agentRepoProvider().insert(agentNamed("before")));
    auto &details = context.agentDetailProvider();
    {
        auto watch = details.watch(id);
        // No row has id 999; that member settles to an empty value, not to an error.
        auto missing = details.watch(999);
        ASSERT_TRUE(runUntil([&] { return settled(watch) && settled(missing); }));
        EXPECT_EQ(watch.state().value()->name, "before");
        EXPECT_EQ(missing.state().value(), std::nullopt);
        EXPECT_EQ(details.size(), 2);
    }
    // Leaving the scope destroyed both watches, and the family dropped both members.
    EXPECT_FALSE(details.contains(id));
    EXPECT_EQ(details.size(), 0);

    // copyWith(id) keeps the inserted id, so update rewrites the same row.
    Agent renamed = agentNamed("after").copyWith(id);
    awaitFuture(context.agentRepoProvider().update(renamed));
    auto again = details.watch(id);
    // Nothing of the dropped member is kept: it loads, or already holds the new row.
    EXPECT_TRUE(again.state().isLoading() ? !again.state().hasValue() : again.state().value()->name == "after");
    ASSERT_TRUE(runUntil([&] { return settled(again); }));
    EXPECT_EQ(again.state().value()->name, "after");
}

TEST(AppContext, DestroyingTheContextWhileLoadsRun) {
    TempHome home;
    bool told = false;
    // These handles are declared outside the scope, so they outlive the context.
    Watch<QList<Agent>> agents;
    Watch<std::optional<Job>> job;
    Watch<QList<Job>> projectJobs;
    QFuture<qint64> write;
    {
        AppContext context;
        for (int i = 0; i < 20; ++i) {
            // Only the last insert's future is kept; in a fresh database it is the twentieth row.
            write = context.agentRepoProvider().insert(agentNamed(QStringLiteral("a%1").arg(i)));
        }
        agents = context.agentListProvider().watch([&] { told = true; });
        job = context.jobDetailProvider().watch(1, [&] { told = true; });
        projectJobs = context.projectJobsProvider().watch(2, [&] { told = true; });
        auto last = context.agentLastConnectedProvider().watch([&] { told = true; });
        auto detail = context.projectDetailProvider().watch(3, [&] { told = true; });
        auto bells = &context.bellStateProvider();
        bells->ring(1, std::nullopt, Timestamp::now());
    }
    // The database finished what it had been handed before it closed.
    EXPECT_TRUE(write.isFinished());
    // Ids start at 1 here, so the twentieth insert returns 20.
    EXPECT_EQ(write.result(), 20);
    drain();
    // Even after draining, no callback ran once the context was gone.
    EXPECT_FALSE(told);
    EXPECT_FALSE(agents.isActive());
    agents.reset(); // handles outliving the context let go quietly
    job.reset();
    projectJobs.reset();
}

TEST(AppContext, SettingsAndVersionAreThereAtOnce) {
    TempHome home;
    {
        // The store goes out of its scope before the context is built, so the context reads the
        // values it wrote.
        PreferencesStore store;
        store.setBool("dark_mode", false);
        store.setText("project_sort", "nameDesc");
    }
    QFile asset(home.file("VERSION.txt"));
    ASSERT_TRUE(asset.open(QIODevice::WriteOnly));
    // The blank and the newline around the version are trimmed in the provider's value.
    asset.write(" 1.4.2\n");
    asset.close();

    AppContext context({.versionAsset = home.file("VERSION.txt")});
    // Read before the window opens: no turn of the event loop is needed.
    EXPECT_EQ(context.darkModeProvider().state().value(), false);
    EXPECT_EQ(context.projectSortProvider().state().value(), ProjectSort::nameDesc);
    // No interval was stored, so the default of 5 applies.
    EXPECT_EQ(context.refreshIntervalProvider().state().value(), 5);
    auto version = context.appVersionProvider().watch();
    EXPECT_EQ(version.state().value(), "1.4.2");

    AppContext missing({.versionAsset = home.file("nothing.txt")});
    auto none = missing.appVersionProvider().watch();
    // A missing asset shows up as an error in the state, not as an empty version.
    EXPECT_TRUE(none.state().hasError());
}

TEST(AppContext, OneSshServiceWithTheForwardServiceAndItsBells) {
    TempHome home;
    AppContext context;
    SshService &ssh = context.sshServiceProvider();
    EXPECT_EQ(&context.sshServiceProvider(), &ssh);
    // The SSH service holds a pointer to the context's own port-forward service.
    EXPECT_EQ(ssh.forwards(), &context.portForwardServiceProvider());

    // A bell before the bell state is first used is not recorded.
    const Timestamp t1 = Timestamp::fromParts(2024, 3, 1, 10);
    const Timestamp t2 = Timestamp::fromParts(2024, 3, 1, 11);
    emit ssh.bellEvent(BellEvent{1, 2, t1});
    BellNotifier &bells = context.bellStateProvider();
    // The first bell came before the bell state existed, so nothing was kept.
    EXPECT_TRUE(bells.state().isEmpty());
    emit ssh.bellEvent(BellEvent{1, 2, t1});
    emit ssh.bellEvent(BellEvent{1, 2, t2});
    emit ssh.bellEvent(BellEvent{1, std::nullopt, t1});
    // Bells are keyed by the pair, so (1, 2) and (1, none) give two entries, and the later time t2
    // replaces t1 for (1, 2).
    EXPECT_EQ(bells.state().size(), 2);
    EXPECT_EQ(bells.state().value(BellKey{1, 2}), t2);

    auto logs = context.logDirectoryPathProvider().watch();
    ASSERT_TRUE(runUntil([&] { return settled(logs); }));
    // The log directory sits under the temporary home's hidden directory.
    EXPECT_EQ(logs.state().value(), home.path() + "/.quorvane/logs");
    EXPECT_TRUE(context.forwardStatusProvider().statuses().isEmpty());
}

TEST(AppContext, AStartEndsTheRunningJobsOfAnEarlierRunWithoutSessionManager) {
    TempHome home;
    struct Case {
        const char *manager;
        bool withProject;
        const char *status; // as the earlier run left the job
        const char *statusAfter;
        const char *summaryAfter;
    };
    const QString left = QStringLiteral("Connected to the box");
    // With manager "none", running jobs become idle with the summary "Disconnected", while error
    // and idle jobs keep their state. Jobs under tmux or screen stay running with their summary.
    const Case cases[] = {
        {"none", false, "running", "idle", "Disconnected"},
        {"none", true, "running", "idle", "Disconnected"},
        {"none", false, "error", "error", nullptr},
        {"none", false, "idle", "idle", nullptr},
        {"tmux", false, "running", "running", nullptr},
        {"screen", true, "running", "running", nullptr},
    };
    std::vector<qint64> jobs;
    {
        // The earlier run: its jobs as its job screens wrote them, and no
        // session left when it went.
        AppContext first(contextOptionsIn(home));
        Project project;
        project.name = QStringLiteral("Proj");
        project.createdAt = Timestamp::now();
        project.updatedAt = Timestamp::now();
        const qint64 projectId = awaitFuture(first.projectRepoProvider().insert(project));
        for (const Case &c : cases) {
            // The index makes each agent name unique.
            Agent agent = agentNamed(QString::fromLatin1(c.manager) + QString::number(jobs.size()));
            agent.sessionManager = QString::fromLatin1(c.manager);
            Job job;
            job.agentId = awaitFuture(first.agentRepoProvider().insert(agent));
            if (c.withProject) {
                job.projectId = projectId;
            }
            job.startedAt = Timestamp::now();
            job.updatedAt = Timestamp::now();
            const qint64 jobId = awaitFuture(first.jobRepoProvider().insert(job));
            // updateStatus sets the status and the summary the earlier run left behind.
            awaitFuture(first.jobRepoProvider().updateStatus(jobId, QString::fromLatin1(c.status), left));
            jobs.push_back(jobId);
        }
    }
    // Deletions from the first context are processed before the second one opens the same home.
    drain();

    // The second start on the same home: the list's first read already
    // leaves out what no session holds any more.
    AppContext second(contextOptionsIn(home));
    Query<QList<Job>> &running = second.runningJobsProvider();
    auto watch = running.watch([] {});
    ASSERT_TRUE(runUntil([&] { return settled(watch); }));
    QList<qint64> runningIds;
    const QList<Job> listed = watch.state().value();
    for (const Job &job : listed) {
        runningIds << job.id.value_or(-1);
    }
    // The ids are sorted so the check does not depend on the list's order; only the tmux and
    // screen jobs remain.
    std::sort(runningIds.begin(), runningIds.end());
    EXPECT_EQ(runningIds, QList<qint64>({jobs[4], jobs[5]}));
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Case &c = cases[i];
        const std::optional<Job> job = awaitFuture(second.jobRepoProvider().getById(jobs[i]));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->status, QString::fromLatin1(c.statusAfter)) << c.manager << " " << c.status;
        // Jobs that the start did not touch keep the summary the earlier run wrote.
        EXPECT_EQ(job->summary, c.summaryAfter ? QString::fromLatin1(c.summaryAfter) : left)
            << c.manager << " " << c.status;
    }
}
