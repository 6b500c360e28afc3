/*
 * Tests the agent, project and job repositories against a real database opened by DatabaseHelper
 * in a temporary home. Each repository call returns a future that the test waits on. The fixture's
 * sql helper runs raw statements through the same helper to set up states the repositories would
 * not write themselves, such as chosen sort orders, connection times or malformed stored values.
 * The cases cover round trips, ordering rules, joins with agent and project names, cascades on
 * delete, the last-connection maps, how failures surface, and agreement between the fast column
 * readers, the record map and the timestamp parser.
 */
#include "core/database/database_helper.h"
#include "core/repositories/agent_repository.h"
#include "core/repositories/job_repository.h"
#include "core/repositories/project_repository.h"
#include "core/repositories/record_rows.h"

#include "core/database/database_fixtures.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

// Every fixture time lies in March 2024, so tests pick times by day and clock time only.
Timestamp at(int day, int hour = 10, int minute = 0) { return Timestamp::fromParts(2024, 3, day, hour, minute); }

// Fills only the fields an insert needs; the id stays empty so the repository assigns it.
Agent agentNamed(const QString &name) {
    Agent agent;
    agent.name = name;
    agent.agentType = "claude-code";
    agent.host = "build.example";
    agent.username = "dev";
    agent.createdAt = at(1);
    return agent;
}

Project projectNamed(const QString &name, const QString &status, Timestamp updated) {
    Project project;
    project.name = name;
    project.status = status;
    project.createdAt = at(1);
    project.updatedAt = updated;
    return project;
}

// The id stays empty for the insert, and projectId may be absent for a job without a project.
Job jobOf(qint64 agentId, std::optional<qint64> projectId, const QString &status, Timestamp updated) {
    Job job;
    job.agentId = agentId;
    job.projectId = projectId;
    job.status = status;
    job.updatedAt = updated;
    return job;
}

QStringList namesOf(const QList<Agent> &agents) {
    QStringList names;
    for (const Agent &a : agents) names << a.name;
    return names;
}
QStringList namesOf(const QList<Project> &projects) {
    QStringList names;
    for (const Project &p : projects) names << p.name;
    return names;
}
QList<qint64> idsOf(const QList<Job> &jobs) {
    QList<qint64> ids;
    // value_or keeps the list comparable even if a job comes back without an id.
    for (const Job &j : jobs) ids << j.id.value_or(-1);
    return ids;
}

class RepositoriesTest : public ::testing::Test {
protected:
    // Runs a raw statement through database.run and waits for it, so the change is in place before
    // the next repository call.
    void sql(const QString &statement, const SqlArgs &args = {}) {
        awaitFuture(database.run([statement, args](Database &db) { db.execute(statement, args); }));
    }
    // Reads the raw sort_order column that the ordering checks need; first() assumes a row with
    // that id exists.
    qint64 sortOrderOf(qint64 id) {
        return awaitFuture(database.run([id](Database &db) {
            return integerAt(db.select("SELECT sort_order FROM agents WHERE id = ?", {id}).first(), "sort_order");
        }));
    }

    // home is declared first so it exists before database is built, and the repositories are built
    // after the helper they take.
    TempHome home;
    DatabaseHelper database;
    AgentRepository agents{database};
    ProjectRepository projects{database};
    JobRepository jobs{database};
};

} // namespace

TEST_F(RepositoriesTest, AgentsRoundTripAndTheManualOrder) {
    const qint64 first = awaitFuture(agents.insert(agentNamed("first")));
    // The first insert into an empty table gets sort order 0.
    EXPECT_EQ(sortOrderOf(first), 0); // the first agent of an empty table

    Agent full = agentNamed("full");
    full.port = 2222;
    full.altHost = "vpn.example";
    full.altPort = 22022;
    full.sessionManager = "tmux";
    full.legacyScreenColorFix = true;
    full.envVars = "A=1\nB=2";
    full.portForwards = "L 8080 localhost 80";
    full.createdAt = Timestamp::fromParts(2024, 3, 2, 9, 4, 5, 120347);
    const qint64 second = awaitFuture(agents.insert(full));
    const std::optional<Agent> stored = awaitFuture(agents.getById(second));
    ASSERT_TRUE(stored);
    // copyWith(second) is the inserted agent with its new id, so the comparison covers every
    // field, including the microseconds of createdAt.
    EXPECT_EQ(*stored, full.copyWith(second));
    EXPECT_FALSE(awaitFuture(agents.getById(999)));

    // After sort orders 0, 1 and 5 the next is 6; several inserts at once
    // each get their own.
    const qint64 third = awaitFuture(agents.insert(agentNamed("third")));
    sql("UPDATE agents SET sort_order = 5 WHERE id = ?", {third});
    // All three inserts start before any is awaited, and each still gets a distinct next order: 6,
    // 7 and 8.
    QList<QFuture<qint64>> racing;
    for (const char *name : {"r1", "r2", "r3"}) {
        racing << agents.insert(agentNamed(name));
    }
    QList<qint64> orders;
    for (auto &f : racing) orders << sortOrderOf(awaitFuture(f));
    EXPECT_EQ(orders, QList<qint64>({6, 7, 8}));

    // Equal sort orders fall back to the id.
    sql("UPDATE agents SET sort_order = 1");
    EXPECT_EQ(namesOf(awaitFuture(agents.getAll())), QStringList({"first", "full", "third", "r1", "r2", "r3"}));

    // Reordering gives the listed agents their positions; the others keep theirs.
    sql("UPDATE agents SET sort_order = 10 WHERE name = 'r3'");
    // Before the reorder, every agent has order 1 except r3, which has 10. Reordering sets third,
    // first and full to 0, 1 and 2. r1 and r2 keep 1 and follow first by id, so full at 2 comes
    // after them and r3 stays last.
    awaitFuture(agents.reorderAgents({third, first, second}));
    EXPECT_EQ(namesOf(awaitFuture(agents.getAll())), QStringList({"third", "first", "r1", "r2", "full", "r3"}));
    EXPECT_EQ(sortOrderOf(third), 0);
    EXPECT_EQ(sortOrderOf(second), 2);

    // An update writes every field and keeps the order; unknown ids change nothing.
    Agent changed = stored->copyWith();
    changed.name = "renamed";
    changed.altHost.reset();
    awaitFuture(agents.update(changed));
    EXPECT_EQ(*awaitFuture(agents.getById(second)), changed);
    EXPECT_EQ(sortOrderOf(second), 2);
    // An update with an unknown id, or with no id at all, neither throws nor adds a row, so the
    // count stays at 6.
    awaitFuture(agents.update(changed.copyWith(777)));
    awaitFuture(agents.update(agentNamed("no id")));
    EXPECT_EQ(awaitFuture(agents.getAll()).size(), 6);
}

TEST_F(RepositoriesTest, ProjectsActiveFirstThenMostRecentlyUpdated) {
    const struct {
        const char *name;
        const char *status;
        int day;
    } rows[] = {{"old active", "active", 1}, {"archived new", "archived", 20}, {"new active", "active", 10},
                {"paused", "paused", 15},    {"Active cased", "Active", 25}};
    // "Active cased" has status "Active", which is not counted as active. It therefore sorts among
    // the rest by update time, after both active projects, though it is the newest.
    for (const auto &row : rows) {
        awaitFuture(projects.insert(projectNamed(row.name, row.status, at(row.day))));
    }
    EXPECT_EQ(namesOf(awaitFuture(projects.getAll())),
              QStringList({"new active", "old active", "Active cased", "archived new", "paused"}));

    Project project = projectNamed("web", "active", at(3));
    project.projectSlug = "web";
    project.gitCloneUrl = "git@example:web.git";
    const qint64 id = awaitFuture(projects.insert(project));
    project.id = id;
    EXPECT_EQ(*awaitFuture(projects.getById(id)), project);
    // copyWith takes named fields, so only name and updatedAt change and the id is kept.
    Project renamed = project.copyWith({.name = QStringLiteral("site"), .updatedAt = at(4)});
    awaitFuture(projects.update(renamed));
    EXPECT_EQ(*awaitFuture(projects.getById(id)), renamed);
    // After remove, getById yields an empty optional rather than an error.
    awaitFuture(projects.remove(id));
    EXPECT_FALSE(awaitFuture(projects.getById(id)));
}

TEST_F(RepositoriesTest, JobsJoinedWithTheirAgentAndProject) {
    const qint64 alpha = awaitFuture(agents.insert(agentNamed("alpha")));
    const qint64 beta = awaitFuture(agents.insert(agentNamed("beta")));
    const qint64 web = awaitFuture(projects.insert(projectNamed("web", "active", at(1))));
    const qint64 api = awaitFuture(projects.insert(projectNamed("api", "active", at(1))));

    const qint64 j1 = awaitFuture(jobs.insert(jobOf(alpha, web, "running", at(5))));
    const qint64 j2 = awaitFuture(jobs.insert(jobOf(beta, web, "idle", at(7))));
    const qint64 j3 = awaitFuture(jobs.insert(jobOf(beta, std::nullopt, "running", at(6))));
    const qint64 j4 = awaitFuture(jobs.insert(jobOf(alpha, api, "running", at(4))));

    // getRunning returns only running jobs, newest update first: j3 on day 6, j1 on day 5, then j4
    // on day 4. The idle j2 is left out.
    EXPECT_EQ(idsOf(awaitFuture(jobs.getRunning())), QList<qint64>({j3, j1, j4}));
    // getByProject also orders by update time: j2 on day 7 comes before j1 on day 5.
    EXPECT_EQ(idsOf(awaitFuture(jobs.getByProject(web))), QList<qint64>({j2, j1}));
    const Job first = *awaitFuture(jobs.getById(j1));
    EXPECT_EQ(first.agentName, "alpha");
    EXPECT_EQ(first.projectName, "web");
    const Job noProject = *awaitFuture(jobs.getById(j3));
    EXPECT_FALSE(noProject.projectId);
    EXPECT_FALSE(noProject.projectName);

    // An absent summary is stored as NULL; the update time moves on.
    awaitFuture(jobs.updateStatus(j1, "error", QStringLiteral("failed")));
    EXPECT_EQ(awaitFuture(jobs.getById(j1))->summary, "failed");
    awaitFuture(jobs.updateStatus(j1, "idle", std::nullopt));
    const Job updated = *awaitFuture(jobs.getById(j1));
    EXPECT_EQ(updated.status, "idle");
    EXPECT_FALSE(updated.summary);
    EXPECT_GT(updated.updatedAt, at(5));

    // A deleted project leaves its jobs, without project.
    awaitFuture(projects.remove(api));
    const Job orphan = *awaitFuture(jobs.getById(j4));
    EXPECT_FALSE(orphan.projectId);
    EXPECT_FALSE(orphan.projectName);
    EXPECT_TRUE(idsOf(awaitFuture(jobs.getRunning())).contains(j4));

    // A job whose agent row is missing is never returned.
    EXPECT_EQ(awaitFuture(jobs.getRunning()).size(), 2);
    sql("PRAGMA foreign_keys = OFF");
    sql("INSERT INTO jobs (agent_id, status, updated_at) VALUES (99, 'running', '2024-03-09T10:00:00.000')");
    sql("PRAGMA foreign_keys = ON");
    EXPECT_EQ(awaitFuture(jobs.getRunning()).size(), 2);

    // Deleting an agent deletes its jobs.
    awaitFuture(agents.remove(beta));
    EXPECT_FALSE(awaitFuture(jobs.getById(j2)));
    EXPECT_FALSE(awaitFuture(jobs.getById(j3)));
}

TEST_F(RepositoriesTest, LastConnectionTimes) {
    const qint64 alpha = awaitFuture(agents.insert(agentNamed("alpha")));
    const qint64 beta = awaitFuture(agents.insert(agentNamed("beta")));
    const qint64 gamma = awaitFuture(agents.insert(agentNamed("gamma")));
    const qint64 web = awaitFuture(projects.insert(projectNamed("web", "active", at(1))));
    const qint64 api = awaitFuture(projects.insert(projectNamed("api", "active", at(1))));
    // Only jobs with a connected_at count. Alpha's newest is its project-less job on day 9 at
    // 08:30:00.250, and beta's is web on day 7. Gamma never connected, so it is absent. The
    // project map counts only jobs with a project: web gets day 7 from beta, and api, never
    // connected, is absent.
    const struct {
        qint64 agent;
        std::optional<qint64> project;
        const char *connected;
    } rows[] = {
        {alpha, web, "2024-03-05T10:00:00.000"},
        {alpha, std::nullopt, "2024-03-09T08:30:00.250"}, // newest for alpha, but no project
        {beta, web, "2024-03-07T10:00:00.000"},            // newest for web
        {beta, api, nullptr},                              // never connected
        {gamma, std::nullopt, nullptr},
    };
    for (const auto &row : rows) {
        const qint64 id = awaitFuture(jobs.insert(jobOf(row.agent, row.project, "idle", at(1))));
        if (row.connected) {
            // connected_at is written in its stored text form with raw SQL; rows given nullptr
            // keep it null.
            sql("UPDATE jobs SET connected_at = ? WHERE id = ?", {QString(row.connected), id});
        }
    }
    const auto byAgent = awaitFuture(jobs.getLastConnectedByAgent());
    EXPECT_EQ(byAgent.size(), 2);
    EXPECT_EQ(byAgent.value(alpha), Timestamp::fromParts(2024, 3, 9, 8, 30, 0, 250000));
    EXPECT_EQ(byAgent.value(beta), at(7));
    const auto byProject = awaitFuture(jobs.getLastConnectedByProject());
    EXPECT_EQ(byProject.size(), 1);
    EXPECT_EQ(byProject.value(web), at(7));

    const qint64 fresh = awaitFuture(jobs.insert(jobOf(gamma, api, "idle", at(1))));
    const Timestamp before = Timestamp::now();
    // touchConnected stamps a time no earlier than before, which appears in the agent map under
    // gamma and in the project map under api.
    awaitFuture(jobs.touchConnected(fresh));
    EXPECT_GE(awaitFuture(jobs.getLastConnectedByAgent()).value(gamma), before);
    EXPECT_GE(awaitFuture(jobs.getLastConnectedByProject()).value(api), before);
}

TEST_F(RepositoriesTest, FailuresReachTheCaller) {
    const qint64 alpha = awaitFuture(agents.insert(agentNamed("alpha")));
    // A created_at that is not a timestamp makes getAll and getById both fail with AppError,
    // rather than skipping the row.
    sql("UPDATE agents SET created_at = 'yesterday' WHERE id = ?", {alpha});
    EXPECT_THROW(awaitFuture(agents.getAll()), AppError);
    EXPECT_THROW(awaitFuture(agents.getById(alpha)), AppError);

    const qint64 job = awaitFuture(jobs.insert(jobOf(alpha, std::nullopt, "idle", at(1))));
    sql("UPDATE jobs SET connected_at = 'soon' WHERE id = ?", {job});
    EXPECT_THROW(awaitFuture(jobs.getLastConnectedByAgent()), AppError);

    // A statement the engine refuses: a job for an agent that does not exist.
    EXPECT_THROW(awaitFuture(jobs.insert(jobOf(4242, std::nullopt, "idle", at(1)))), DatabaseError);
}

// Job lists are read straight from the statement's columns; whatever form the
// stored values take, a job reads exactly as its row's record map reads (the
// same job, or the same error).
TEST_F(RepositoriesTest, JobsReadAsTheirRecordMapsReadWhateverTheStoredForm) {
    // Non-ASCII names check that both readers decode text columns alike.
    const qint64 agent = awaitFuture(agents.insert(agentNamed(QStringLiteral("Zoë 🚀"))));
    const qint64 project = awaitFuture(projects.insert(projectNamed(QStringLiteral("wéb"), "active", at(1))));
    struct Case {
        const char *what;
        SqlValue projectId;
        SqlValue status;
        SqlValue summary;
        SqlValue startedAt;
        SqlValue updatedAt;
    };
    // none is SQL NULL in the cases below.
    const SqlValue none = nullptr;
    const QString ms = QStringLiteral("2024-03-05T10:04:05.120");
    // The cases span well-formed rows, other timestamp spellings and values of the wrong storage
    // type. For each one, the expected outcome is whatever the record-map path yields: a job or an
    // error message.
    const Case cases[] = {
        {"every field, stored form", project, QStringLiteral("running"), QStringLiteral("claude> ✓ done"), ms, ms},
        {"microseconds", project, QStringLiteral("idle"), none, QStringLiteral("2024-03-05T10:04:05.120347"),
         QStringLiteral("2024-12-31T23:59:59.999999")},
        {"no project, no start", none, QStringLiteral("done"), QString(), none, ms},
        {"a status of its own", none, QStringLiteral("paused"), none, none, ms},
        {"blank for T", none, QStringLiteral("running"), none, QStringLiteral("2024-03-05 10:04:05"), ms},
        {"with a zone", none, QStringLiteral("running"), none, QStringLiteral("2024-03-05T10:04:05.120Z"),
         QStringLiteral("2024-03-05T10:04:05+02:00")},
        {"basic form", none, QStringLiteral("running"), none, none, QStringLiteral("20240305T100405")},
        {"end of the day", none, QStringLiteral("running"), none, none, QStringLiteral("2024-03-05T24:00:00.000")},
        {"leap day", none, QStringLiteral("running"), none, none, QStringLiteral("2024-02-29T00:00:00.000")},
        {"no such day", none, QStringLiteral("running"), none, none, QStringLiteral("2023-02-29T00:00:00.000")},
        {"not a date", none, QStringLiteral("running"), none, QStringLiteral("yesterday"), ms},
        {"fraction not digits", none, QStringLiteral("running"), none, none, QStringLiteral("2024-03-05T10:04:05.12x")},
        {"project id as text", QStringLiteral("web"), QStringLiteral("running"), none, none, ms},
        {"project id as real", 1.5, QStringLiteral("running"), none, none, ms},
        {"start as blob", none, QStringLiteral("running"), none, QByteArray("\x01\x02", 2), ms},
        {"summary as number", none, QStringLiteral("running"), qint64(42), none, ms},
    };
    // Foreign keys are off so project_id can hold text or a real. Each round empties jobs, so the
    // single inserted row is always the first.
    sql("PRAGMA foreign_keys = OFF");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sql("DELETE FROM jobs");
        sql("INSERT INTO jobs (agent_id, project_id, status, summary, started_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
            {agent, c.projectId, c.status, c.summary, c.startedAt, c.updatedAt});
        // The long way: the row as a record map.
        auto expected = awaitFuture(database.run([](Database &db) -> std::pair<std::optional<Job>, QString> {
            const SqlRows rows = db.select(QStringLiteral(
                "SELECT j.*, a.name AS agent_name, p.name AS project_name FROM jobs j "
                "INNER JOIN agents a ON a.id = j.agent_id LEFT JOIN projects p ON p.id = j.project_id"));
            try {
                return {Job::fromMap(recordFromRow(rows.first())), QString()};
            } catch (const Error &error) {
                return {std::nullopt, error.message()};
            }
        }));
        // Turns a list future into its first job or the error message, in the same shape as the
        // record-map result.
        auto read = [](auto future) -> std::pair<std::optional<Job>, QString> {
            try {
                const QList<Job> list = awaitFuture(std::move(future));
                return {list.value(0), QString()};
            } catch (const Error &error) {
                return {std::nullopt, error.message()};
            }
        };
        const auto running = read(jobs.getRunning());
        const auto byProject = read(jobs.getByProject(project));
        // A query is compared only when the row qualifies for it, by status or by project. getById
        // is compared for every readable row.
        if (expected.first) {
            ASSERT_EQ(running.second, QString());
            if (expected.first->status == QLatin1String("running")) {
                EXPECT_EQ(running.first, expected.first);
            }
            if (expected.first->projectId == project) {
                EXPECT_EQ(byProject.first, expected.first);
            }
            const std::optional<Job> byId = awaitFuture(jobs.getById(*expected.first->id));
            EXPECT_EQ(byId, expected.first);
        } else {
            // When the record-map path fails, getRunning must fail with the same message and
            // return no job.
            EXPECT_EQ(running.second, expected.second);
            EXPECT_FALSE(running.first);
        }
    }
    sql("PRAGMA foreign_keys = ON");

    // The last-connection maps read the other forms the same way too.
    sql("DELETE FROM jobs");
    // Connection times with milliseconds, with a blank instead of T and no seconds, or with a zone
    // offset all read in both maps as Timestamp::parse reads them, converted to local time.
    for (const char *connected : {"2024-03-05T10:04:05.120", "2024-03-06 08:00", "2024-03-07T10:00:00+01:00"}) {
        const qint64 id = awaitFuture(jobs.insert(jobOf(agent, project, "idle", at(1))));
        sql("UPDATE jobs SET connected_at = ? WHERE id = ?", {QString::fromLatin1(connected), id});
        EXPECT_EQ(awaitFuture(jobs.getLastConnectedByAgent()).value(agent),
                  Timestamp::parse(QString::fromLatin1(connected)).toLocal())
            << connected;
        EXPECT_EQ(awaitFuture(jobs.getLastConnectedByProject()).value(project),
                  Timestamp::parse(QString::fromLatin1(connected)).toLocal())
            << connected;
        sql("DELETE FROM jobs");
    }
}

// storedTimestamp reads only the exact stored form: a date, T, a time, and a fraction of 3 or 6
// digits. For such text it matches Timestamp::parse, and toString gives the same text back.
TEST(StoredTimestamp, ReadsTheStoredFormAsTheParserDoes) {
    for (const char *text : {"2024-03-05T10:04:05.120", "2024-03-05T10:04:05.120347", "0001-01-01T00:00:00.000",
                             "9999-12-31T23:59:59.999999", "2024-02-29T12:00:00.000", "1970-01-01T00:00:00.000"}) {
        const std::optional<Timestamp> quick = storedTimestamp(QByteArrayView(text));
        ASSERT_TRUE(quick) << text;
        EXPECT_EQ(*quick, Timestamp::parse(QString::fromLatin1(text))) << text;
        EXPECT_EQ(quick->toString(), QString::fromLatin1(text));
    }
    // Any other text yields empty: no fraction, two fraction digits, a blank for T, hour 24, an
    // out-of-range day, month or minute, a zone, a signed year or a comma. The record-map path
    // still reads some of these, as the jobs test above shows.
    for (const char *text : {"2024-03-05T10:04:05", "2024-03-05T10:04:05.12", "2024-03-05 10:04:05.120",
                             "2024-03-05T24:00:00.000", "2023-02-29T00:00:00.000", "2024-13-01T00:00:00.000",
                             "2024-03-05T10:60:00.000", "2024-03-05T10:04:05.120Z", "+12024-03-05T10:04:05.12",
                             "2024-03-05T10:04:05,120"}) {
        EXPECT_FALSE(storedTimestamp(QByteArrayView(text))) << text;
    }
}
