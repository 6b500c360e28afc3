#include "core/repositories/job_repository.h"

#include "core/database/database_helper.h"
#include "core/repositories/record_rows.h"

namespace {

const QStringList kJobColumns = {
    QStringLiteral("id"),      QStringLiteral("agent_id"),   QStringLiteral("project_id"),
    QStringLiteral("status"),  QStringLiteral("summary"),    QStringLiteral("started_at"),
    QStringLiteral("updated_at"),
};

const QString kJoinedSelect = QStringLiteral(
    "SELECT j.*, a.name AS agent_name, p.name AS project_name FROM jobs j "
    "INNER JOIN agents a ON a.id = j.agent_id LEFT JOIN projects p ON p.id = j.project_id");

QList<Job> selectJobs(Database &db, const QString &sql, const SqlArgs &args = {}) {
    QList<Job> jobs;
    db.forEachRow(sql, args, [&jobs](const SqlRow &row) { jobs.append(Job::fromMap(recordFromRow(row))); });
    return jobs;
}

QHash<qint64, Timestamp> lastConnectedFrom(const SqlRows &rows, const QString &idColumn) {
    QHash<qint64, Timestamp> times;
    times.reserve(rows.size());
    for (const SqlRow &row : rows) {
        const RecordMap map = recordFromRow(row);
        const RecordReader in(map, QStringLiteral("Last connection"));
        times.insert(in.integer(idColumn), in.timestamp(u"last_connected"));
    }
    return times;
}

} // namespace

QFuture<qint64> JobRepository::insert(const Job &job) const {
    return _database.run([map = job.toMap()](Database &db) {
        const InsertStatement statement = buildInsert(QStringLiteral("jobs"), kJobColumns, map);
        return db.insert(statement.sql, statement.args);
    });
}

QFuture<std::optional<Job>> JobRepository::getById(qint64 id) const {
    return _database.run([id](Database &db) -> std::optional<Job> {
        const SqlRows rows = db.select(kJoinedSelect + QStringLiteral(" WHERE j.id = ?"), {id});
        if (rows.isEmpty()) {
            return std::nullopt;
        }
        return Job::fromMap(recordFromRow(rows.first()));
    });
}

QFuture<QList<Job>> JobRepository::getRunning() const {
    return _database.run([](Database &db) {
        return selectJobs(db, kJoinedSelect + QStringLiteral(" WHERE j.status = 'running' ORDER BY j.updated_at DESC"));
    });
}

QFuture<QList<Job>> JobRepository::getByProject(qint64 projectId) const {
    return _database.run([projectId](Database &db) {
        return selectJobs(db, kJoinedSelect + QStringLiteral(" WHERE j.project_id = ? ORDER BY j.updated_at DESC"),
                          {projectId});
    });
}

QFuture<void> JobRepository::updateStatus(qint64 id, const QString &status, const std::optional<QString> &summary) const {
    const QString now = Timestamp::now().toString();
    const SqlValue summaryValue = summary ? SqlValue(*summary) : SqlValue(nullptr);
    return _database.run([id, status, summaryValue, now](Database &db) {
        db.execute(QStringLiteral("UPDATE jobs SET status = ?, summary = ?, updated_at = ? WHERE id = ?"),
                   {status, summaryValue, now, id});
    });
}

QFuture<void> JobRepository::touchConnected(qint64 id) const {
    const QString now = Timestamp::now().toString();
    return _database.run([id, now](Database &db) {
        db.execute(QStringLiteral("UPDATE jobs SET connected_at = ? WHERE id = ?"), {now, id});
    });
}

QFuture<QHash<qint64, Timestamp>> JobRepository::getLastConnectedByAgent() const {
    return _database.run([](Database &db) {
        return lastConnectedFrom(
            db.select(QStringLiteral("SELECT agent_id, MAX(connected_at) AS last_connected FROM jobs "
                                     "WHERE connected_at IS NOT NULL GROUP BY agent_id")),
            QStringLiteral("agent_id"));
    });
}

QFuture<QHash<qint64, Timestamp>> JobRepository::getLastConnectedByProject() const {
    return _database.run([](Database &db) {
        return lastConnectedFrom(
            db.select(QStringLiteral("SELECT project_id, MAX(connected_at) AS last_connected FROM jobs "
                                     "WHERE project_id IS NOT NULL AND connected_at IS NOT NULL GROUP BY project_id")),
            QStringLiteral("project_id"));
    });
}
