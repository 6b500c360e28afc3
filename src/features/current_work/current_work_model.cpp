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
        const qint64 agentId = session.agentId.toLongLong(&ok);
        if (!ok) {
            continue;
        }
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
        if (!job.id) {
            continue;
        }
        const auto it = live.constFind(BellKey{job.agentId, job.projectId});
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
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
        if (a.first && b.first) {
            return *a.first > *b.first;
        }
        return a.first.has_value() && !b.first.has_value();
    });
    QList<Agent> sorted;
    sorted.reserve(agents.size());
    for (const auto &key : keys) {
        sorted.append(std::move(agents[key.second]));
    }
    return sorted;
}

namespace {

// Where a running job stands among its agent's: newest started first, then
// the higher id; jobs without a start time after those with one.
struct StartKey {
    std::optional<qint64> started;
    qint64 id = -1;
};

StartKey startKey(const Job &job) {
    return StartKey{job.startedAt ? std::optional<qint64>(job.startedAt->microsecondsSinceEpoch()) : std::nullopt,
                    job.id.value_or(-1)};
}

bool newerFirst(const StartKey &a, const StartKey &b) {
    if (a.started != b.started) {
        // std::optional orders none first; newest first puts it last.
        return a.started > b.started;
    }
    return a.id > b.id;
}

} // namespace

QHash<qint64, QList<Job>> groupByAgent(const QList<Job> &running) {
    // Each start converted once, not at every comparison.
    QHash<qint64, std::vector<std::pair<StartKey, qsizetype>>> keys;
    for (qsizetype i = 0; i < running.size(); ++i) {
        keys[running[i].agentId].emplace_back(startKey(running[i]), i);
    }
    QHash<qint64, QList<Job>> out;
    out.reserve(keys.size());
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        auto &group = it.value();
        std::stable_sort(group.begin(), group.end(),
                         [](const auto &a, const auto &b) { return newerFirst(a.first, b.first); });
        QList<Job> &jobs = out[it.key()];
        jobs.reserve(qsizetype(group.size()));
        for (const auto &key : group) {
            jobs.append(running[key.second]);
        }
    }
    return out;
}

std::optional<qint64> runningJobWithoutProject(const QList<Job> &running, qint64 agentId) {
    std::optional<StartKey> best;
    for (const Job &job : running) {
        if (job.agentId != agentId || job.projectId || !job.id || job.status != QLatin1String("running")) {
            continue;
        }
        const StartKey key = startKey(job);
        if (!best || newerFirst(key, *best)) {
            best = key;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return best->id;
}

double bellOpacity(const Timestamp &bell, const Timestamp &now) {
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
    job.agentId = agent.id.value_or(-1);
    job.status = QStringLiteral("idle");
    job.summary = summary;
    job.startedAt = now;
    job.updatedAt = now;
    return job;
}

QString jobLocation(qint64 jobId) { return QStringLiteral("/jobs/") + QString::number(jobId); }
