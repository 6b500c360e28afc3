#pragma once

#include "core/models/agent.h"
#include "core/models/job.h"
#include "core/models/timestamp.h"
#include "core/providers/bell_notifier.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class AppL10n;

// What the current-work list needs of one live session.
struct LiveSession {
    QString agentId; // the agent's id as text
    std::optional<qint64> projectId;
    std::optional<QString> summary;
};

// The live summary of each (agent id, project id) pair: sessions with a
// non-empty summary whose agent id text reads as a whole number. A later
// session of the same pair wins.
using LiveSummaries = QHash<BellKey, QString>;
LiveSummaries liveSummaries(const QList<LiveSession> &sessions);

// One summary copy into a running job.
struct SummaryUpdate {
    qint64 jobId = 0;
    QString status;
    QString summary;
    bool operator==(const SummaryUpdate &) const = default;
};
// The copies a tick makes: one per running job whose pair has a live summary
// that differs from the stored one.
QList<SummaryUpdate> summaryUpdates(const QList<Job> &running, const LiveSummaries &live);

// The agents by their latest connection, most recent first; agents that
// never connected after them; equal ones keep the list's order.
QList<Agent> sortByLastConnected(QList<Agent> agents, const QHash<qint64, Timestamp> &lastConnected);

// The running jobs of each agent, newest started first (start time, then
// id; jobs without a start time after those with one), whatever order the
// list has: a row keeps its place while its job's summary changes.
QHash<qint64, QList<Job>> groupByAgent(const QList<Job> &running);

// The running job of the agent without a project (the newest started when
// there are several), whose session a new session of the agent would be:
// "start new session" opens it instead of making another.
std::optional<qint64> runningJobWithoutProject(const QList<Job> &running, qint64 agentId);

// The bell badge's opacity `now` for a bell at `bell`: 1 at the bell, fading
// to 0 over 60 s (clamped to 0..1).
double bellOpacity(const Timestamp &bell, const Timestamp &now);

// The detail of a job's status chip: the time since its start (never
// negative), none without a start time.
std::optional<QString> elapsedDetail(const AppL10n &l10n, const Job &job, const Timestamp &now);
// The same from microseconds since the epoch (a local time's conversion is
// not free: a list converts each start once).
QString elapsedDetail(const AppL10n &l10n, qint64 startedUs, qint64 nowUs);

// The second line of a job row: the live summary if there is one, else the
// stored one, without escape sequences and on one line; none when both are
// absent.
std::optional<QString> jobRowSummary(const Job &job, const std::optional<QString> &live);

// The line under an agent's name: "type · host", on one line.
QString agentSubtitle(const Agent &agent);

// The job a "start new session" inserts for the agent: idle, no project,
// `summary` (the starting text of the language in force), started and
// updated at `now`.
Job newSessionJob(const Agent &agent, const QString &summary, const Timestamp &now);

// The location of a job's screen: "/jobs/" and the id.
QString jobLocation(qint64 jobId);
