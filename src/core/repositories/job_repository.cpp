/*
 * Reads and writes the jobs table on the database thread. Reads go through selectJobs, which
 * builds one JobRows from the first row of a statement to learn the column positions. It then
 * turns each row into a Job, by a quick path over the columns or, when that path gives up, through
 * the record map. lastConnected does the same for the per-id connection times. The updates stamp
 * rows with a time taken on the calling thread.
 */
#include "core/repositories/job_repository.h"

#include "core/database/database_helper.h"
#include "core/repositories/record_rows.h"

#include <sqlite3.h>

#include <atomic>
#include <unordered_map>

namespace {

// The columns that insert writes; connected_at is not among them and is set only by
// touchConnected.
const QStringList kJobColumns = {
    QStringLiteral("id"),      QStringLiteral("agent_id"),   QStringLiteral("project_id"),
    QStringLiteral("status"),  QStringLiteral("summary"),    QStringLiteral("started_at"),
    QStringLiteral("updated_at"),
};

// The inner join leaves out any job whose agent row is missing. The left join keeps a job without
// a project, with project_name null.
const QString kJoinedSelect = QStringLiteral(
    "SELECT j.*, a.name AS agent_name, p.name AS project_name FROM jobs j "
    "INNER JOIN agents a ON a.id = j.agent_id LEFT JOIN projects p ON p.id = j.project_id");

// Reads jobs straight from the columns of the joined statement. A row that
// the quick reading does not cover (a value of another type, a date in
// another form, a required value missing) goes the long way, through its
// record map and Job::fromMap, which gives the same job or the same error.
class JobRows {
public:
    explicit JobRows(const SqlStatementRow &row) {
        // Positions are found by name once per statement, so a change of column order in the
        // select needs no change here. A field with no such column keeps -1.
        for (int i = 0; i < row.columnCount(); ++i) {
            const QString &name = row.columnName(i);
            // A name that comes twice counts with its last value, as in the map.
            for (auto &[column, index] : _columns) {
                if (name == QLatin1String(column)) {
                    index = i;
                }
            }
        }
    }

    Job read(const SqlStatementRow &row) const {
        // The quick path is tried first; when it gives nullopt, the row is read again in full
        // through the record map.
        if (std::optional<Job> job = quick(row)) {
            return std::move(*job);
        }
        return Job::fromMap(recordFromRow(row.row()));
    }

private:
    // Rows with more columns than this skip the quick path, since the column types are kept in a
    // fixed array.
    static constexpr int kMaxColumns = 32;
    // The fields in the order of _columns, used as indices into it.
    enum Field { Id, AgentId, ProjectId, Status, Summary, StartedAt, UpdatedAt, AgentName, ProjectName };

    // The texts of the statuses, shared rather than made again for each row.
    static QString status(QByteArrayView utf8) {
        struct Known {
            QByteArrayView utf8;
            QString text;
        };
        // Returning a copy of a stored QString shares its data, so many jobs with the same status
        // hold one text.
        static const Known known[] = {{"running", QStringLiteral("running")},
                                      {"idle", QStringLiteral("idle")},
                                      {"error", QStringLiteral("error")},
                                      {"done", QStringLiteral("done")}};
        for (const Known &k : known) {
            if (utf8 == k.utf8) {
                return k.text;
            }
        }
        return QString::fromUtf8(utf8);
    }

    std::optional<Job> quick(const SqlStatementRow &row) const {
        // Each column's type once (asking the engine costs).
        SqlType types[kMaxColumns];
        const int count = row.columnCount();
        if (count > kMaxColumns) {
            return std::nullopt;
        }
        for (int i = 0; i < count; ++i) {
            types[i] = row.type(i);
            // A Real or Blob in any column, even one the quick path does not read, sends the row
            // the long way.
            if (types[i] == SqlType::Real || types[i] == SqlType::Blob) {
                return std::nullopt;
            }
        }
        auto type = [&](Field field) {
            const int column = _columns[field].second;
            return column < 0 ? SqlType::Null : types[column];
        };
        auto column = [&](Field field) { return _columns[field].second; };
        Job job;
        for (const Field field : {Id, AgentId, ProjectId}) {
            const SqlType t = type(field);
            // id and project_id may be null and are then left unset. A null agent_id, or any of
            // the three that is not an integer, sends the row the long way.
            if (t == SqlType::Null && field != AgentId) {
                continue;
            }
            if (t != SqlType::Integer) {
                return std::nullopt;
            }
            const qint64 value = row.integer(column(field));
            if (field == Id) {
                job.id = value;
            } else if (field == ProjectId) {
                job.projectId = value;
            } else {
                job.agentId = value;
            }
        }
        for (const Field field : {Status, Summary, AgentName, ProjectName}) {
            const SqlType t = type(field);
            // A null text column leaves the job's field at its default.
            if (t == SqlType::Null) {
                continue;
            }
            if (t != SqlType::Text) {
                return std::nullopt;
            }
            const QByteArrayView text = row.utf8(column(field));
            switch (field) {
            case Status:
                job.status = status(text);
                break;
            case Summary:
                job.summary = QString::fromUtf8(text);
                break;
            case AgentName:
                // Agent and project names go through the shared texts and statuses through the
                // fixed list, while each summary is made as a new text.
                job.agentName = _names.text(text);
                break;
            default:
                job.projectName = _names.text(text);
                break;
            }
        }
        // started_at may be null; a text that storedTimestamp cannot read gives up the quick path.
        if (type(StartedAt) == SqlType::Text) {
            job.startedAt = storedTimestamp(row.utf8(column(StartedAt)));
            if (!job.startedAt) {
                return std::nullopt;
            }
        } else if (type(StartedAt) != SqlType::Null) {
            return std::nullopt;
        }
        // updated_at is required: null, another type, or a text that does not parse all leave the
        // row to the long way.
        if (type(UpdatedAt) != SqlType::Text) {
            return std::nullopt;
        }
        const std::optional<Timestamp> updated = storedTimestamp(row.utf8(column(UpdatedAt)));
        if (!updated) {
            return std::nullopt;
        }
        job.updatedAt = *updated;
        return job;
    }

    // The names of agents and projects come again and again in one result:
    // one text for each, shared by the jobs.
    class SharedTexts {
    public:
        QString text(QByteArrayView utf8) {
            // Entries are keyed by hash and hold their bytes, which are compared on a hit. Two
            // names with the same hash replace each other's entry, which costs a new text but
            // never gives a wrong one.
            const size_t key = qHash(utf8);
            auto it = _texts.find(key);
            if (it != _texts.end() && it->second.first == utf8) {
                return it->second.second;
            }
            QString text = QString::fromUtf8(utf8);
            _texts[key] = {utf8.toByteArray(), text};
            return text;
        }

    private:
        std::unordered_map<size_t, std::pair<QByteArray, QString>> _texts;
    };
    mutable SharedTexts _names;

    // Column names with their positions, -1 until found; the order matches Field.
    std::pair<const char *, int> _columns[9] = {
        {"id", -1},         {"agent_id", -1},   {"project_id", -1}, {"status", -1},       {"summary", -1},
        {"started_at", -1}, {"updated_at", -1}, {"agent_name", -1}, {"project_name", -1},
    };
};

// `sizeHint`: the size of the last result of the same query, kept by the
// caller, so that a list of thousands of jobs is allocated once instead of
// growing (and being copied) step by step.
QList<Job> selectJobs(Database &db, const QString &sql, const SqlArgs &args = {},
                      std::atomic<qsizetype> *sizeHint = nullptr) {
    QList<Job> jobs;
    if (sizeHint) {
        const qsizetype last = sizeHint->load(std::memory_order_relaxed);
        // Reserves an eighth more than the last result, for example 900 for a last size of 800.
        // Relaxed ordering is enough because the hint only sizes the list.
        jobs.reserve(last + last / 8);
    }
    std::optional<JobRows> reader;
    db.forEachStatementRow(sql, args, [&](const SqlStatementRow &row) {
        // The reader is built on the first row, when the statement's column names are known. An
        // empty result builds none and returns the empty list.
        if (!reader) {
            reader.emplace(row);
        }
        jobs.append(reader->read(row));
    });
    if (sizeHint) {
        // Stores the new size, 0 for an empty result, for the next call of the same query.
        sizeHint->store(jobs.size(), std::memory_order_relaxed);
    }
    return jobs;
}

// The latest connection time per id from a two-column statement (the id,
// then last_connected); a row in another form is read through its record
// map, which gives the same value or the same error.
QHash<qint64, Timestamp> lastConnected(Database &db, const QString &sql, const QString &idColumn) {
    QHash<qint64, Timestamp> times;
    db.forEachStatementRow(sql, {}, [&](const SqlStatementRow &row) {
        // The quick path needs exactly two columns, an integer id and a text time that parses.
        if (row.columnCount() == 2 && row.type(0) == SqlType::Integer && row.type(1) == SqlType::Text) {
            if (const std::optional<Timestamp> time = storedTimestamp(row.utf8(1))) {
                times.insert(row.integer(0), *time);
                return;
            }
        }
        const RecordMap map = recordFromRow(row.row());
        const RecordReader in(map, QStringLiteral("Last connection"));
        // A row in any other form is read by column name, and RecordReader, labelled Last
        // connection, handles a missing or unreadable value.
        times.insert(in.integer(idColumn), in.timestamp(u"last_connected"));
    });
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
        // Uses the same reader as the lists, with the id bound. A job whose agent row is gone is
        // not found, because of the inner join.
        const QList<Job> jobs = selectJobs(db, kJoinedSelect + QStringLiteral(" WHERE j.id = ?"), {id});
        if (jobs.isEmpty()) {
            return std::nullopt;
        }
        return jobs.first();
    });
}

QFuture<QList<Job>> JobRepository::getRunning() const {
    return _database.run([](Database &db) {
        // Each query keeps its own static size hint, shared by every call of it, and it is atomic
        // so those calls can share it.
        static std::atomic<qsizetype> sizeHint = 0;
        return selectJobs(db, kJoinedSelect + QStringLiteral(" WHERE j.status = 'running' ORDER BY j.updated_at DESC"),
                          {}, &sizeHint);
    });
}

QFuture<QList<Job>> JobRepository::getByProject(qint64 projectId) const {
    return _database.run([projectId](Database &db) {
        static std::atomic<qsizetype> sizeHint = 0;
        return selectJobs(db, kJoinedSelect + QStringLiteral(" WHERE j.project_id = ? ORDER BY j.updated_at DESC"),
                          {projectId}, &sizeHint);
    });
}

QFuture<void> JobRepository::updateStatus(qint64 id, const QString &status, const std::optional<QString> &summary) const {
    // The time is taken when the call is made, before the work is queued for the database thread.
    const QString now = Timestamp::now().toString();
    // No summary stores NULL, which clears any previous one.
    const SqlValue summaryValue = summary ? SqlValue(*summary) : SqlValue(nullptr);
    return _database.run([id, status, summaryValue, now](Database &db) {
        db.execute(QStringLiteral("UPDATE jobs SET status = ?, summary = ?, updated_at = ? WHERE id = ?"),
                   {status, summaryValue, now, id});
    });
}

QFuture<void> JobRepository::updateStatuses(QList<StatusUpdate> updates) const {
    // Every update in the batch gets the same time, and all of them are written in one IMMEDIATE
    // transaction.
    const QString now = Timestamp::now().toString();
    return _database.run([updates = std::move(updates), now](Database &db) {
        db.transaction("IMMEDIATE", [&] {
            for (const StatusUpdate &update : updates) {
                const SqlValue summaryValue = update.summary ? SqlValue(*update.summary) : SqlValue(nullptr);
                db.execute(QStringLiteral("UPDATE jobs SET status = ?, summary = ?, updated_at = ? WHERE id = ?"),
                           {update.status, summaryValue, now, update.id});
            }
        });
    });
}

QFuture<int> JobRepository::idleRunningOf(qint64 agentId, std::optional<qint64> projectId,
                                          const QString &summary) const {
    const QString now = Timestamp::now().toString();
    const SqlValue project = projectId ? SqlValue(*projectId) : SqlValue(nullptr);
    return _database.run([agentId, project, summary, now](Database &db) {
        // project_id IS ? also matches NULL, so an absent projectId idles the agent's running jobs
        // that have no project. With = it would match nothing.
        db.execute(QStringLiteral("UPDATE jobs SET status = 'idle', summary = ?, updated_at = ? "
                                  "WHERE status = 'running' AND agent_id = ? AND project_id IS ?"),
                   {summary, now, agentId, project});
        // sqlite3_changes counts the rows changed by the last statement on this connection, here
        // the UPDATE just run, so it gives the number of jobs idled.
        return sqlite3_changes(db.handle());
    });
}

QFuture<int> JobRepository::idleRunningWithoutSessionManager(const QString &summary) const {
    const QString now = Timestamp::now().toString();
    return _database.run([summary, now](Database &db) {
        // Idles, in one statement, every running job whose agent has session_manager 'none'.
        db.execute(QStringLiteral("UPDATE jobs SET status = 'idle', summary = ?, updated_at = ? "
                                  "WHERE status = 'running' AND agent_id IN "
                                  "(SELECT id FROM agents WHERE session_manager = 'none')"),
                   {summary, now});
        return sqlite3_changes(db.handle());
    });
}

QFuture<void> JobRepository::touchConnected(qint64 id) const {
    const QString now = Timestamp::now().toString();
    return _database.run([id, now](Database &db) {
        // Only connected_at changes; updated_at keeps its value.
        db.execute(QStringLiteral("UPDATE jobs SET connected_at = ? WHERE id = ?"), {now, id});
    });
}

QFuture<QHash<qint64, Timestamp>> JobRepository::getLastConnectedByAgent() const {
    return _database.run([](Database &db) {
        return lastConnected(db,
                             QStringLiteral("SELECT agent_id, MAX(connected_at) AS last_connected FROM jobs "
                                            "WHERE connected_at IS NOT NULL GROUP BY agent_id"),
                             QStringLiteral("agent_id"));
    });
}

QFuture<QHash<qint64, Timestamp>> JobRepository::getLastConnectedByProject() const {
    return _database.run([](Database &db) {
        return lastConnected(
            db,
            QStringLiteral("SELECT project_id, MAX(connected_at) AS last_connected FROM jobs "
                           "WHERE project_id IS NOT NULL AND connected_at IS NOT NULL GROUP BY project_id"),
            QStringLiteral("project_id"));
    });
}
