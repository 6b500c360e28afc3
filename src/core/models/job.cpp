/*
 * Converts a Job to and from its RecordMap form. Reading goes through a RecordReader that throws
 * for a missing agent_id or updated_at, and writing sets the columns in a fixed order.
 */
#include "core/models/job.h"

Job Job::fromMap(const RecordMap &map) {
    const RecordReader in(map, QStringLiteral("Job"));
    Job job;
    job.id = in.optionalInteger(u"id");
    job.agentId = in.integer(u"agent_id");
    job.projectId = in.optionalInteger(u"project_id");
    // An absent or null status reads as "idle", so a row stored without one still gives a usable
    // job.
    job.status = in.optionalText(u"status").value_or(QStringLiteral("idle"));
    job.summary = in.optionalText(u"summary");
    job.startedAt = in.optionalTimestamp(u"started_at");
    job.updatedAt = in.timestamp(u"updated_at");
    job.agentName = in.optionalText(u"agent_name");
    job.projectName = in.optionalText(u"project_name");
    return job;
}

RecordMap Job::toMap() const {
    RecordMap map;
    if (id) {
        map.set(QStringLiteral("id"), *id);
    }
    map.set(QStringLiteral("agent_id"), agentId);
    // An absent optional is written as null rather than left out, so every column but id is
    // present.
    map.set(QStringLiteral("project_id"), projectId ? RecordValue(*projectId) : RecordValue());
    map.set(QStringLiteral("status"), status);
    map.set(QStringLiteral("summary"), summary ? RecordValue(*summary) : RecordValue());
    map.set(QStringLiteral("started_at"), startedAt ? RecordValue(startedAt->toString()) : RecordValue());
    map.set(QStringLiteral("updated_at"), updatedAt.toString());
    return map;
}
