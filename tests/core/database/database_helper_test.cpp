/*
 * Tests DatabaseHelper against SQLite files inside a temporary home: creating a new file at
 * user_version 9, upgrading hand-built files of versions 1, 3 and 8 with their rows kept, file
 * modes, rollback and retry after failures, waiting on another connection's lock, and queued work
 * finishing on destruction. makeFixture writes old tables and rows through a raw connection of the
 * test's own. Results are checked through a second raw connection, so they show what is stored in
 * the file and not only what the helper reports.
 */
#include "core/database/database_helper.h"
#include "core/database/schema.h"

#include "core/database/database_fixtures.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <set>

#include <sys/stat.h>

namespace {

// Column order of the version 9 tables. A new file is compared in this order; upgraded files only
// as sets, because columns added later (such as port_forwards after created_at) land at the end
// rather than in this order.
const QStringList kAgentColumns = {
    "id", "name", "agent_type", "host", "port", "username", "alt_host", "alt_port", "alt_username",
    "session_manager", "legacy_screen_color_fix", "screen_name", "tool", "env_vars", "start_script",
    "end_script", "port_forwards", "sort_order", "created_at"};
const QStringList kProjectColumns = {"id", "name", "project_slug", "description", "project_directory",
                                     "git_clone_url", "status", "created_at", "updated_at"};
const QStringList kJobColumns = {"id", "agent_id", "project_id", "status", "summary",
                                 "started_at", "connected_at", "updated_at"};

// Turns a column list into a set, so two lists match whatever their order.
std::set<QString> asSet(const QStringList &list) { return {list.begin(), list.end()}; }

// The tables as older versions of the application created them.
QStringList historicSchema(int version) {
    // Jobs table shared by versions 1 and 3; it has no connected_at column.
    const QString jobsV1 =
        "CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "agent_id INTEGER NOT NULL REFERENCES agents(id) ON DELETE CASCADE, "
        "project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL, "
        "status TEXT NOT NULL DEFAULT 'idle', summary TEXT, started_at TEXT, updated_at TEXT NOT NULL)";
    // Only versions 1, 3 and 8 have tables here. Any other version gets the empty list at the end,
    // and addRows would then fail for want of tables.
    switch (version) {
    case 1:
        return {"CREATE TABLE agents (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                "agent_type TEXT NOT NULL, host TEXT NOT NULL, port INTEGER DEFAULT 22, "
                "username TEXT NOT NULL, tool TEXT, created_at TEXT NOT NULL)",
                "CREATE TABLE projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                "description TEXT, status TEXT DEFAULT 'active', created_at TEXT NOT NULL, "
                "updated_at TEXT NOT NULL)",
                jobsV1, "PRAGMA user_version = 1"};
    case 3:
        return {"CREATE TABLE agents (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                "agent_type TEXT NOT NULL, host TEXT NOT NULL, port INTEGER DEFAULT 22, "
                "username TEXT NOT NULL, alt_host TEXT, alt_port INTEGER DEFAULT 22, alt_username TEXT, "
                "screen_name TEXT, tool TEXT, env_vars TEXT, start_script TEXT, end_script TEXT, "
                "created_at TEXT NOT NULL)",
                "CREATE TABLE projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                "description TEXT, project_directory TEXT, git_clone_url TEXT, status TEXT DEFAULT 'active', "
                "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
                jobsV1, "PRAGMA user_version = 3"};
    case 8:
        return {"CREATE TABLE agents (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                "agent_type TEXT NOT NULL, host TEXT NOT NULL, port INTEGER DEFAULT 22, "
                "username TEXT NOT NULL, alt_host TEXT, alt_port INTEGER DEFAULT 22, alt_username TEXT, "
                "session_manager TEXT DEFAULT 'screen', legacy_screen_color_fix INTEGER DEFAULT 0, "
                "screen_name TEXT, tool TEXT, env_vars TEXT, start_script TEXT, end_script TEXT, "
                "sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL)",
                "CREATE TABLE projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                "project_slug TEXT, description TEXT, project_directory TEXT, git_clone_url TEXT, "
                "status TEXT DEFAULT 'active', created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
                "CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                "agent_id INTEGER NOT NULL REFERENCES agents(id) ON DELETE CASCADE, "
                "project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL, "
                "status TEXT NOT NULL DEFAULT 'idle', summary TEXT, started_at TEXT, connected_at TEXT, "
                "updated_at TEXT NOT NULL)",
                "PRAGMA user_version = 8"};
    }
    return {};
}

// Three agents (ids 1, 2 and 5), two projects and three jobs, written with the
// columns every old version has.
void addRows(Database &db, int version) {
    // Agent ids skip 3 and 4, so an id differs from the row's position. A sort order derived from
    // ids gives 1, 2, 5, where one taken from row positions would give 1, 2, 3.
    executeAll(db, {
        "INSERT INTO agents (id, name, agent_type, host, port, username, tool, created_at) VALUES "
        "(1, 'alpha', 'claude-code', 'h1', 22, 'u1', 'claude', '2024-01-01T10:00:00.000'), "
        "(2, 'beta', 'aider', 'h2', 2222, 'u2', NULL, '2024-01-02T10:00:00.000'), "
        "(5, 'gamma', 'custom', 'h5', 22, 'u5', 'bash', '2024-01-03T10:00:00.000')",
        "INSERT INTO projects (id, name, description, status, created_at, updated_at) VALUES "
        "(1, 'web', 'site', 'active', '2024-01-01T10:00:00.000', '2024-01-05T10:00:00.000'), "
        "(2, 'api', NULL, 'archived', '2024-01-02T10:00:00.000', '2024-01-06T10:00:00.000')",
        "INSERT INTO jobs (id, agent_id, project_id, status, summary, updated_at) VALUES "
        "(1, 1, 1, 'running', 'one', '2024-01-07T10:00:00.000'), "
        "(2, 2, 1, 'idle', NULL, '2024-01-07T11:00:00.000'), "
        "(3, 5, 2, 'error', 'three', '2024-01-07T12:00:00.000')",
    });
    // Only fixtures whose agents table has sort_order (here version 8) get stored orders. Orders
    // 7, 3 and 4 differ from the ids, so the test can tell kept values from derived ones.
    if (version >= 4) {
        executeAll(db, {"UPDATE agents SET sort_order = 7 WHERE id = 1", "UPDATE agents SET sort_order = 3 WHERE id = 2",
                        "UPDATE agents SET sort_order = 4 WHERE id = 5"});
    }
}

void makeFixture(const QString &path, int version) {
    // Creates the parent directory first, since the raw open may create the file but not its
    // directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto db = openRaw(path);
    executeAll(*db, historicSchema(version));
    addRows(*db, version);
}

// The home is declared before path, so it is set up first and defaultDatabasePath resolves inside
// the temporary home.
class DatabaseHelperTest : public ::testing::Test {
protected:
    TempHome home;
    QString path = DatabaseHelper::defaultDatabasePath();
};

} // namespace

TEST_F(DatabaseHelperTest, NewFileGetsTheCurrentTablesDirectly) {
    // The default file lies under the home's data directory, in a quorvane folder.
    EXPECT_TRUE(path.startsWith(home.dataDir() + "/quorvane/"));
    DatabaseHelper helper;
    awaitFuture(helper.database());
    ASSERT_TRUE(QFile::exists(path));

    auto db = openRaw(path);
    // 9 is the version a new file is created at directly, not reached by upgrade steps.
    EXPECT_EQ(db->userVersion(), 9);
    // Compared in order: a new file gets its columns exactly as declared.
    EXPECT_EQ(columnsOf(*db, "agents"), kAgentColumns);
    EXPECT_EQ(columnsOf(*db, "projects"), kProjectColumns);
    EXPECT_EQ(columnsOf(*db, "jobs"), kJobColumns);
    // Defaults and constraints as declared.
    SqlRows info = db->select("SELECT name, dflt_value, \"notnull\" FROM pragma_table_info('agents') "
                              "WHERE dflt_value IS NOT NULL ORDER BY cid");
    QStringList defaults;
    for (const SqlRow &row : info) {
        defaults << textAt(row, "name") + "=" + textAt(row, "dflt_value");
    }
    // dflt_value holds the default as written in the declaration, so the text default keeps its
    // quotes while the numbers do not.
    EXPECT_EQ(defaults, QStringList({"port=22", "alt_port=22", "session_manager='screen'",
                                     "legacy_screen_color_fix=0", "sort_order=0"}));
    // Sorted by the referencing column, so agent_id comes before project_id.
    SqlRows keys = db->select("SELECT \"table\", \"from\", on_delete FROM pragma_foreign_key_list('jobs') ORDER BY \"from\"");
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(textAt(keys[0], "from") + ":" + textAt(keys[0], "on_delete"), "agent_id:CASCADE");
    EXPECT_EQ(textAt(keys[1], "from") + ":" + textAt(keys[1], "on_delete"), "project_id:SET NULL");
}

namespace {
// Gives the permission bits of a path, or -1 if it does not exist. lstat reports on a symbolic
// link itself rather than its target.
int modeOf(const QString &file) {
    struct stat info {};
    if (::lstat(QFile::encodeName(file).constData(), &info) != 0) {
        return -1;
    }
    return int(info.st_mode & 07777);
}
} // namespace

// The directory, the file and the journal beside it are the owner's alone from
// the first byte, whatever the umask; wider modes an earlier version left are
// taken back at the next start.
TEST_F(DatabaseHelperTest, TheDatabaseIsReadableByItsOwnerOnly) {
    const QString directory = QFileInfo(path).absolutePath();
    // The rollback journal SQLite keeps beside the file while a write transaction is open.
    const QString journal = path + QStringLiteral("-journal");
    {
        // With umask 0, nothing masks the modes the helper asks for, so the permissions checked
        // below must come from the helper itself.
        const mode_t before = ::umask(0);
        DatabaseHelper helper;
        // The journal's mode is read while the transaction is still open, because the journal
        // exists only while that write is pending.
        const int journalMode = awaitFuture(helper.run([&](Database &db) {
            db.execute("BEGIN");
            db.execute("INSERT INTO projects (name, created_at, updated_at) VALUES ('p', 'x', 'x')");
            const int mode = modeOf(journal);
            db.execute("ROLLBACK");
            return mode;
        }));
        ::umask(before);
        EXPECT_EQ(modeOf(directory), 0700);
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_EQ(journalMode, 0600);
    }

    // Widens the directory, the file and a leftover journal, as an earlier version might have left
    // them, to check they are narrowed again.
    ASSERT_EQ(::chmod(QFile::encodeName(directory).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    QFile leftOver(journal);
    ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly));
    leftOver.close();
    ASSERT_EQ(::chmod(QFile::encodeName(journal).constData(), 0644), 0);
    DatabaseHelper helper;
    // Handing over any work makes the helper open the file, and the modes are tightened on that
    // opening.
    EXPECT_EQ(awaitFuture(helper.run([](Database &db) { return db.userVersion(); })), 9);
    EXPECT_EQ(modeOf(directory), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(journal), 0600);
}

TEST_F(DatabaseHelperTest, OldFilesAreUpgradedWithEveryRowKept) {
    // One round for each old layout; SCOPED_TRACE tags each failure with the version it came from.
    for (int version : {1, 3, 8}) {
        SCOPED_TRACE(version);
        const QString file = home.file(QStringLiteral("v%1/quorvane.db").arg(version));
        makeFixture(file, version);
        // Each version gets its own file, passed in place of the default path.
        DatabaseHelper helper(file);

        // Hand over several pieces of work at once: they run in order.
        auto opened = helper.database();
        auto agents = helper.run([](Database &db) { return db.select("SELECT * FROM agents ORDER BY id"); });
        auto foreignKeys = helper.run([](Database &db) { return db.select("PRAGMA foreign_keys"); });
        awaitFuture(opened);
        const SqlRows agentRows = awaitFuture(agents);
        // foreign_keys is a setting of each connection, not of the file, so 1 here shows the
        // helper turns it on for its own connection.
        EXPECT_EQ(integerAt(awaitFuture(foreignKeys).first(), "foreign_keys"), 1);

        {
            // The raw connection is closed again when this block ends, before the helper does more
            // work.
            auto db = openRaw(file);
            EXPECT_EQ(db->userVersion(), 9);
            EXPECT_EQ(asSet(columnsOf(*db, "agents")), asSet(kAgentColumns));
            EXPECT_EQ(asSet(columnsOf(*db, "projects")), asSet(kProjectColumns));
            EXPECT_EQ(asSet(columnsOf(*db, "jobs")), asSet(kJobColumns));
            EXPECT_EQ(db->select("SELECT id FROM projects").size(), 2);
            EXPECT_EQ(db->select("SELECT id FROM jobs").size(), 3);
        }

        ASSERT_EQ(agentRows.size(), 3);
        const QList<qint64> ids = {1, 2, 5};
        const QList<qint64> storedOrder = {7, 3, 4};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(integerAt(agentRows[i], "id"), ids[i]);
            // Files from before the manual order get their row ids as order.
            EXPECT_EQ(integerAt(agentRows[i], "sort_order"), version < 4 ? ids[i] : storedOrder[i]);
            EXPECT_TRUE(isNullAt(agentRows[i], "port_forwards"));
        }
        EXPECT_EQ(textAt(agentRows[1], "name"), "beta");
        EXPECT_EQ(integerAt(agentRows[1], "port"), 2222);
        // Version 1 tables lacked these columns, so the upgrade must fill them with their declared
        // defaults.
        if (version == 1) {
            EXPECT_EQ(integerAt(agentRows[0], "alt_port"), 22);
            EXPECT_EQ(textAt(agentRows[0], "session_manager"), "screen");
            EXPECT_EQ(integerAt(agentRows[0], "legacy_screen_color_fix"), 0);
        }

        // The foreign-key rules hold on the upgraded file.
        awaitFuture(helper.run([](Database &db) {
            // Deleting agent 1 cascades to job 1. Deleting project 2 sets job 3's project_id to
            // NULL. That leaves jobs 2 and 3, as checked below.
            db.execute("DELETE FROM agents WHERE id = ?", {qint64(1)});
            db.execute("DELETE FROM projects WHERE id = ?", {qint64(2)});
        }));
        const SqlRows jobs = awaitFuture(helper.run([](Database &db) {
            return db.select("SELECT id, project_id FROM jobs ORDER BY id");
        }));
        ASSERT_EQ(jobs.size(), 2);
        EXPECT_EQ(integerAt(jobs[0], "id"), 2);
        EXPECT_EQ(integerAt(jobs[0], "project_id"), 1);
        EXPECT_EQ(integerAt(jobs[1], "id"), 3);
        EXPECT_TRUE(isNullAt(jobs[1], "project_id"));
    }
}

TEST_F(DatabaseHelperTest, FileOfANewerVersionIsLeftAsItIs) {
    makeFixture(path, 8);
    // The tables stay those of version 8, while the version number in the file claims 12.
    openRaw(path)->execute("PRAGMA user_version = 12");
    DatabaseHelper helper;
    awaitFuture(helper.database());
    auto db = openRaw(path);
    EXPECT_EQ(db->userVersion(), 9);
    // No upgrade step ran: the column that version 9 brings is still absent.
    EXPECT_FALSE(columnsOf(*db, "agents").contains("port_forwards"));
}

TEST_F(DatabaseHelperTest, FailingUpgradeRollsBackAndTheNextCallTriesAgain) {
    makeFixture(path, 3);
    // A column that the step to version 5 adds already exists, so that step fails
    // after the step to version 4 has changed the agents table.
    openRaw(path)->execute("ALTER TABLE projects ADD COLUMN project_slug TEXT");

    // The helper is created on the default path, where the broken fixture was written.
    DatabaseHelper helper;
    try {
        awaitFuture(helper.database());
        FAIL() << "the upgrade should fail";
    } catch (const DatabaseError &e) {
        // The error carries SQLite's own message, naming the column that clashed.
        EXPECT_TRUE(e.displayText().contains("duplicate column name: project_slug")) << e.displayText().toStdString();
    }
    {
        auto db = openRaw(path);
        // The whole upgrade is undone: the version stays 3 and the agents table has no sort_order,
        // even though the step to 4 had already run.
        EXPECT_EQ(db->userVersion(), 3);
        EXPECT_FALSE(columnsOf(*db, "agents").contains("sort_order"));
        EXPECT_EQ(db->select("SELECT id FROM agents").size(), 3);
        // Removes the clash so that the next attempt can succeed.
        db->execute("ALTER TABLE projects DROP COLUMN project_slug");
    }
    // Work handed over after a failed opening opens again.
    const SqlRows agents = awaitFuture(helper.run([](Database &db) { return db.select("SELECT sort_order FROM agents"); }));
    // The retry runs every step, 4 through 9, so sort_order now exists and the version reaches 9.
    EXPECT_EQ(agents.size(), 3);
    EXPECT_EQ(openRaw(path)->userVersion(), 9);
}

TEST_F(DatabaseHelperTest, FailedOpeningsReachTheCallerAndAreRetried) {
    struct Case {
        const char *name;
        std::function<void(const QString &)> spoil;
        std::function<void(const QString &)> mend;
    };
    // Each case spoils the path in its own way before the helper opens it, then mends it so the
    // same helper can be tried again.
    const QList<Case> cases = {
        {"not a database",
         [](const QString &file) {
             QDir().mkpath(QFileInfo(file).absolutePath());
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // 4096 bytes of 'x' carry no SQLite header, so opening or reading the file fails.
             f.write(QByteArray(4096, 'x'));
         },
         [](const QString &file) { QFile::remove(file); }},
        {"directory cannot be made",
         [](const QString &file) {
             // A plain file where the directory should be.
             QFile f(QFileInfo(file).absolutePath());
             // Opening creates an empty file where the database's directory should be, so that
             // directory cannot be made.
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         [](const QString &file) { QFile::remove(QFileInfo(file).absolutePath()); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = home.file(QStringLiteral("case%1/db/quorvane.db").arg(n++));
        // Makes the directory above the database's own directory, so the spoil steps can place
        // files there.
        QDir().mkpath(QFileInfo(QFileInfo(file).absolutePath()).absolutePath());
        c.spoil(file);
        DatabaseHelper helper(file);
        // The failure reaches callers of both database() and run, as an Error.
        EXPECT_THROW(awaitFuture(helper.database()), Error);
        EXPECT_THROW(awaitFuture(helper.run([](Database &db) { return db.userVersion(); })), Error);
        c.mend(file);
        // A failed opening is not remembered: once mended, the next piece of work opens the file
        // again, at version 9.
        EXPECT_EQ(awaitFuture(helper.run([](Database &db) { return db.userVersion(); })), 9);
    }
}

// Once opened, the helper keeps its connection, so removing the directory does not make it fail or
// build the directory again.
TEST_F(DatabaseHelperTest, KeptConnectionDoesNotTouchTheFileSystemAgain) {
    DatabaseHelper helper;
    awaitFuture(helper.database());
    const QString directory = QFileInfo(path).absolutePath();
    ASSERT_TRUE(QDir(directory).removeRecursively());
    awaitFuture(helper.database());
    // The kept connection still reads the emptied tables through its already open file.
    EXPECT_EQ(awaitFuture(helper.run([](Database &db) { return db.select("SELECT id FROM agents").size(); })), 0);
    EXPECT_FALSE(QFileInfo::exists(directory));
}

TEST_F(DatabaseHelperTest, WaitsForASecondInstanceThatHoldsTheFile) {
    { DatabaseHelper first; awaitFuture(first.database()); }
    auto other = openRaw(path);
    // An exclusive transaction on another connection blocks the helper's reads until it ends.
    other->execute("BEGIN EXCLUSIVE");
    // The timer fires on the event loop that awaitFuture runs, releasing the lock after 300 ms.
    QTimer::singleShot(300, [&] { other->execute("ROLLBACK"); });

    QElapsedTimer clock;
    clock.start();
    DatabaseHelper helper;
    // Without the busy time-out this would fail at once as locked.
    EXPECT_EQ(awaitFuture(helper.run([](Database &db) { return db.userVersion(); })), 9);
    // 250 rather than 300, leaving room for timer slack; a shorter wait would mean the lock was
    // never met.
    EXPECT_GE(clock.elapsed(), 250);
}

TEST_F(DatabaseHelperTest, DestroyingTheHelperFinishesQueuedWork) {
    QList<QFuture<int>> futures;
    {
        DatabaseHelper helper;
        for (int i = 0; i < 20; ++i) {
            // i is captured by value, so each task returns its own number after its insert.
            futures << helper.run([i](Database &db) {
                db.execute("INSERT INTO projects (name, created_at, updated_at) VALUES (?, 'x', 'x')",
                           {QStringLiteral("p%1").arg(i)});
                return i;
            });
        }
    }
    for (int i = 0; i < futures.size(); ++i) {
        // Each future is already finished once the destructor returns, with no event loop run in
        // between.
        EXPECT_TRUE(futures[i].isFinished());
        EXPECT_EQ(futures[i].result(), i);
    }
    // All 20 inserts reached the file.
    EXPECT_EQ(openRaw(path)->select("SELECT id FROM projects").size(), 20);
}
