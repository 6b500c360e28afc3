#pragma once

#include "core/models/agent.h"
#include "core/models/job.h"
#include "core/models/timestamp.h"
#include "core/providers/bell_notifier.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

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

// The same grouping taken a slice at a time, so that a long list of running
// jobs does not hold the event loop for one long turn: each step handles a
// bounded number of jobs, and the groups, once whole, are the ones
// groupByAgent gives.
class RunningJobsGrouping {
public:
    explicit RunningJobsGrouping(QList<Job> running);

    // Handles up to `jobs` more jobs (at least one agent's group once the
    // jobs are sorted into groups); true when the groups are whole.
    bool step(qsizetype jobs);
    bool done() const { return _done; }
    // The list being grouped.
    const QList<Job> &running() const { return _running; }
    // The groups; whole once done() is true.
    QHash<qint64, QList<Job>> takeGroups() { return std::move(_groups); }

    // Where a running job stands among its agent's: newest started first,
    // then the higher id; jobs without a start time after those with one.
    struct StartKey {
        std::optional<qint64> started;
        qint64 id = -1;
    };
    static StartKey startKey(const Job &job);
    static bool newerFirst(const StartKey &a, const StartKey &b);

private:
    using Keys = std::vector<std::pair<StartKey, qsizetype>>;

    QList<Job> _running;
    qsizetype _keyed = 0;          // jobs given their group
    QHash<qint64, Keys> _keys;     // each agent's jobs, by their place in the list
    std::vector<qint64> _agents;   // the agents in the order first met
    size_t _sortedAgents = 0;      // agents whose group is sorted and filled
    QHash<qint64, QList<Job>> _groups;
    bool _done = false;
};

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
