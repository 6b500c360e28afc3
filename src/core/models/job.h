#pragma once

#include "core/models/record_map.h"
#include "core/models/timestamp.h"

#include <QString>

#include <optional>

// One working session of an agent, optionally for a project, as stored in
// the jobs table. The application writes the statuses "idle", "running" and
// "error"; "done" is only ever read.
struct Job {
    std::optional<qint64> id{}; // absent until stored
    qint64 agentId = 0;
    std::optional<qint64> projectId{};
    QString status = QStringLiteral("idle");
    std::optional<QString> summary{}; // one line of the latest output or the connection state
    std::optional<Timestamp> startedAt{};
    Timestamp updatedAt{};
    // Filled by the repository's join on reading; never written.
    std::optional<QString> agentName{};
    std::optional<QString> projectName{};

    // Reads a row or a stored map keyed by column names. Throws AppError for a
    // missing agent_id or updated_at, a value of the wrong type and a date
    // that does not parse.
    static Job fromMap(const RecordMap &map);
    // "id" first and only when set, then agent_id, project_id, status,
    // summary, started_at, updated_at (no joined names).
    RecordMap toMap() const;

    bool operator==(const Job &other) const = default;
};

// The summary of a job whose session was disconnected or has ended (a fixed
// English text).
inline const QString jobDisconnectedSummary = QStringLiteral("Disconnected");

// Its members move as plain bytes (QString, std::optional, integers), so lists
// of jobs grow by reallocation instead of moving every job.
Q_DECLARE_TYPEINFO(Job, Q_RELOCATABLE_TYPE);
