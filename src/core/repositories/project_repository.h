#pragma once

#include "core/models/project.h"

#include <QFuture>
#include <QList>

#include <optional>

class DatabaseHelper;

// The projects table; stateless like the other repositories.
class ProjectRepository {
public:
    explicit ProjectRepository(DatabaseHelper &database) : _database(database) {}

    // Active projects first, each group most recently updated first.
    QFuture<QList<Project>> getAll() const;
    QFuture<std::optional<Project>> getById(qint64 id) const;
    QFuture<qint64> insert(const Project &project) const;
    QFuture<void> update(const Project &project) const;
    // Deletes the project; its jobs stay, without project.
    QFuture<void> remove(qint64 id) const;

private:
    DatabaseHelper &_database;
};
