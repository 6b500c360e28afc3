/*
 * Builds and migrates the three tables (agents, projects, jobs) that the connection opener touches
 * inside one exclusive transaction. A file at user_version 0 gets the full current tables from
 * createSchema. An older file goes through upgradeSchema, which replays each numbered step above
 * its version. The CREATE texts already hold every column the steps add, so a new file needs no
 * steps, and a new column has to be written both in its CREATE text and in a new step. Every
 * statement goes through Database::execute, so a failing one throws and the surrounding
 * transaction rolls back.
 */
#include "core/database/schema.h"

#include "core/database/database.h"

namespace {

const char *const kCreateAgents =
    "CREATE TABLE agents ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "agent_type TEXT NOT NULL, "
    "host TEXT NOT NULL, "
    "port INTEGER DEFAULT 22, "
    "username TEXT NOT NULL, "
    "alt_host TEXT, "
    "alt_port INTEGER DEFAULT 22, "
    "alt_username TEXT, "
    "session_manager TEXT DEFAULT 'screen', "
    "legacy_screen_color_fix INTEGER DEFAULT 0, "
    "screen_name TEXT, "
    "tool TEXT, "
    "env_vars TEXT, "
    "start_script TEXT, "
    "end_script TEXT, "
    "port_forwards TEXT, "
    "sort_order INTEGER DEFAULT 0, "
    "created_at TEXT NOT NULL)";

const char *const kCreateProjects =
    "CREATE TABLE projects ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "project_slug TEXT, "
    "description TEXT, "
    "project_directory TEXT, "
    "git_clone_url TEXT, "
    "status TEXT DEFAULT 'active', "
    "created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL)";

// Deleting an agent deletes its jobs, and deleting a project leaves its jobs with a null
// project_id; SQLite runs these actions only because the connection switches foreign keys on after
// the schema work.
const char *const kCreateJobs =
    "CREATE TABLE jobs ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "agent_id INTEGER NOT NULL REFERENCES agents(id) ON DELETE CASCADE, "
    "project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL, "
    "status TEXT NOT NULL DEFAULT 'idle', "
    "summary TEXT, "
    "started_at TEXT, "
    "connected_at TEXT, "
    "updated_at TEXT NOT NULL)";

} // namespace

void createSchema(Database &db) {
    db.execute(QString::fromLatin1(kCreateAgents));
    db.execute(QString::fromLatin1(kCreateProjects));
    db.execute(QString::fromLatin1(kCreateJobs));
}

// Each case holds the step that brings a file up to that version; a number with no step (1, or
// anything above 9) gives an empty list.
QList<QString> upgradeStatements(int version) {
    switch (version) {
    case 2:
        return {
            QStringLiteral("ALTER TABLE agents ADD COLUMN alt_host TEXT"),
            QStringLiteral("ALTER TABLE agents ADD COLUMN alt_port INTEGER DEFAULT 22"),
            QStringLiteral("ALTER TABLE agents ADD COLUMN alt_username TEXT"),
            QStringLiteral("ALTER TABLE agents ADD COLUMN screen_name TEXT"),
            QStringLiteral("ALTER TABLE agents ADD COLUMN env_vars TEXT"),
            QStringLiteral("ALTER TABLE agents ADD COLUMN start_script TEXT"),
            QStringLiteral("ALTER TABLE agents ADD COLUMN end_script TEXT"),
        };
    case 3:
        return {
            QStringLiteral("ALTER TABLE projects ADD COLUMN project_directory TEXT"),
            QStringLiteral("ALTER TABLE projects ADD COLUMN git_clone_url TEXT"),
        };
    // Gives each existing agent its rowid as its sort order, so old rows start out ordered as they
    // were inserted instead of all sharing the default 0.
    case 4:
        return {
            QStringLiteral("ALTER TABLE agents ADD COLUMN sort_order INTEGER DEFAULT 0"),
            QStringLiteral("UPDATE agents SET sort_order = rowid"),
        };
    case 5:
        return {QStringLiteral("ALTER TABLE projects ADD COLUMN project_slug TEXT")};
    case 6:
        return {QStringLiteral("ALTER TABLE agents ADD COLUMN session_manager TEXT DEFAULT 'screen'")};
    case 7:
        return {QStringLiteral("ALTER TABLE agents ADD COLUMN legacy_screen_color_fix INTEGER DEFAULT 0")};
    case 8:
        return {QStringLiteral("ALTER TABLE jobs ADD COLUMN connected_at TEXT")};
    case 9:
        return {QStringLiteral("ALTER TABLE agents ADD COLUMN port_forwards TEXT")};
    default:
        return {};
    }
}

// Steps run in ascending order, each one only when it lies above the old version: oldVersion 6
// runs steps 7, 8 and 9, and oldVersion 1 runs steps 2 through 9.
void upgradeSchema(Database &db, int oldVersion) {
    for (int version = 2; version <= kSchemaVersion; ++version) {
        if (oldVersion < version) {
            for (const QString &statement : upgradeStatements(version)) {
                db.execute(statement);
            }
        }
    }
}
