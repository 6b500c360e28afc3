// One refresh tick of the current-work list with 500 agents and 10,000 jobs,
// 2,500 of them running, each running job with a live session whose summary
// differs from the stored one for half of them:
//
//   BM_SummaryCopy  the copy's decisions on the UI thread: the live summaries
//                   of 2,500 sessions and the updates for 2,500 running jobs;
//   BM_Render       the list's render of 500 cards and 2,500 rows in place
//                   (elapsed times renewed, nothing recreated), offscreen;
//   BM_Tick         both, as one tick of the timer does them.
//
// The writes themselves run on the database thread and are not part of the
// UI thread's time. Goal: one tick <= 16 ms.
#include "core/database/database.h"
#include "core/providers/app_context.h"
#include "features/current_work/current_work_model.h"
#include "features/current_work/current_work_screen.h"
#include "lib/router/router.h"
#include "shared/animations.h"

#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <memory>

namespace {

constexpr int kAgents = 500;
constexpr int kJobs = 10'000;

struct Fixture {
    TempHome home;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<Router> router;
    std::unique_ptr<QWidget> window;
    QList<LiveSession> sessions;
    CurrentWorkScreen *screen = nullptr;

    Fixture() {
        animations::setEnabled(false);
        AppContextOptions options;
        options.databasePath = home.file(QStringLiteral("quorvane.db"));
        options.preferencesPath = home.file(QStringLiteral("preferences.json"));
        context = std::make_unique<AppContext>(options);
        context->database()
            .run([](Database &db) {
                db.transaction("IMMEDIATE", [&] {
                    for (int i = 1; i <= kAgents; ++i) {
                        db.execute(QStringLiteral("INSERT INTO agents (id, name, agent_type, host, username, "
                                                  "sort_order, created_at) VALUES (?, ?, 'claude-code', ?, 'dev', ?, "
                                                  "'2024-01-01T10:00:00.000')"),
                                   {qint64(i), QStringLiteral("agent %1").arg(i),
                                    QStringLiteral("host%1.example").arg(i), qint64(i)});
                    }
                    for (int i = 1; i <= kJobs; ++i) {
                        const QString time = QStringLiteral("2024-01-01T10:%1:00.000").arg(i % 60, 2, 10, QLatin1Char('0'));
                        db.execute(QStringLiteral("INSERT INTO jobs (agent_id, project_id, status, summary, "
                                                  "started_at, connected_at, updated_at) VALUES (?, NULL, ?, ?, ?, ?, ?)"),
                                   {qint64(1 + i % kAgents), QString(i % 4 == 0 ? "running" : "idle"),
                                    QStringLiteral("claude> working on step %1 of the plan").arg(i), time, time, time});
                    }
                });
            })
            .waitForFinished();
        // One live session per running job's agent; half of them say
        // something new.
        for (int i = 4; i <= kJobs; i += 4) {
            const QString summary = i % 8 == 0 ? QStringLiteral("claude> working on step %1 of the plan").arg(i)
                                               : QStringLiteral("claude> step %1 done, next one").arg(i);
            sessions.append(LiveSession{QString::number(1 + i % kAgents), std::nullopt, summary});
        }
        router = std::make_unique<Router>();
        router->addRoute(QStringLiteral("/"), [this](const RouteState &) { return new CurrentWorkScreen(*context, *router); });
        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        router->view(window.get())->resize(1280, 720);
        window->show();
        router->go(QStringLiteral("/"));
        screen = qobject_cast<CurrentWorkScreen *>(router->currentPage());
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const auto running = context->runningJobsProvider().state();
            if (screen->listView() && running.hasValue() && running.value().size() == kJobs / 4 &&
                screen->cardFor(kAgents)) {
                break;
            }
        }
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

Fixture &fixture() {
    static Fixture instance;
    return instance;
}

void BM_SummaryCopy(benchmark::State &state) {
    Fixture &f = fixture();
    const QList<Job> running = f.context->runningJobsProvider().state().value();
    qsizetype updates = 0;
    for (auto _ : state) {
        const LiveSummaries live = liveSummaries(f.sessions);
        const QList<SummaryUpdate> list = summaryUpdates(running, live);
        updates = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["running"] = double(running.size());
    state.counters["updates"] = double(updates);
}

void BM_Render(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        f.screen->tick();
    }
    state.counters["cards"] = double(kAgents);
    state.counters["running"] = double(f.context->runningJobsProvider().state().value().size());
}

void BM_Tick(benchmark::State &state) {
    Fixture &f = fixture();
    const QList<Job> running = f.context->runningJobsProvider().state().value();
    for (auto _ : state) {
        const QList<SummaryUpdate> list = summaryUpdates(running, liveSummaries(f.sessions));
        benchmark::DoNotOptimize(list.data());
        f.screen->tick();
    }
}

} // namespace

BENCHMARK(BM_SummaryCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
