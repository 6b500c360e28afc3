/*
 * Maps the agents table to Agent values. Each call packs its inputs into a lambda for
 * DatabaseHelper::run. On the database thread, rows are turned into agents through recordFromRow
 * and Agent::fromMap, and an agent's toMap goes through the shared statement builders.
 */
#include "core/repositories/agent_repository.h"

#include "core/database/database_helper.h"
#include "core/repositories/record_rows.h"

namespace {

// The columns that insert and update write. sort_order is not among them, so an update never moves
// an agent, and insert sets the order on its own.
const QStringList kAgentColumns = {
    QStringLiteral("id"),           QStringLiteral("name"),
    QStringLiteral("agent_type"),   QStringLiteral("host"),
    QStringLiteral("port"),         QStringLiteral("username"),
    QStringLiteral("alt_host"),     QStringLiteral("alt_port"),
    QStringLiteral("alt_username"), QStringLiteral("session_manager"),
    QStringLiteral("legacy_screen_color_fix"), QStringLiteral("screen_name"),
    QStringLiteral("tool"),         QStringLiteral("env_vars"),
    QStringLiteral("start_script"), QStringLiteral("end_script"),
    QStringLiteral("port_forwards"), QStringLiteral("created_at"),
};

QList<Agent> selectAgents(Database &db, const QString &sql) {
    QList<Agent> agents;
    db.forEachRow(sql, {}, [&agents](const SqlRow &row) { agents.append(Agent::fromMap(recordFromRow(row))); });
    return agents;
}

} // namespace

QFuture<QList<Agent>> AgentRepository::getAll() const {
    return _database.run([](Database &db) {
        return selectAgents(db, QStringLiteral("SELECT * FROM agents ORDER BY sort_order ASC, id ASC"));
    });
}

QFuture<std::optional<Agent>> AgentRepository::getById(qint64 id) const {
    return _database.run([id](Database &db) -> std::optional<Agent> {
        const SqlRows rows = db.select(QStringLiteral("SELECT * FROM agents WHERE id = ?"), {id});
        if (rows.isEmpty()) {
            return std::nullopt;
        }
        return Agent::fromMap(recordFromRow(rows.first()));
    });
}

QFuture<qint64> AgentRepository::insert(const Agent &agent) const {
    // The agent is turned into a map here, on the calling thread, and the lambda captures that map
    // by value.
    return _database.run([map = agent.toMap()](Database &db) {
        const InsertStatement statement =
            buildInsert(QStringLiteral("agents"), kAgentColumns, map, QStringLiteral("sort_order"),
                        QStringLiteral("(SELECT COALESCE(MAX(sort_order), -1) + 1 FROM agents)"));
        return db.insert(statement.sql, statement.args);
    });
}

QFuture<void> AgentRepository::update(const Agent &agent) const {
    return _database.run([map = agent.toMap(), id = agent.id](Database &db) {
        // An agent never stored has no id, so nothing is written.
        if (!id) {
            return;
        }
        const InsertStatement statement = buildUpdateById(QStringLiteral("agents"), kAgentColumns, map, *id);
        db.execute(statement.sql, statement.args);
    });
}

QFuture<void> AgentRepository::remove(qint64 id) const {
    return _database.run([id](Database &db) { db.execute(QStringLiteral("DELETE FROM agents WHERE id = ?"), {id}); });
}

QFuture<void> AgentRepository::reorderAgents(const QList<qint64> &ids) const {
    return _database.run([ids](Database &db) {
        // Example: the ids [7, 2] give agent 7 the order 0 and agent 2 the order 1. IMMEDIATE
        // takes the write lock at the start of the transaction.
        db.transaction("IMMEDIATE", [&] {
            for (qsizetype i = 0; i < ids.size(); ++i) {
                db.execute(QStringLiteral("UPDATE agents SET sort_order = ? WHERE id = ?"), {qint64(i), ids[i]});
            }
        });
    });
}
