/*
 * Tests how Agent, Project and Job records convert to and from RecordMap, an insertion-ordered map
 * of column names to RecordValue cells holding null, an integer or text. fromMap fills defaults
 * for null or absent optional columns. It throws AppError with a message naming the record type
 * and the column when a value is missing, of the wrong type, out of range or not a date. toMap
 * writes columns in a fixed order and leaves out "id" when it is unset. Timestamps are read under
 * a CET/CEST zone set once for the suite, so zoned inputs become local readings of the same
 * instant.
 */
#include "core/models/agent.h"
#include "core/models/job.h"
#include "core/models/project.h"
#include "lib/async/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

class RecordsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The POSIX rule is CET with summer time (CEST) between the last Sundays of March and
        // October; tzset makes the C library's local time follow it before any test runs.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
};

// A default-constructed RecordValue is the null cell; as a value in a row it stands for SQL NULL.
const RecordValue null;
RecordValue num(qint64 v) { return v; }
RecordValue str(const char *v) { return QString::fromUtf8(v); }

// A complete agent row in the column order toMap uses, plus sort_order. port_forwards is not in
// the parse form, and screen_name has blanks around it; toMap must return both unchanged, so both
// are kept as raw text.
RecordMap agentRow() {
    return {{"id", num(3)},
            {"name", str("Build Box")},
            {"agent_type", str("claude-code")},
            {"host", str("10.0.0.5")},
            {"port", num(2222)},
            {"username", str("dev")},
            {"alt_host", str("vpn.example")},
            {"alt_port", num(22)},
            {"alt_username", null},
            {"session_manager", str("tmux")},
            {"legacy_screen_color_fix", num(0)},
            {"screen_name", str(" box ")},
            {"tool", str("claude")},
            {"env_vars", str("A=1\nB=2")},
            {"start_script", null},
            {"end_script", str("echo bye")},
            {"port_forwards", str("L 8080 localhost 80")},
            {"created_at", str("2025-03-07T09:04:05.120347")},
            {"sort_order", num(5)}};
}

// Returns the AppError's display text, or a fixed marker when the read succeeds, so an unexpected
// success fails the comparison with readable output; other exception types propagate.
QString errorOf(const std::function<void()> &read) {
    try {
        read();
    } catch (const AppError &e) {
        return e.displayText();
    }
    return QStringLiteral("(no error)");
}

} // namespace

TEST_F(RecordsTest, AgentRowRoundTripsInColumnOrder) {
    const Agent agent = Agent::fromMap(agentRow());
    EXPECT_EQ(agent.id, 3);
    EXPECT_EQ(agent.name, QStringLiteral("Build Box"));
    EXPECT_EQ(agent.port, 2222);
    EXPECT_EQ(agent.altUsername, std::nullopt);
    EXPECT_EQ(agent.screenName, QStringLiteral(" box "));
    // The microseconds part of created_at is kept, not cut to milliseconds.
    EXPECT_EQ(agent.createdAt, Timestamp::fromParts(2025, 3, 7, 9, 4, 5, 120347));

    RecordMap expected = agentRow();
    expected.remove(u"sort_order"); // belongs to the repository
    // RecordMap equality depends on key order, so this also checks that toMap writes the columns
    // in row order.
    EXPECT_EQ(agent.toMap(), expected);
    EXPECT_EQ(Agent::fromMap(agent.toMap()), agent);

    // Without an id there is no "id" key at all.
    Agent fresh = agent;
    fresh.id.reset();
    const RecordMap map = fresh.toMap();
    EXPECT_FALSE(map.contains(u"id"));
    // With the id gone, "name" becomes the first key.
    EXPECT_EQ(map.keys().first(), QStringLiteral("name"));
    EXPECT_EQ(map.size(), expected.size() - 1);
}

TEST_F(RecordsTest, AgentDefaultsForNullOrMissingValues) {
    // The row has no id, alt_* columns, tool or scripts, and gives explicit nulls for port,
    // session_manager and the legacy flag.
    RecordMap row{{"name", str("a")}, {"agent_type", str("aider")}, {"host", str("h")},
                  {"username", str("u")}, {"created_at", str("2025-01-01T00:00:00.000")},
                  {"port", null}, {"session_manager", null}, {"legacy_screen_color_fix", null}};
    Agent agent = Agent::fromMap(row);
    EXPECT_EQ(agent.id, std::nullopt);
    // Null port and absent alt_port both default to 22, and the session manager defaults to
    // "screen".
    EXPECT_EQ(agent.port, 22);
    EXPECT_EQ(agent.altPort, 22);
    EXPECT_EQ(agent.sessionManager, QStringLiteral("screen"));
    EXPECT_FALSE(agent.legacyScreenColorFix);
    EXPECT_EQ(agent.tool, std::nullopt);

    // Absent optional columns are written as explicit null keys, and booleans are written as 0 or
    // 1.
    const RecordMap written = agent.toMap();
    EXPECT_EQ(written.value(u"alt_host"), null);
    EXPECT_TRUE(written.contains(u"alt_host"));
    EXPECT_EQ(written.value(u"legacy_screen_color_fix"), num(0));

    // Any nonzero integer, including -1, reads as true and is written back as 1.
    for (auto [stored, expected] : {std::pair{0, false}, {1, true}, {2, true}, {-1, true}}) {
        row.set("legacy_screen_color_fix", num(stored));
        agent = Agent::fromMap(row);
        EXPECT_EQ(agent.legacyScreenColorFix, expected) << stored;
        EXPECT_EQ(agent.toMap().value(u"legacy_screen_color_fix"), num(expected ? 1 : 0));
    }
}

TEST_F(RecordsTest, MalformedMapsFailWithAClearMessage) {
    struct Case {
        const char *key;
        RecordValue value; // null removes the key
        const char *expected;
    } cases[] = {
        {"name", null, "Exception: Agent: \"name\" is missing"},
        {"agent_type", null, "Exception: Agent: \"agent_type\" is missing"},
        {"created_at", null, "Exception: Agent: \"created_at\" is missing"},
        {"port", str("22"), "Exception: Agent: \"port\" must be an integer, got \"22\""},
        {"id", str("3"), "Exception: Agent: \"id\" must be an integer, got \"3\""},
        {"legacy_screen_color_fix", str("true"),
         "Exception: Agent: \"legacy_screen_color_fix\" must be an integer, got \"true\""},
        {"host", num(7), "Exception: Agent: \"host\" must be a text, got 7"},
        {"tool", num(1), "Exception: Agent: \"tool\" must be a text, got 1"},
        {"alt_port", num(qint64(1) << 40), "Exception: Agent: \"alt_port\" is out of range, got 1099511627776"},
        {"created_at", str("yesterday"), "Exception: Agent: \"created_at\" is not a valid date, got \"yesterday\""},
    };
    // For the null cases the key is first removed and then set to null; both must give the same
    // "is missing" message.
    for (const auto &c : cases) {
        RecordMap row = agentRow();
        const QString key = QString::fromUtf8(c.key);
        if (isNull(c.value)) {
            row.remove(key);
            EXPECT_EQ(errorOf([&] { Agent::fromMap(row); }), QString::fromUtf8(c.expected)) << c.key;
            row.set(key, null); // null reads as missing
        } else {
            row.set(key, c.value);
        }
        EXPECT_EQ(errorOf([&] { Agent::fromMap(row); }), QString::fromUtf8(c.expected)) << c.key;
    }
    // Only name and created_at are given, and updated_at is the column reported.
    EXPECT_EQ(errorOf([] { Project::fromMap({{"name", str("p")}, {"created_at", str("2025-01-01")}}); }),
              QStringLiteral("Exception: Project: \"updated_at\" is missing"));
    EXPECT_EQ(errorOf([] { Job::fromMap({{"agent_id", str("1")}, {"updated_at", str("2025-01-01")}}); }),
              QStringLiteral("Exception: Job: \"agent_id\" must be an integer, got \"1\""));
    // Empty text is a value, not null, so started_at fails as an invalid date instead of reading
    // as absent.
    EXPECT_EQ(errorOf([] {
                  Job::fromMap({{"agent_id", num(1)}, {"updated_at", str("2025-01-01")}, {"started_at", str("")}});
              }),
              QStringLiteral("Exception: Job: \"started_at\" is not a valid date, got \"\""));
}

TEST_F(RecordsTest, ZonedTimesAreKeptAsTheLocalReadingOfTheSameInstant) {
    RecordMap row = agentRow();
    row.set("created_at", str("2025-07-01T12:00:00Z"));
    const Agent agent = Agent::fromMap(row);
    EXPECT_FALSE(agent.createdAt.isUtc());
    // Noon UTC in summer is 14:00 under CEST's two-hour offset; the value is kept as local time,
    // and the instant does not change.
    EXPECT_EQ(agent.toMap().value(u"created_at"), str("2025-07-01T14:00:00.000"));
    EXPECT_EQ(agent.createdAt.microsecondsSinceEpoch(),
              Timestamp::parse(u"2025-07-01T12:00:00Z").microsecondsSinceEpoch());

    const Project project = Project::fromMap(
        {{"name", str("p")}, {"created_at", str("2025-01-15")}, {"updated_at", str("2025-01-15T10:00:00-05:00")}});
    EXPECT_EQ(project.toMap().value(u"created_at"), str("2025-01-15T00:00:00.000"));
    EXPECT_EQ(project.toMap().value(u"updated_at"), str("2025-01-15T16:00:00.000"));
}

TEST_F(RecordsTest, ProjectMapFormAndCopies) {
    // The row is listed in toMap's column order, so toMap can reproduce it exactly.
    const RecordMap row{{"id", num(9)},
                        {"name", str("Web")},
                        {"project_slug", str("web")},
                        {"description", str("Front end")},
                        {"project_directory", str("~/src/web")},
                        {"git_clone_url", null},
                        {"status", str("archived")},
                        {"created_at", str("2025-03-07T09:04:05.120")},
                        {"updated_at", str("2025-03-08T10:00:00.000")}};
    const Project project = Project::fromMap(row);
    EXPECT_EQ(project.toMap(), row);
    EXPECT_EQ(project.status, QStringLiteral("archived"));

    RecordMap noStatus = row;
    noStatus.remove(u"status");
    // A missing status defaults to "active".
    EXPECT_EQ(Project::fromMap(noStatus).status, QStringLiteral("active"));

    // Absent and null arguments keep the field; status and createdAt are always kept.
    const Timestamp later = Timestamp::fromParts(2025, 4, 1, 8);
    const Project same = project.copyWith({.description = std::nullopt});
    EXPECT_EQ(same, project);
    const Project changed = project.copyWith(
        {.id = 10, .name = QStringLiteral("Web 2"), .gitCloneUrl = QStringLiteral("git@h:web.git"), .updatedAt = later});
    EXPECT_EQ(changed.id, 10);
    EXPECT_EQ(changed.name, QStringLiteral("Web 2"));
    EXPECT_EQ(changed.description, QStringLiteral("Front end"));
    EXPECT_EQ(changed.gitCloneUrl, QStringLiteral("git@h:web.git"));
    EXPECT_EQ(changed.updatedAt, later);
    EXPECT_EQ(changed.status, project.status);
    EXPECT_EQ(changed.createdAt, project.createdAt);
}

TEST_F(RecordsTest, JobMapForm) {
    // A null status reads as "idle"; connected_at, agent_name and project_name are read from the
    // row but are not among the columns toMap writes.
    const Job job = Job::fromMap({{"id", num(4)},
                                  {"agent_id", num(3)},
                                  {"project_id", null},
                                  {"status", null},
                                  {"summary", str("Starting...")},
                                  {"started_at", null},
                                  {"updated_at", str("2025-03-07T09:04:05.000001")},
                                  {"connected_at", str("2025-03-07T09:04:06.000")},
                                  {"agent_name", str("Build Box")},
                                  {"project_name", null}});
    EXPECT_EQ(job.status, QStringLiteral("idle"));
    EXPECT_EQ(job.startedAt, std::nullopt);
    EXPECT_EQ(job.projectId, std::nullopt);
    EXPECT_EQ(job.agentName, QStringLiteral("Build Box"));
    EXPECT_EQ(job.toMap(), (RecordMap{{"id", num(4)},
                                      {"agent_id", num(3)},
                                      {"project_id", null},
                                      {"status", str("idle")},
                                      {"summary", str("Starting...")},
                                      {"started_at", null},
                                      {"updated_at", str("2025-03-07T09:04:05.000001")}}));

    Job running = job;
    running.id.reset();
    running.projectId = 8;
    running.status = QStringLiteral("running");
    running.startedAt = Timestamp::fromParts(2025, 3, 7, 9);
    const RecordMap written = running.toMap();
    // With the id reset, the "id" key is left out and the other six columns keep their order.
    EXPECT_EQ(written.keys(), QStringList({"agent_id", "project_id", "status", "summary", "started_at", "updated_at"}));
    EXPECT_EQ(written.value(u"project_id"), num(8));
    // A started_at without a fractional part is written with .000 milliseconds.
    EXPECT_EQ(written.value(u"started_at"), str("2025-03-07T09:00:00.000"));
}

TEST_F(RecordsTest, SmallOperations) {
    // Two known agent types get a short display name; the match is case-sensitive, and any other
    // type, including an empty one, is shown unchanged.
    for (auto [type, shown] : {std::pair{"claude-code", "claude"}, {"openai-codex", "codex"}, {"aider", "aider"},
                               {"custom", "custom"}, {"Claude-Code", "Claude-Code"}, {"", ""}}) {
        Agent agent;
        agent.agentType = QString::fromUtf8(type);
        EXPECT_EQ(agent.displayType(), QString::fromUtf8(shown)) << type;
    }
    EXPECT_EQ(Agent::defaultEnvVars(QStringLiteral("de_DE")),
              QStringLiteral("TERM=xterm-256color\nCOLORTERM=truecolor\nLANG=de_DE.UTF-8\nLC_ALL=de_DE.UTF-8"));

    Agent agent = Agent::fromMap(agentRow());
    EXPECT_EQ(agent.copyWith(), agent);
    // copyWith with an argument replaces only the id; everything else equals the source.
    const Agent moved = agent.copyWith(42);
    EXPECT_EQ(moved.id, 42);
    agent.id = 42;
    EXPECT_EQ(moved, agent);

    // slugify lowercases, turns each run of other characters into one underscore and trims
    // underscores at both ends. "Ünïcode" drops the leading Ü, makes ï an underscore and gives
    // "n_code"; "日本 app" becomes "app".
    for (auto [name, slug] : {std::pair{"My App 2!", "my_app_2"}, {"  --Hello--World--  ", "hello_world"},
                              {"Ünïcode", "n_code"}, {"!!!", ""}, {"", ""}, {"a__b", "a_b"}, {"ABC_def", "abc_def"},
                              {"x\ty\nz", "x_y_z"}, {"日本 app", "app"}}) {
        EXPECT_EQ(Project::slugify(QString::fromUtf8(name)), QString::fromUtf8(slug)) << name;
    }
}

TEST(RecordMapTest, KeepsOrderAndReplacesInPlace) {
    RecordMap map{{"b", num(1)}, {"a", str("x")}};
    // set appends a new key at the end but replaces an existing key in place, so "b" stays first.
    map.set("c", null);
    map.set("b", str("y"));
    EXPECT_EQ(map.keys(), QStringList({"b", "a", "c"}));
    EXPECT_EQ(map.value(u"b"), str("y"));
    EXPECT_TRUE(map.contains(u"c"));
    EXPECT_EQ(map.find(u"missing"), nullptr);
    EXPECT_TRUE(isNull(map.value(u"missing")));
    // remove reports whether the key was there, and a key set again after removal goes to the end.
    EXPECT_TRUE(map.remove(u"b"));
    EXPECT_FALSE(map.remove(u"b"));
    map.set("b", num(2));
    EXPECT_EQ(map.keys(), QStringList({"a", "c", "b"}));
    // Same entries in a different order compare unequal.
    EXPECT_NE(map, (RecordMap{{"c", null}, {"a", str("x")}, {"b", num(2)}}));
}
