/*
 * Reads and writes the projects table. Each method hands a lambda to DatabaseHelper::run and
 * returns the future of its result. Rows become Project values through recordFromRow and
 * Project::fromMap, and writes are built by buildInsert or buildUpdateById from kProjectColumns.
 */
#include "core/repositories/project_repository.h"

#include "core/database/database_helper.h"
#include "core/repositories/record_rows.h"

namespace {

// The columns a project map may carry. A map key outside this list makes buildInsert or
// buildUpdateById throw, and the statement's columns follow this order.
const QStringList kProjectColumns = {
    QStringLiteral("id"),          QStringLiteral("name"),
    QStringLiteral("project_slug"), QStringLiteral("description"),
    QStringLiteral("project_directory"), QStringLiteral("git_clone_url"),
    QStringLiteral("status"),      QStringLiteral("created_at"),
    QStringLiteral("updated_at"),
};

} // namespace

QFuture<QList<Project>> ProjectRepository::getAll() const {
    return _database.run([](Database &db) {
        QList<Project> projects;
        db.forEachRow(
            QStringLiteral("SELECT * FROM projects ORDER BY CASE status WHEN 'active' THEN 0 ELSE 1 END, updated_at DESC"),
            {}, [&projects](const SqlRow &row) { projects.append(Project::fromMap(recordFromRow(row))); });
        return projects;
    });
}

QFuture<std::optional<Project>> ProjectRepository::getById(qint64 id) const {
    return _database.run([id](Database &db) -> std::optional<Project> {
        const SqlRows rows = db.select(QStringLiteral("SELECT * FROM projects WHERE id = ?"), {id});
        if (rows.isEmpty()) {
            return std::nullopt;
        }
        return Project::fromMap(recordFromRow(rows.first()));
    });
}

QFuture<qint64> ProjectRepository::insert(const Project &project) const {
    // The init-capture calls toMap when the lambda is made, so the project is read on the calling
    // thread before the work is queued.
    return _database.run([map = project.toMap()](Database &db) {
        const InsertStatement statement = buildInsert(QStringLiteral("projects"), kProjectColumns, map);
        return db.insert(statement.sql, statement.args);
    });
}

QFuture<void> ProjectRepository::update(const Project &project) const {
    return _database.run([map = project.toMap(), id = project.id](Database &db) {
        // A project without an id changes nothing, and the returned future still finishes without
        // error.
        if (!id) {
            return;
        }
        const InsertStatement statement = buildUpdateById(QStringLiteral("projects"), kProjectColumns, map, *id);
        db.execute(statement.sql, statement.args);
    });
}

QFuture<void> ProjectRepository::remove(qint64 id) const {
    return _database.run([id](Database &db) { db.execute(QStringLiteral("DELETE FROM projects WHERE id = ?"), {id}); });
}
