// Reading the job lists and the last-connection maps from a database of 500
// agents, 50 projects and 10,000 jobs (a quarter of them running, two thirds
// with a connection time, one in ten without a project).
#include "core/database/database_helper.h"
#include "core/repositories/job_repository.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kAgents = 500;
constexpr int kProjects = 50;
constexpr int kJobs = 10'000;

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<DatabaseHelper> database;
    std::unique_ptr<JobRepository> jobs;

    Fixture() {
        database = std::make_unique<DatabaseHelper>(dir.filePath(QStringLiteral("quorvane.db")));
        jobs = std::make_unique<JobRepository>(*database);
        database
            ->run([](Database &db) {
                db.transaction("IMMEDIATE", [&] {
                    for (int i = 1; i <= kAgents; ++i) {
                        db.execute(QStringLiteral("INSERT INTO agents (id, name, agent_type, host, username, "
                                                  "sort_order, created_at) VALUES (?, ?, 'claude-code', ?, 'dev', ?, "
                                                  "'2024-01-01T10:00:00.000')"),
                                   {qint64(i), QStringLiteral("agent %1").arg(i), QStringLiteral("host%1.example").arg(i),
                                    qint64(i)});
                    }
                    for (int i = 1; i <= kProjects; ++i) {
                        db.execute(QStringLiteral("INSERT INTO projects (id, name, project_slug, status, created_at, "
                                                  "updated_at) VALUES (?, ?, ?, 'active', '2024-01-01T10:00:00.000', "
                                                  "'2024-01-01T10:00:00.000')"),
                                   {qint64(i), QStringLiteral("project %1").arg(i), QStringLiteral("p%1").arg(i)});
                    }
                    for (int i = 1; i <= kJobs; ++i) {
                        const QString time = QStringLiteral("2024-%1-%2T%3:%4:00.000")
                                                 .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                                 .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                                 .arg(i % 24, 2, 10, QLatin1Char('0'))
                                                 .arg(i % 60, 2, 10, QLatin1Char('0'));
                        db.execute(QStringLiteral("INSERT INTO jobs (agent_id, project_id, status, summary, started_at, "
                                                  "connected_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                                   {qint64(1 + i % kAgents),
                                    i % 10 == 0 ? SqlValue(nullptr) : SqlValue(qint64(1 + i % kProjects)),
                                    QString(i % 4 == 0 ? "running" : (i % 4 == 1 ? "idle" : "error")),
                                    QStringLiteral("claude> working on step %1 of the plan").arg(i), time,
                                    i % 3 == 0 ? SqlValue(nullptr) : SqlValue(time), time});
                    }
                });
            })
            .waitForFinished();
    }
};

Fixture &fixture() {
    static Fixture instance;
    return instance;
}

void BM_GetRunning(benchmark::State &state) {
    auto &f = fixture();
    qsizetype rows = 0;
    for (auto _ : state) {
        rows = f.jobs->getRunning().result().size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_GetRunning)->Unit(benchmark::kMillisecond);

void BM_GetByProject(benchmark::State &state) {
    auto &f = fixture();
    qsizetype rows = 0;
    qint64 project = 0;
    for (auto _ : state) {
        rows = f.jobs->getByProject(1 + project++ % kProjects).result().size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_GetByProject)->Unit(benchmark::kMillisecond);

void BM_LastConnectedByAgent(benchmark::State &state) {
    auto &f = fixture();
    qsizetype entries = 0;
    for (auto _ : state) {
        entries = f.jobs->getLastConnectedByAgent().result().size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_LastConnectedByAgent)->Unit(benchmark::kMillisecond);

void BM_LastConnectedByProject(benchmark::State &state) {
    auto &f = fixture();
    qsizetype entries = 0;
    for (auto _ : state) {
        entries = f.jobs->getLastConnectedByProject().result().size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_LastConnectedByProject)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
