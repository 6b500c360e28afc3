/*
 * Pure helpers behind the current-work list: they turn live sessions into summaries keyed by agent
 * and project, pick the running jobs whose stored summary must be rewritten, order agents, group
 * running jobs per agent and format row text. RunningJobsGrouping works in two phases over calls
 * to step: first each job is keyed into its agent's bucket, then buckets are sorted and copied out
 * one agent at a time. groupByAgent drives it to the end in one call. startKey and newerFirst are
 * shared with runningJobWithoutProject, so both order jobs the same way.
 */
#include "features/current_work/current_work_model.h"

#include "core/services/strip_ansi.h"
#include "shared/format.h"

#include <algorithm>
#include <vector>

LiveSummaries liveSummaries(const QList<LiveSession> &sessions) {
    LiveSummaries out;
    for (const LiveSession &session : sessions) {
        if (!session.summary || session.summary->isEmpty()) {
            continue;
        }
        bool ok = false;
        // An agent id text that does not parse as a whole number drops the session.
        const qint64 agentId = session.agentId.toLongLong(&ok);
        if (!ok) {
            continue;
        }
        // insert replaces an existing entry, so a later session of the same pair wins.
        out.insert(BellKey{agentId, session.projectId}, *session.summary);
    }
    return out;
}

QList<SummaryUpdate> summaryUpdates(const QList<Job> &running, const LiveSummaries &live) {
    QList<SummaryUpdate> out;
    if (live.isEmpty()) {
        return out;
    }
    for (const Job &job : running) {
        // A job without an id cannot be written back, so it gets no update.
        if (!job.id) {
            continue;
        }
        const auto it = live.constFind(BellKey{job.agentId, job.projectId});
        // An equal stored summary makes no update, so a tick with nothing new writes nothing.
        if (it == live.constEnd() || (job.summary && *job.summary == *it)) {
            continue;
        }
        out.append(SummaryUpdate{*job.id, job.status, *it});
    }
    return out;
}

QList<Agent> sortByLastConnected(QList<Agent> agents, const QHash<qint64, Timestamp> &lastConnected) {
    // Each agent's time converted once, not at every comparison.
    auto timeOf = [&lastConnected](const Agent &agent) -> std::optional<qint64> {
        if (!agent.id) {
            return std::nullopt;
        }
        const auto it = lastConnected.constFind(*agent.id);
        if (it == lastConnected.constEnd()) {
            return std::nullopt;
        }
        return it->microsecondsSinceEpoch();
    };
    std::vector<std::pair<std::optional<qint64>, qsizetype>> keys;
    keys.reserve(agents.size());
    for (qsizetype i = 0; i < agents.size(); ++i) {
        keys.emplace_back(timeOf(agents[i]), i);
    }
    // Two timed keys order by larger time first; a timed key precedes an untimed one; two untimed
    // keys compare equal and keep list order. Times 5, none, 9 give 9, 5, none.
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
        if (a.first && b.first) {
            return *a.first > *b.first;
        }
        return a.first.has_value() && !b.first.has_value();
    });
    QList<Agent> sorted;
    sorted.reserve(agents.size());
    for (const auto &key : keys) {
        // Each index appears once in keys, so each agent is moved out exactly once.
        sorted.append(std::move(agents[key.second]));
    }
    return sorted;
}

using StartKey = RunningJobsGrouping::StartKey;

StartKey RunningJobsGrouping::startKey(const Job &job) {
    return StartKey{job.startedAt ? std::optional<qint64>(job.startedAt->microsecondsSinceEpoch()) : std::nullopt,
                    job.id.value_or(-1)};
}

bool RunningJobsGrouping::newerFirst(const StartKey &a, const StartKey &b) {
    if (a.started != b.started) {
        // std::optional orders none first; newest first puts it last.
        return a.started > b.started;
    }
    return a.id > b.id;
}

QHash<qint64, QList<Job>> groupByAgent(const QList<Job> &running) {
    RunningJobsGrouping grouping(running);
    // A budget of size + 1 keys every job in the first step and leaves room for at least one
    // group; later steps sort the remaining groups.
    while (!grouping.step(running.size() + 1)) {
    }
    return grouping.takeGroups();
}

RunningJobsGrouping::RunningJobsGrouping(QList<Job> running) : _running(std::move(running)) {
    // An empty list is done at once; a step on it still returns true.
    _done = _running.isEmpty();
}

bool RunningJobsGrouping::step(qsizetype jobs) {
    // At least one, so a step asked for zero jobs still makes progress.
    qsizetype budget = std::max<qsizetype>(1, jobs);
    // First each job's group, with its start converted once (not at every
    // comparison)...
    const qsizetype keyEnd = std::min(_running.size(), _keyed + budget);
    for (; _keyed < keyEnd; ++_keyed) {
        const Job &job = _running[_keyed];
        auto it = _keys.find(job.agentId);
        if (it == _keys.end()) {
            it = _keys.insert(job.agentId, Keys());
            _agents.push_back(job.agentId);
        }
        it->emplace_back(startKey(job), _keyed);
        --budget;
    }
    // Sorting waits until every job is keyed, since a later job may join a group already met.
    if (_keyed < _running.size()) {
        return false;
    }
    // ...then each group in its order, whole groups at a time.
    if (_groups.isEmpty()) {
        _groups.reserve(qsizetype(_agents.size()));
    }
    // A whole group is handled even past the budget: with 3 left and a group of 10, the group is
    // finished, the budget drops to -7 and the next group waits.
    while (_sortedAgents < _agents.size() && budget > 0) {
        const qint64 agentId = _agents[_sortedAgents++];
        Keys &group = _keys[agentId];
        std::stable_sort(group.begin(), group.end(),
                         [](const auto &a, const auto &b) { return newerFirst(a.first, b.first); });
        QList<Job> &out = _groups[agentId];
        out.reserve(qsizetype(group.size()));
        for (const auto &key : group) {
            out.append(_running[key.second]);
        }
        budget -= qsizetype(group.size());
        // Swapping with an empty vector releases the group's keys at once.
        Keys().swap(group);
    }
    _done = _sortedAgents == _agents.size();
    if (_done) {
        _keys.clear();
    }
    return _done;
}

std::optional<qint64> runningJobWithoutProject(const QList<Job> &running, qint64 agentId) {
    std::optional<StartKey> best;
    for (const Job &job : running) {
        // Only jobs of this agent with no project, an id and status "running" count.
        if (job.agentId != agentId || job.projectId || !job.id || job.status != QLatin1String("running")) {
            continue;
        }
        const StartKey key = RunningJobsGrouping::startKey(job);
        if (!best || RunningJobsGrouping::newerFirst(key, *best)) {
            best = key;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return best->id;
}

double bellOpacity(const Timestamp &bell, const Timestamp &now) {
    // A bell 30000 ms ago gives 1 - 0.5 = 0.5; a bell in the future gives negative ms, clamped to
    // 1.
    const qint64 ms = (now.microsecondsSinceEpoch() - bell.microsecondsSinceEpoch()) / 1000;
    return std::clamp(1.0 - double(ms) / 60000.0, 0.0, 1.0);
}

std::optional<QString> elapsedDetail(const AppL10n &l10n, const Job &job, const Timestamp &now) {
    if (!job.startedAt) {
        return std::nullopt;
    }
    return elapsedDetail(l10n, job.startedAt->microsecondsSinceEpoch(), now.microsecondsSinceEpoch());
}

QString elapsedDetail(const AppL10n &l10n, qint64 startedUs, qint64 nowUs) {
    return formatElapsed(l10n, std::chrono::microseconds(std::max<qint64>(0, nowUs - startedUs)));
}

std::optional<QString> jobRowSummary(const Job &job, const std::optional<QString> &live) {
    // A live text, even an empty one, takes precedence over the stored summary.
    const std::optional<QString> &text = live ? live : job.summary;
    if (!text) {
        return std::nullopt;
    }
    return stripControlChars(stripAnsi(*text));
}

QString agentSubtitle(const Agent &agent) {
    return stripControlChars(agent.displayType() + QStringLiteral(" · ") + agent.host);
}

Job newSessionJob(const Agent &agent, const QString &summary, const Timestamp &now) {
    Job job;
    // An agent without an id gives the job agent id -1.
    job.agentId = agent.id.value_or(-1);
    job.status = QStringLiteral("idle");
    job.summary = summary;
    job.startedAt = now;
    job.updatedAt = now;
    return job;
}

QString jobLocation(qint64 jobId) { return QStringLiteral("/jobs/") + QString::number(jobId); }
