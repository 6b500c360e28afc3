#pragma once

#include "core/models/agent.h"

#include <QFuture>
#include <QList>

#include <optional>

class DatabaseHelper;

// The agents table. Holds nothing but the way to the database; every
// operation runs on the database thread and gives its result as a future
// (failures as the future's error).
class AgentRepository {
public:
    explicit AgentRepository(DatabaseHelper &database) : _database(database) {}

    // Every agent in the manual order (sort_order, then id).
    QFuture<QList<Agent>> getAll() const;
    QFuture<std::optional<Agent>> getById(qint64 id) const;
    // Stores the agent at the end of the manual order and gives its new id.
    // The next position is computed inside the insert itself, so two inserts
    // never share one.
    QFuture<qint64> insert(const Agent &agent) const;
    // Writes every field of the agent over the row with its id (the manual
    // order is kept). An agent without id or without row changes nothing.
    QFuture<void> update(const Agent &agent) const;
    // Deletes the agent; the database deletes its jobs with it.
    QFuture<void> remove(qint64 id) const;
    // Gives each listed agent its position in the list as its order, in one
    // transaction. Agents not in the list keep theirs.
    QFuture<void> reorderAgents(const QList<qint64> &ids) const;

private:
    DatabaseHelper &_database;
};
