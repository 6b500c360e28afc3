/*
 * Tests the pure model functions behind the current-work list and the job screen, with no database
 * or widgets. The functions cover copying live session summaries into running jobs, sorting agents
 * by last connection, and grouping running jobs per agent, either in one call or in slices through
 * RunningJobsGrouping. They also cover the bell fade, one-line row texts, the connection state,
 * the job screen title and other small helpers, and filtering port-forward statuses. Each test
 * builds plain Job and Agent values with the helpers below and compares the results with values
 * worked out by hand. The long-list test instead compares against a stable sort of its own.
 */
#include "features/current_work/current_work_model.h"
#include "features/current_work/job_detail_model.h"

#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Only differences between times matter here: at(2) lies exactly 2,000,000 microseconds after
// at(0), and negative seconds give times before the base.
Timestamp at(qint64 seconds) { return Timestamp::fromMicrosecondsSinceEpoch(1'700'000'000'000'000LL + seconds * 1'000'000LL); }

// Builds a job with status "running" and no start time; the project and summary stay absent when
// passed as std::nullopt.
Job running(qint64 id, qint64 agentId, std::optional<qint64> projectId, std::optional<QString> summary) {
    Job job;
    job.id = id;
    job.agentId = agentId;
    job.projectId = projectId;
    job.status = QStringLiteral("running");
    job.summary = std::move(summary);
    return job;
}

Agent agent(qint64 id, const QString &name) {
    Agent a;
    a.id = id;
    a.name = name;
    return a;
}

} // namespace

TEST(CurrentWorkModel, SummaryCopiesOnlyWhereTheLiveTextDiffers) {
    // Each session gives an id string, an optional project and an optional live text; judging by
    // the jobs below, the id is matched against a job's agent id together with its project.
    const QList<LiveSession> sessions = {
        {QStringLiteral("1"), std::nullopt, QStringLiteral("compiling")},
        {QStringLiteral("1"), 7, QStringLiteral("same")},
        {QStringLiteral("2"), std::nullopt, QString()},          // empty: no summary
        {QStringLiteral("x3"), std::nullopt, QStringLiteral("n")}, // not a whole number
        {QStringLiteral("4"), std::nullopt, std::nullopt},
    };
    // Only the two sessions of "1" count, one without a project ("compiling") and one of project 7
    // ("same"); the empty text, the id "x3" and the absent text all drop out.
    const LiveSummaries live = liveSummaries(sessions);
    EXPECT_EQ(live.size(), 2);
    const QList<Job> jobs = {
        running(10, 1, std::nullopt, QStringLiteral("Connected to A")), // differs: copied
        running(11, 1, 7, QStringLiteral("same")),                     // equal: none
        running(12, 2, std::nullopt, QStringLiteral("old")),           // no live summary
        running(13, 1, 8, std::nullopt),                               // other project: none
        running(14, 1, std::nullopt, std::nullopt),                    // no stored one: copied
    };
    // Updates come in the order of the jobs: job 10 (stored text differs from "compiling") and
    // then job 14 (no stored text), each carrying the job's status and the live text.
    const QList<SummaryUpdate> updates = summaryUpdates(jobs, live);
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates[0], (SummaryUpdate{10, QStringLiteral("running"), QStringLiteral("compiling")}));
    EXPECT_EQ(updates[1].jobId, 14);
    // With no live summaries nothing is copied, whatever the jobs hold.
    EXPECT_TRUE(summaryUpdates(jobs, {}).isEmpty());
}

TEST(CurrentWorkModel, AgentsSortByLastConnectionAndKeepTheirOrderOtherwise) {
    const QList<Agent> agents = {agent(1, QStringLiteral("never-a")), agent(2, QStringLiteral("old")),
                                 agent(3, QStringLiteral("never-b")), agent(4, QStringLiteral("new")),
                                 agent(5, QStringLiteral("old-too"))};
    // Agent 4 (500) comes first; 2 and 5 tie at 100 and keep their input order; agents 1 and 3
    // have no entry, so they go last, also in input order.
    const QHash<qint64, Timestamp> last = {{2, at(100)}, {4, at(500)}, {5, at(100)}};
    QStringList names;
    for (const Agent &a : sortByLastConnected(agents, last)) {
        names << a.name;
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("new"), QStringLiteral("old"), QStringLiteral("old-too"),
                                  QStringLiteral("never-a"), QStringLiteral("never-b")}));
}

TEST(CurrentWorkModel, AnAgentsRunningJobsStandNewestStartedFirstWhateverTheirUpdates) {
    // Copies the job and sets its start time, or clears it when no seconds are given.
    auto startedAt = [](Job job, std::optional<qint64> seconds) {
        job.startedAt = seconds ? std::optional<Timestamp>(at(*seconds)) : std::nullopt;
        return job;
    };
    // Most recently updated first, as the list reads them.
    const QList<Job> jobs = {
        startedAt(running(1, 1, 7, {}), 100), startedAt(running(2, 2, {}, {}), 50),
        startedAt(running(3, 1, {}, {}), 300), startedAt(running(4, 1, 8, {}), std::nullopt),
        startedAt(running(5, 1, 9, {}), 300), startedAt(running(6, 1, 10, {}), 200),
    };
    // Agent 1's jobs are 1 (start 100), 3 (300), 4 (none), 5 (300) and 6 (200); sorted by start,
    // newest first, this gives 5, 3, 6, 1, 4.
    const QHash<qint64, QList<Job>> groups = groupByAgent(jobs);
    QList<qint64> first;
    for (const Job &job : groups.value(1)) {
        first << *job.id;
    }
    // Same start: the higher id first; no start time: last.
    EXPECT_EQ(first, (QList<qint64>{5, 3, 6, 1, 4}));
    ASSERT_EQ(groups.value(2).size(), 1);

    // The session without a project that "start new session" would make.
    EXPECT_EQ(runningJobWithoutProject(jobs, 1), 3);
    // Agent 2's only job, 2, has no project and is running, so it is the one returned.
    EXPECT_EQ(runningJobWithoutProject(jobs, 2), 2);
    EXPECT_EQ(runningJobWithoutProject(jobs, 9), std::nullopt);
    // Adding running job 7 (start 400) and idle job 8 (start 500) makes 7 the answer for agent 1;
    // the idle job is passed over although it started last.
    QList<Job> two = jobs;
    two.append(startedAt(running(7, 1, {}, {}), 400));
    Job idle = startedAt(running(8, 1, {}, {}), 500);
    idle.status = QStringLiteral("idle");
    two.append(idle);
    EXPECT_EQ(runningJobWithoutProject(two, 1), 7);
}

TEST(CurrentWorkModel, ALongListGroupedInSlicesEndsWholeAndInTheOrderOfOneGo) {
    // 25,000 running jobs of 2,000 agents, as read (most recently updated
    // first): starts that tie, starts missing, agents met in any order.
    QList<Job> jobs;
    // A fixed-seed generator makes the same 25,000 jobs on every run; the shift drops the low
    // eight bits of each value.
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (qint64 id = 1; id <= 25'000; ++id) {
        // Agent ids run from 1 to 2000, so about a dozen jobs fall to each agent, met in no
        // particular order.
        Job job = running(id, 1 + qint64(next() % 2000), std::nullopt, std::nullopt);
        // About one job in ten keeps no start time, and starts lie within 0 to 499 seconds, so
        // ties within an agent are common.
        if (next() % 10 != 0) {
            job.startedAt = at(qint64(next() % 500));
        }
        jobs.append(job);
    }
    // Each agent's jobs as the list shows them, worked out on their own.
    std::map<qint64, std::vector<Job>> byAgent;
    for (const Job &job : jobs) {
        byAgent[job.agentId].push_back(job);
    }
    std::map<qint64, QList<qint64>> expected;
    for (auto &[agentId, group] : byAgent) {
        // The reference order: started jobs before unstarted ones, later starts first, and the
        // higher id first on equal starts.
        std::stable_sort(group.begin(), group.end(), [](const Job &a, const Job &b) {
            if (a.startedAt.has_value() != b.startedAt.has_value()) {
                return a.startedAt.has_value();
            }
            if (a.startedAt && *a.startedAt != *b.startedAt) {
                return a.startedAt->microsecondsSinceEpoch() > b.startedAt->microsecondsSinceEpoch();
            }
            return *a.id > *b.id;
        });
        for (const Job &job : group) {
            expected[agentId] << *job.id;
        }
    }
    // Copies the groups into an ordered map of id lists, so two groupings compare equal regardless
    // of hash iteration order.
    auto idsOf = [](const QHash<qint64, QList<Job>> &groups) {
        std::map<qint64, QList<qint64>> ids;
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            for (const Job &job : it.value()) {
                ids[it.key()] << *job.id;
            }
        }
        return ids;
    };
    EXPECT_EQ(idsOf(groupByAgent(jobs)), expected);

    // The smallest possible step counts for 25,000 jobs: 25,000 / 997 = 25.07 rounds up to 26,
    // 25,000 / 4,000 = 6.25 rounds up to 7, and 30,000 covers all of them in one step.
    const struct {
        qsizetype slice;
        int fewestSteps;
    } cases[] = {{997, 26}, {4000, 7}, {30'000, 1}};
    for (const auto &c : cases) {
        RunningJobsGrouping grouping(jobs);
        int steps = 0;
        // step returns true once the grouping is finished; the cap of 200 stops a grouping that
        // never finishes, and the ++steps after the loop counts the final call.
        while (!grouping.step(c.slice)) {
            ASSERT_LT(++steps, 200) << c.slice;
        }
        ++steps;
        EXPECT_TRUE(grouping.done());
        EXPECT_GE(steps, c.fewestSteps) << c.slice;
        // takeGroups is called only after done(), and the slices must add up to the same per-agent
        // order as groupByAgent gives in one go.
        EXPECT_EQ(idsOf(grouping.takeGroups()), expected) << c.slice;
    }

    // One job at a time, and nothing at all.
    const QList<Job> few = jobs.mid(0, 50);
    RunningJobsGrouping single(few);
    // Starts at 1 because the call that returns true ends the loop without being counted inside
    // it; with a slice of 1, the 50 jobs need at least 50 calls.
    int steps = 1;
    while (!single.step(1)) {
        ++steps;
    }
    EXPECT_GE(steps, 50);
    EXPECT_EQ(idsOf(single.takeGroups()), idsOf(groupByAgent(few)));
    // An empty list is finished on construction, a step on it reports done at once, and it yields
    // no groups.
    RunningJobsGrouping none{QList<Job>()};
    EXPECT_TRUE(none.done());
    EXPECT_TRUE(none.step(10));
    EXPECT_TRUE(none.takeGroups().isEmpty());
}

TEST(CurrentWorkModel, BellFadesOverAMinute) {
    const struct {
        qint64 seconds;
        double opacity;
    } cases[] = {{0, 1.0}, {30, 0.5}, {59, 1.0 / 60}, {60, 0.0}, {61, 0.0}, {-5, 1.0}};
    for (const auto &c : cases) {
        EXPECT_NEAR(bellOpacity(at(0), at(c.seconds)), c.opacity, 1e-9) << c.seconds;
    }
}

TEST(CurrentWorkModel, RowTextsStayOnOneLineAndElapsedNeverGoesNegative) {
    const auto en = lookupAppL10n(LocaleTag(u"en"));
    Job job = running(1, 1, std::nullopt, QStringLiteral("stored"));
    // The markup is kept as literal text, the line separator U+2028 becomes a space, and the BEL
    // and terminal colour escapes are removed, which gives "<b>x</b> yred".
    const QString outside = QStringLiteral("<b>x</b>") + QChar(0x2028) + QStringLiteral("y\x07\x1b[31mred\x1b[0m");
    EXPECT_EQ(jobRowSummary(job, outside), QStringLiteral("<b>x</b> yred"));
    // Without a live text the stored summary shows; with neither, the row has no summary.
    EXPECT_EQ(jobRowSummary(job, std::nullopt), QStringLiteral("stored"));
    job.summary.reset();
    EXPECT_EQ(jobRowSummary(job, std::nullopt), std::nullopt);

    // A job without a start time shows no elapsed text.
    EXPECT_EQ(elapsedDetail(*en, job, at(0)), std::nullopt);
    job.startedAt = at(10);
    // "now" lies 10 s before the start, and the result is clamped to 0 seconds rather than going
    // negative.
    EXPECT_EQ(elapsedDetail(*en, job, at(0)), en->jobElapsedSeconds(0));
    // 125 seconds after the start is shown in whole minutes, so the remaining 5 seconds are
    // dropped and the text reads 2 minutes.
    EXPECT_EQ(elapsedDetail(*en, job, at(10 + 125)), en->jobElapsedMinutes(2));

    Agent a = agent(1, QStringLiteral("n"));
    a.agentType = QStringLiteral("custom");
    a.host = QStringLiteral("box\nnext");
    // The newline in the host becomes a space, and the host is joined to the displayed type with "
    // · ".
    EXPECT_EQ(agentSubtitle(a), a.displayType() + QStringLiteral(" · box next"));
}

TEST(JobScreenModel, StateTitleKeysAndLocations) {
    const struct {
        bool connecting, error, stream, connected;
        JobConnectionState state;
    } states[] = {
        {true, true, true, true, JobConnectionState::connecting},
        {false, true, true, true, JobConnectionState::failed},
        {false, false, false, false, JobConnectionState::notConnected},
        {false, false, true, false, JobConnectionState::attached}, // the tool ended: last screen stays
        {false, false, false, true, JobConnectionState::attached},
    };
    for (const auto &s : states) {
        EXPECT_EQ(jobConnectionState(s.connecting, s.error, s.stream, s.connected), s.state);
    }

    Job job;
    // The fallback title is used only while the job has no agent name; the tab becomes a space,
    // and the project is added after " - " with its markup kept literal.
    EXPECT_EQ(jobScreenTitle(job, QStringLiteral("Terminal")), QStringLiteral("Terminal"));
    job.agentName = QStringLiteral("Box\tOne");
    EXPECT_EQ(jobScreenTitle(job, QStringLiteral("Terminal")), QStringLiteral("Box One"));
    job.projectName = QStringLiteral("<i>web</i>");
    EXPECT_EQ(jobScreenTitle(job, QStringLiteral("Terminal")), QStringLiteral("Box One - <i>web</i>"));

    // These are the default command prefix keys of tmux (Ctrl-B, 0x02) and GNU screen (Ctrl-A,
    // 0x01).
    EXPECT_EQ(windowKeyPrefix(QStringLiteral("tmux")), QStringLiteral("\x02"));
    EXPECT_EQ(windowKeyPrefix(QStringLiteral("screen")), QStringLiteral("\x01"));
    // 32 and 8 are the ends of the range: stepping past them leaves the size unchanged, while
    // inside the range a step moves it by one.
    EXPECT_EQ(stepFontSize(32, 1), 32);
    EXPECT_EQ(stepFontSize(8, -1), 8);
    EXPECT_EQ(stepFontSize(14, 1), 15);

    // An absent or empty slug adds no query; otherwise the slug is percent-encoded, so a space
    // becomes %20 and & becomes %26.
    EXPECT_EQ(viewerLocation(4, std::nullopt), QStringLiteral("/viewer/4"));
    EXPECT_EQ(viewerLocation(4, QString()), QStringLiteral("/viewer/4"));
    EXPECT_EQ(viewerLocation(4, QStringLiteral("a b&c")), QStringLiteral("/viewer/4?projectSlug=a%20b%26c"));

    // An absent or empty message falls back to the generic English text.
    EXPECT_EQ(failureText(std::nullopt), QStringLiteral("Connection failed"));
    EXPECT_EQ(failureText(QString()), QStringLiteral("Connection failed"));
    const QString longText(10000, QLatin1Char('e'));
    const QString cut = failureText(longText);
    // A long message is cut to exactly failureTextLimit characters, with the ellipsis as the last
    // one; a 4096-character message stays whole, so the limit is above 4096.
    EXPECT_EQ(cut.size(), failureTextLimit);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
    EXPECT_EQ(failureText(QString(4096, QLatin1Char('e'))).size(), 4096);
}

TEST(JobScreenModel, ForwardStatusesOfTheSessionOnly) {
    // The two forwards differ in direction and ports; statusOfForward below matches a status by
    // the whole forward.
    const PortForward web(PortForwardDirection::local, QString(), 8080, QStringLiteral("localhost"), 80);
    const PortForward db(PortForwardDirection::remote, QString(), 5432, QStringLiteral("localhost"), 5432);
    auto status = [](const PortForward &f, const QString &key, ForwardState state) {
        return ForwardStatus{1, QStringLiteral("a"), key, f, state, std::nullopt, std::nullopt};
    };
    const QList<ForwardStatus> all = {status(web, QStringLiteral("a"), ForwardState::active),
                                      status(db, QStringLiteral("a_proj"), ForwardState::failed),
                                      status(db, QStringLiteral("a"), ForwardState::active)};
    // The session key must match exactly: "a_proj" begins with "a" but is left out.
    const QList<ForwardStatus> mine = statusesOfSession(all, QStringLiteral("a"));
    EXPECT_EQ(mine.size(), 2);
    EXPECT_FALSE(forwardsNeedAttention(mine)); // the other session's failure does not count
    EXPECT_TRUE(forwardsNeedAttention(statusesOfSession(all, QStringLiteral("a_proj"))));
    EXPECT_EQ(statusOfForward(mine, db)->state, ForwardState::active);
    // Changing only the bind port gives a forward with no status in the list.
    EXPECT_FALSE(statusOfForward(mine, web.copyWith({.bindPort = 8081})).has_value());
}
