#pragma once

#include "core/models/job.h"
#include "core/models/timestamp.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class DatabaseHelper;

// The jobs table, read joined with the agent's and the project's name; a job
// whose agent row is missing is never returned.
class JobRepository {
public:
    explicit JobRepository(DatabaseHelper &database) : _database(database) {}

    QFuture<qint64> insert(const Job &job) const;
    QFuture<std::optional<Job>> getById(qint64 id) const;
    // Jobs with status "running", most recently updated first.
    QFuture<QList<Job>> getRunning() const;
    // The project's jobs, most recently updated first.
    QFuture<QList<Job>> getByProject(qint64 projectId) const;
    // Sets status, summary (NULL when absent) and updated_at to now.
    QFuture<void> updateStatus(qint64 id, const QString &status, const std::optional<QString> &summary) const;
    // Several such updates, in one transaction: one write to the disk for
    // all of them (the list's summary copy writes many at once). Either all
    // are stored or none.
    struct StatusUpdate {
        qint64 id = 0;
        QString status;
        std::optional<QString> summary;
    };
    QFuture<void> updateStatuses(QList<StatusUpdate> updates) const;
    // The running jobs of one agent and project (none: the jobs without a
    // project) become "idle" with `summary`, updated now; gives how many did.
    QFuture<int> idleRunningOf(qint64 agentId, std::optional<qint64> projectId, const QString &summary) const;
    // The same for every running job whose agent's session manager is
    // "none" (a session of an earlier run of the application that lived
    // only as long as its connection).
    QFuture<int> idleRunningWithoutSessionManager(const QString &summary) const;
    // Sets connected_at to now.
    QFuture<void> touchConnected(qint64 id) const;
    // The latest connection time of each agent (project) that has one.
    QFuture<QHash<qint64, Timestamp>> getLastConnectedByAgent() const;
    QFuture<QHash<qint64, Timestamp>> getLastConnectedByProject() const;

private:
    DatabaseHelper &_database;
};
